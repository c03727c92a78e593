/*
 * Stores outgoing mail as files and keeps, per user, a tally of the files still waiting. A Batch
 * writes synced parts with add(), and commit() renames them together and only then enters them in
 * the tally. allowsHeld() checks a request against that tally after dropping files that have gone,
 * so it belongs before the batch. scan() rebuilds the tally from the folder, reading each
 * message's sender.
 */
#include "datastore/serve/vl_outbox.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // For the text after the prefix, "10000/inv1" has its slash after 5 digits and gives
    // "10000_inv1"; an empty bucket or one of 11 digits is turned down.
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
        // Before the slash only digits pass, and the slash itself is not checked. After it a
        // second slash or a capital letter fails, which sends the path to the digest form.
        if (i < slash ? !digit : i > slash && !digit && !(c >= u'a' && c <= u'z') && c != u'_') {
            return {};
        }
        stem += i == slash ? '_' : static_cast<char>(c);
    }
    return stem;
}

// Writes `bytes` to `path` (mode 0600) and syncs it; false, and no file, when it could not.
bool writeSynced(const std::filesystem::path& path, const std::string& bytes) {
    // O_TRUNC lets a repeated request overwrite a part that a crash left under the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other failure leaves written short, which the check below
    // notices.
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
    // The sync comes before the caller's rename, so that a message is not put in place while its
    // bytes are still only in memory.
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    // close() stands first in the condition so that the descriptor is released even when the write
    // failed; its own error counts as a failure too.
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::filesystem::path finalName(const std::filesystem::path& part) {
    std::filesystem::path name = part;
    // Only the last extension goes: "10000_inv1.eml.part" becomes "10000_inv1.eml".
    return name.replace_extension();
}

constexpr uint64_t kHeldMegabyte = 1000 * 1000;
// The headers of a message the outbox holds lie in its first octets: the sender's name is
// encoded-words of at most a few kB.
constexpr size_t kHeaderScan = 64 * 1024;

// The address of the "From" header of the message at `path` (between the last "<" and the ">"
// after it, on the header's unfolded line); empty when there is none.
std::u16string senderOf(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string head(kHeaderScan, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
        // Cutting at the blank line keeps a "From:" in the body from being taken for the header.
        // The 2 keeps the last header's own CRLF.
        head.resize(end + 2);
    }
    // Lines that start with a blank continue the header before them.
    std::string from;
    bool inFrom = false;
    for (size_t at = 0; at < head.size();) {
        size_t next = head.find("\r\n", at);
        if (next == std::string::npos) {
            next = head.size();
        }
        const std::string line = head.substr(at, next - at);
        at = next + 2;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (inFrom) {
                // The continuation is joined with its leading blank and without the line break, so
                // an address folded onto the next line is still found.
                from += line;
            }
            continue;
        }
        inFrom = line.size() >= 5 && strncasecmp(line.c_str(), "From:", 5) == 0;
        if (inFrom) {
            from = line.substr(5);
        }
    }
    // The search runs from the end because a display name may hold a "<" of its own, while the
    // address comes last.
    const size_t open = from.rfind('<');
    const size_t close = open == std::string::npos ? open : from.find('>', open);
    if (close == std::string::npos) {
        return {};
    }
    return osUtf8ToWide(from.substr(open + 1, close - open - 1));
}

}  // namespace

void VlOutbox::setHeldLimits(uint32_t messages, uint32_t megabytes) {
    m_iHeldMessages = messages;
    m_iHeldMegabytes = megabytes;
}

