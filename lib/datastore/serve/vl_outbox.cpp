#include "datastore/serve/vl_outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/serve/vl_outbox_message.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* outboxLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.share_service");
    return s_log;
}

std::u16string osText(const std::filesystem::path& path) {
    return osUtf8ToWide(path.string());
}

// "<bucket>_<leaf>" when `path` is the prefix, a bucket of 1 to 10 digits and a leaf of 1 to
// kMaxPlainLeaf of a-z, 0-9 and "_"; empty otherwise. The bucket holds no "_", so two paths
// never share a stem.
std::string plainStem(const VlPath& path) {
    const std::u16string& text = path.getText();
    const std::u16string head = VlDsIdManager::instance().getPrefix().getText() + u"/";
    if (text.compare(0, head.size(), head) != 0) {
        return {};
    }
    const size_t slash = text.find(u'/', head.size());
    if (slash == std::u16string::npos || slash == head.size() || slash - head.size() > 10) {
        return {};
    }
    const size_t leaf = text.size() - slash - 1;
    if (leaf == 0 || leaf > VlOutbox::kMaxPlainLeaf) {
        return {};
    }
    std::string stem;
    for (size_t i = head.size(); i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool digit = c >= u'0' && c <= u'9';
        if (i < slash ? !digit : i > slash && !digit && !(c >= u'a' && c <= u'z') && c != u'_') {
            return {};
        }
        stem += i == slash ? '_' : static_cast<char>(c);
    }
    return stem;
}

// Writes `bytes` to `path` (mode 0600) and syncs it; false, and no file, when it could not.
bool writeSynced(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::filesystem::path finalName(const std::filesystem::path& part) {
    std::filesystem::path name = part;
    return name.replace_extension();
}

}  // namespace

std::string VlOutbox::stemFor(const VlPath& request) {
    std::string stem = plainStem(request);
    return stem.empty() ? VlOutboxMessage::digestName(wideToUtf8String(request.getText())) : stem;
}

VlOutbox::Batch::~Batch() {
    for (const std::filesystem::path& part : m_parts) {
        ::unlink(part.c_str());
    }
}

bool VlOutbox::Batch::add(const std::string& name, const std::string& bytes) {
    if (m_outbox.m_folder.empty()) {
        VL_LOG(outboxLog(), kLogInfo, u"no outbox: " << osUtf8ToWide(name) << u" not written");
        return true;
    }
    std::error_code ignored;
    std::filesystem::create_directories(m_outbox.m_folder, ignored);
    ::chmod(m_outbox.m_folder.c_str(), 0700);
    const std::filesystem::path part = m_outbox.m_folder / (name + ".part");
    if (!writeSynced(part, bytes)) {
        VL_LOG_AT(outboxLog(), kLogError, u"could not write " << osText(part));
        return false;
    }
    m_parts.push_back(part);
    return true;
}

bool VlOutbox::Batch::commit() {
    size_t done = 0;
    for (; done < m_parts.size(); ++done) {
        const std::filesystem::path file = finalName(m_parts[done]);
        if (::rename(m_parts[done].c_str(), file.c_str()) != 0) {
            VL_LOG_AT(
                outboxLog(), kLogError,
                u"could not write " << osText(file) << u": " << osUtf8ToWide(strerror(errno)));
            break;
        }
    }
    if (done < m_parts.size()) {
        // The batch goes whole or not at all: the messages already in place are taken back
        // (the parts not renamed go with the batch).
        for (size_t i = 0; i < done; ++i) {
            const std::filesystem::path file = finalName(m_parts[i]);
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
                VL_LOG_AT(outboxLog(), kLogError,
                          u"could not take back " << osText(file) << u": "
                                                  << osUtf8ToWide(strerror(errno)));
            }
        }
        m_parts.erase(m_parts.begin(), m_parts.begin() + static_cast<std::ptrdiff_t>(done));
        return false;
    }
    for (const std::filesystem::path& part : m_parts) {
        VL_LOG(outboxLog(), kLogInfo, u"message " << osText(finalName(part)) << u" written");
    }
    m_parts.clear();
    return true;
}
