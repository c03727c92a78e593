/*
 * Turns a record, or the bytes of a serialised one, into text with a type line and then one line
 * per field. dumpBytes parses its input and passes the record to dumpRecord, which asks payload
 * for the last column of each field line. The type, field names, strings and binary values are
 * written as hex, so spaces or newlines inside them cannot break the layout.
 */
#include "test_record_dump.h"

#include "framework/buffer/vl_contig_buf.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

namespace {

std::string errorLine(const VlException& e) {
    return "error " + wideToOsUtf8(e.getType()) + " " + wideToOsUtf8(e.getMessage());
}

std::string payload(const VlRecordField& field, int kind) {
    VlValue value;
    // Kind 6 is tested first, so getValue is not called for it; a field whose getValue returns
    // false is also shown as "record".
    if (kind == 6 || !field.getValue(value)) {
        return "record";
    }
    try {
        switch (kind) {
            case 0:
                return "null";
            case 1: {
                int64_t v = 0;
                // A failed read gives "novalue", which keeps it distinct from a real 0.
                return field.getInt64(v) ? std::to_string(v) : "novalue";
            }
            case 2: {
                uint64_t v = 0;
                return field.getUInt64(v) ? std::to_string(v) : "novalue";
            }
            case 3: {
                bool v = false;
                value.getBool(v);
                return v ? "1" : "0";
            }
            case 4: {
                VlTimestamp t;
                value.getTime(t);
                // The microseconds are a plain integer without padding: 5 seconds and 40
                // microseconds give "5.40".
                return std::to_string(t.seconds) + "." + std::to_string(t.microseconds);
            }
            case 5: {
                std::string text;
                value.getNarrowString(text);
                return toHex(text.data(), text.size());
            }
            default: {
                const uint8_t* data = nullptr;
                uint64_t length = 0;
                value.getBinary(data, length);
                return toHex(data, length);
            }
        }
    } catch (const VlException& e) {
        // A value that throws while being read costs only its own column; the other fields are
        // still dumped.
        return errorLine(e);
    }
}
}  // namespace

std::string toHex(const void* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned bytes keep both digit indexes within 0 to 15: 0x2f gives 2, then 15, hence "2f".
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string dumpRecord(const VlRecord& record) {
    const std::u16string& type = record.getObjectType().getText();
    std::string out = "type ";
    if (type.empty()) {
        // Hex never contains a dash, so this cannot be mistaken for a type name.
        out += "-";
    } else {
        const std::string utf8 = wideToUtf8String(type);
        out += toHex(utf8.data(), utf8.size());
    }
    out += "\n";
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        VlRevision rev;
        field.getRevision(rev);
        const std::string name = field.getName();
        const int kind = field.getType();
        out += "field " + toHex(name.data(), name.size()) + " " + std::to_string(field.getFlags()) +
               " " + std::to_string(rev.masterVolume) + " " + std::to_string(rev.masterNumber) +
               " " + std::to_string(rev.currentVolume) + " " + std::to_string(rev.currentNumber) +
               " " + std::to_string(kind) + " " + payload(field, kind) + "\n";
    }
    return out;
}

std::string dumpBytes(const std::vector<uint8_t>& bytes) {
    auto buffer = std::make_shared<VlContigBuf>();
    buffer->assign(bytes.data(), bytes.size());
    VlRecord record(VlRecord::kUnbound);
    try {
        VlRecord::parse(record, buffer);
    } catch (const VlException& e) {
        return errorLine(e) + "\n";
    }
    return dumpRecord(record);
}