void VlOutbox::scan(const std::function<int32_t(const std::u16string& address)>& userOf,
                    const Found& found) {
    // The old tally goes first, so it is empty even when there is no folder to read.
    m_held.clear();
    std::error_code error;
    if (m_folder.empty() || !std::filesystem::is_directory(m_folder, error)) {
        return;
    }
    struct Message {
        std::chrono::system_clock::time_point written;
        int32_t user;
        uint64_t bytes;
    };
    std::vector<Message> messages;
    // Remembers the answer for each address, kNoOwner included, so userOf is asked once per sender
    // however many messages that sender has waiting.
    std::map<std::u16string, int32_t> users;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
        const std::filesystem::path& path = entry.path();
        struct stat info {};
        // Parts left by an interrupted batch end in ".part" and are passed over here, as are
        // folders and other non-regular files.
        if (path.extension() != ".eml" || ::stat(path.c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        const std::u16string sender = senderOf(path);
        auto known = users.find(sender);
        if (known == users.end()) {
            known = users.emplace(sender, sender.empty() ? kNoOwner : userOf(sender)).first;
        }
        if (known->second == kNoOwner) {
            continue;
        }
        const auto bytes = static_cast<uint64_t>(info.st_size);
        // The key is the bare file name, as in commit(), so a request repeated after a restart
        // replaces its entry instead of adding one.
        m_held[known->second][path.filename().string()] = bytes;
        messages.push_back(
            Message{std::chrono::system_clock::from_time_t(info.st_mtime), known->second, bytes});
    }
    if (error) {
        VL_LOG_AT(outboxLog(), kLogError,
                  u"could not read the outbox " << osText(m_folder) << u": "
                                                << osUtf8ToWide(error.message()));
    }
    // A folder is listed in no particular order. A receiver that drops entries from the oldest
    // end, as VlMailBudget does, needs them sorted by time.
    std::sort(messages.begin(), messages.end(),
              [](const Message& a, const Message& b) { return a.written < b.written; });
    if (found) {
        for (const Message& message : messages) {
            found(message.user, message.bytes, message.written);
        }
    }
    VL_LOG(
        outboxLog(), kLogInfo,
        u"the outbox holds " << messages.size() << u" messages of " << m_held.size() << u" users");
}

bool VlOutbox::allowsHeld(int32_t user, uint64_t messages, uint64_t bytes) {
    uint64_t heldMessages = 0;
    uint64_t heldBytes = 0;
    const auto found = m_held.find(user);
    if (found != m_held.end()) {
        Held& held = found->second;
        // Each check calls stat() once per message the user holds, so its cost grows with that
        // user's backlog.
        for (auto it = held.begin(); it != held.end();) {
            // A message the carrier took away no longer counts.
            struct stat info {};
            if (::stat((m_folder / it->first).c_str(), &info) != 0) {
                it = held.erase(it);
                continue;
            }
            ++heldMessages;
            // The size is the one recorded by commit() or scan(), not the one stat() just
            // returned.
            heldBytes += it->second;
            ++it;
        }
        if (held.empty()) {
            m_held.erase(found);
        }
    }
    // Reaching the bound is allowed: with the default of 5000 messages and 4990 held, 10 more pass
    // and 11 do not.
    return heldMessages + messages <= m_iHeldMessages &&
           heldBytes + bytes <= uint64_t{m_iHeldMegabytes} * kHeldMegabyte;
}

std::u16string VlOutbox::heldRefusal() const {
    return u"The mail of this request would pass what one user's mail may hold in the outbox "
           u"while it waits to be sent (at most " +
           osUtf8ToWide(std::to_string(m_iHeldMessages)) + u" messages and " +
           osUtf8ToWide(std::to_string(m_iHeldMegabytes)) + u" MB): nothing was sent.";
}

std::string VlOutbox::stemFor(const VlPath& request) {
    std::string stem = plainStem(request);
    return stem.empty() ? VlOutboxMessage::digestName(wideToUtf8String(request.getText())) : stem;
}

VlOutbox::Batch::~Batch() {
    // After a successful commit the list is empty and nothing is removed; after a failed one it
    // holds just the parts that were not renamed.
    for (const std::filesystem::path& part : m_parts) {
        ::unlink(part.c_str());
    }
}

bool VlOutbox::Batch::add(const std::string& name, const std::string& bytes) {
    // Reporting success lets callers work the same way without an outbox. No part is recorded, so
    // commit() then has nothing to do.
    if (m_outbox.m_folder.empty()) {
        VL_LOG(outboxLog(), kLogInfo, u"no outbox: " << osUtf8ToWide(name) << u" not written");
        return true;
    }
    // The error can be ignored because a folder that could not be made shows up as a failed write
    // just below.
    std::error_code ignored;
    std::filesystem::create_directories(m_outbox.m_folder, ignored);
    ::chmod(m_outbox.m_folder.c_str(), 0700);
    const std::filesystem::path part = m_outbox.m_folder / (name + ".part");
    if (!writeSynced(part, bytes)) {
        VL_LOG_AT(outboxLog(), kLogError, u"could not write " << osText(part));
        return false;
    }
    // m_parts and m_sizes run in parallel, so any change to one must be made to the other at the
    // same index.
    m_parts.push_back(part);
    m_sizes.push_back(bytes.size());
    return true;
}

bool VlOutbox::Batch::commit() {
    size_t done = 0;
    for (; done < m_parts.size(); ++done) {
        const std::filesystem::path file = finalName(m_parts[done]);
        // Part and final file share a folder, so the rename is a single step that also replaces an
        // earlier file of that name.
        if (::rename(m_parts[done].c_str(), file.c_str()) != 0) {
            VL_LOG_AT(
                outboxLog(), kLogError,
                u"could not write " << osText(file) << u": " << osUtf8ToWide(strerror(errno)));
            break;
        }
    }
    // Here done is the index of the part that failed. If the second of three fails, done is 1: the
    // first message is unlinked, and the other two parts stay listed for the destructor.
    if (done < m_parts.size()) {
        // The batch goes whole or not at all: the messages already in place are taken back
        // (the parts not renamed go with the batch).
        for (size_t i = 0; i < done; ++i) {
            const std::filesystem::path file = finalName(m_parts[i]);
            // ENOENT is no error here: a carrier may already have taken the message away.
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
                VL_LOG_AT(outboxLog(), kLogError,
                          u"could not take back " << osText(file) << u": "
                                                  << osUtf8ToWide(strerror(errno)));
            }
        }
        m_parts.erase(m_parts.begin(), m_parts.begin() + static_cast<std::ptrdiff_t>(done));
        m_sizes.erase(m_sizes.begin(), m_sizes.begin() + static_cast<std::ptrdiff_t>(done));
        return false;
    }
    // Counting waits until every rename has succeeded, so a batch that fails leaves the tally as
    // it was.
    for (size_t i = 0; i < m_parts.size(); ++i) {
        const std::filesystem::path file = finalName(m_parts[i]);
        VL_LOG(outboxLog(), kLogInfo, u"message " << osText(file) << u" written");
        if (m_owner != kNoOwner) {
            // A request carried out again replaces its own files: counted once.
            m_outbox.m_held[m_owner][file.filename().string()] = m_sizes[i];
        }
    }
    // Emptying the lists leaves the destructor nothing to unlink.
    m_parts.clear();
    m_sizes.clear();
    return true;
}
