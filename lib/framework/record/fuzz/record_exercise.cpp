#include "framework/record/fuzz/record_exercise.h"

#include <cstring>
#include <memory>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

namespace {

constexpr int kMostVerbose = 11;
constexpr int kMaxDepth = 4;  // sub-record and embedded-record levels exercised on their own

std::string errorText(const VlException& e) {
    return wideToOsUtf8(e.getType()) + " " + wideToOsUtf8(e.getMessage());
}

// Throws away the lines of the verbose merges, so that they reach no terminal.
class DiscardAppender : public VlLogAppender {
  public:
    void write(const VlLogger&, int, std::u16string_view) override {}
};

// Sets the conflicts log's level for one scope; lines go nowhere.
class ConflictLogLevel {
  public:
    explicit ConflictLogLevel(int level)
        : m_log(VlLogManager::instance().getLogger(u"framework.record.conflicts")),
          m_saved(m_log->getOwnLevel()),
          m_addedAppender(!m_log->hasAppenders()) {
        if (m_addedAppender) {
            m_log->addAppender(std::make_unique<DiscardAppender>());
        }
        m_log->setLevel(level);
    }
    ~ConflictLogLevel() {
        m_log->setLevel(m_saved);
        if (m_addedAppender) {
            m_log->removeAppenders();
        }
    }
    ConflictLogLevel(const ConflictLogLevel&) = delete;
    ConflictLogLevel& operator=(const ConflictLogLevel&) = delete;

  private:
    VlLogger* m_log;
    int m_saved;
    bool m_addedAppender;
};

void appendUnits(std::string& out, const std::u16string& text) {
    for (char16_t unit : text) {
        out += static_cast<char>(unit >> 8);
        out += static_cast<char>(unit);
    }
}

// What a record holds, read from its blocks without any getter that raises on odd data: the
// type text, then each field's name, flags, revision and value block (type byte and data
// bytes), a sub-record described in place.
void describe(const VlRecord& record, std::string& out) {
    out += "type ";
    appendUnits(out, record.getObjectType().getText());
    out += '\n';
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        VlRevision rev;
        field.getRevision(rev);
        out += "field ";
        out += field.getName();
        out += ' ' + std::to_string(field.getFlags()) + ' ' + std::to_string(rev.masterVolume) +
               '.' + std::to_string(rev.masterNumber) + '.' + std::to_string(rev.currentVolume) +
               '.' + std::to_string(rev.currentNumber) + ' ';
        VlRecord sub(VlRecord::kUnbound);
        if (field.getType() == vl_record::kKindRecord && field.openSubrecord(sub)) {
            out += "{\n";
            describe(sub, out);
            out += "}\n";
            continue;
        }
        VlValue value;
        field.getValue(value);
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        value.getBinary(data, length);
        const int type = value.buffer() ? value.buffer()->blockType(value.offset()) : 0;
        out += std::to_string(type) + ' ' + std::to_string(length) + ' ';
        out.append(reinterpret_cast<const char*>(data), length);
        out += '\n';
    }
}

std::string describe(const VlRecord& record) {
    std::string out;
    describe(record, out);
    return out;
}

// Every typed getter on one field; a value block whose data does not fit its kind may raise.
void readThroughGetters(const VlRecordField& field) {
    try {
        int64_t i = 0;
        uint64_t u = 0;
        bool b = false;
        VlPath path;
        field.getInt64(i);
        field.getUInt64(u);
        field.getBool(b);
        field.getPath(path);
        VlValue value;
        if (field.getValue(value)) {
            std::string narrow;
            std::u16string wide;
            VlTimestamp time;
            value.getNarrowString(narrow);
            value.getString(wide);
            value.getTime(time);
        }
    } catch (const VlContigBufException&) {
    }
}

// Serialising a record the reader took keeps every field as it was, and serialising the result
// again gives the same bytes.
std::string checkRoundTrip(const VlRecord& record) {
    const std::string before = describe(record);
    VlRecord copy(record);
    try {
        copy.serialize();
    } catch (const VlException& e) {
        return "serialize failed: " + errorText(e);
    }
    if (describe(copy) != before) {
        return "serialising changed what the record holds";
    }
    const VlContigBufPtr once = copy.getBuffer();
    copy.serialize();
    const VlContigBufPtr& twice = copy.getBuffer();
    if (once->size() != twice->size() || std::memcmp(once->data(), twice->data(), once->size())) {
        return "serialising a serialised record gave other bytes";
    }
    return {};
}

// The merged record (serialised) or the error, at one level of the conflicts log.
std::string mergeOutcome(int mode, const VlRecord& from, const VlRecord& stored, int level) {
    const ConflictLogLevel scope(level);
    VlRecord to(stored);
    try {
        VlRecord::resolveConflicts({mode, 7}, from, to);
        to.serialize();
    } catch (const VlException& e) {
        return "error " + errorText(e);
    }
    return describe(to);
}

// Logging never changes what a merge does, and a merge of a record the reader took succeeds.
std::string checkMerges(const VlRecord& record) {
    VlRecord copy(record);
    copy.serialize();
    const VlRecord empty;
    for (const VlRecord* stored : {&empty, static_cast<const VlRecord*>(&copy)}) {
        for (int mode : {VlConflictContext::kLocalSave, VlConflictContext::kSyncUpload,
                         VlConflictContext::kSyncDownload}) {
            const std::string quiet = mergeOutcome(mode, record, *stored, 0);
            if (quiet != mergeOutcome(mode, record, *stored, kMostVerbose)) {
                return "the conflicts log changed a merge in mode " + std::to_string(mode);
            }
            if (quiet.rfind("error ", 0) == 0) {
                return "merge failed in mode " + std::to_string(mode) + ": " + quiet;
            }
        }
    }
    return {};
}

// Dumps, getters and the round trip on `record`, then the same on every sub-record and embedded
// record below it.
std::string exerciseTree(const VlRecord& record, int depth) {
    try {
        record.hasChanges(0);
        record.isInSync();
        std::u16string text;
        record.dump(text);
        record.dumpXml(text, 0);
        for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
            readThroughGetters(it.loadCurrent());
        }
    } catch (const VlException& e) {
        return "walking or dumping failed: " + errorText(e);
    }
    if (std::string fault = checkRoundTrip(record); !fault.empty()) {
        return fault;
    }
    if (depth >= kMaxDepth) {
        return {};
    }
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        VlRecord sub(VlRecord::kUnbound);
        try {
            if (!it.loadCurrent().getSubrecord(sub)) {
                continue;
            }
        } catch (const VlException&) {
            continue;  // binary data that is no sound record is rejected when read as one
        }
        if (std::string fault = exerciseTree(sub, depth + 1); !fault.empty()) {
            return fault;
        }
    }
    return {};
}

}  // namespace

VlRecordExercise exerciseRecordBytes(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<VlContigBuf>();
    bytes->assign(data, size);
    VlRecord record(VlRecord::kUnbound);
    try {
        VlRecord::parse(record, bytes);
    } catch (const VlRecordException&) {
        return {};
    } catch (const VlContigBufException&) {
        return {};
    } catch (const VlIncompatibleVersionException&) {
        return {};
    }
    VlRecordExercise result;
    result.accepted = true;
    result.fault = exerciseTree(record, 0);
    if (result.fault.empty()) {
        result.fault = checkMerges(record);
    }
    return result;
}
