// The two text forms of a record: the one-line bracket dump of the logs and the XML dump of
// the events file.
#include <cstring>
#include <string>

#include "framework/buffer/vl_contig_buf.h"
#include "framework/log/vl_log_msg.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using namespace vl_record;

namespace {

// std::to_string gives only ASCII digits here, so widening each char on its own is exact.
void appendNumber(std::u16string& out, uint64_t number) {
    for (char c : std::to_string(number)) {
        out += static_cast<char16_t>(c);
    }
}

void appendTabs(std::u16string& out, int count) {
    // A negative count is taken as zero; cast directly to size_t it would become a huge length.
    out.append(count > 0 ? static_cast<size_t>(count) : 0, u'\t');
}

void appendAttribute(std::u16string& out, const char16_t* name, uint64_t number) {
    out += u' ';
    out += name;
    out += u"=\"";
    appendNumber(out, number);
    out += u'"';
}

// True when the value's getter can read its data (the getters raise where this is false).
bool dataFitsKind(const VlValue& value) {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    value.getBinary(data, length);
    switch (value.getKind()) {
        case kKindInt:
        case kKindUInt:
            // Integers pass with no data or with a whole width. A 3-byte one fails and is dumped
            // as binary.
            return length == 0 || length == 1 || length == 2 || length == 4 || length == 8;
        case kKindBool:
            return length >= 1;
        case kKindTime:
            return length >= 12;
        case kKindString:
        case kKindPath:
            // The length is tested first, so memchr never runs on an empty range.
            return length > 0 && std::memchr(data, 0, length) != nullptr;
        default:
            return true;
    }
}

std::u16string wideName(const VlRecordField& field) {
    std::u16string name;
    utf8ToWide(field.getName(), name);
    return name;
}

}  // namespace

// A value that passes the check is returned with its kind; otherwise its bytes go into a new
// binary value and the original kind no longer shows.
VlValue valueAsDumped(const VlValue& value) {
    if (dataFitsKind(value)) {
        return value;
    }
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    value.getBinary(data, length);
    VlValue raw;
    raw.setBinary(data, length);
    return raw;
}

// Each field is written as name='value' followed by its four revision numbers, for example
// n='V'.1.2.1.3. A nested record is dumped by recursion in its own brackets, without quotes, and
// its revision numbers follow the closing bracket.
void VlRecord::dump(std::u16string& out) const {
    out += u"[record otype='";
    out += m_type.getText();
    out += u"' ";
    for (VlRecordFieldIterator it = fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        out += u' ';
        out += wideName(field);
        out += u'=';
        VlRecord sub(kUnbound);
        // Both tests must pass: a record field whose sub-record does not open falls through to the
        // plain value form.
        if (field.getType() == kKindRecord && field.openSubrecord(sub)) {
            sub.dump(out);
        } else {
            VlValue value;
            field.getValue(value);
            out += u'\'';
            valueAsDumped(value).dump(out);
            out += u'\'';
        }
        VlRevision rev;
        field.getRevision(rev);
        for (uint32_t part :
             {rev.masterVolume, rev.masterNumber, rev.currentVolume, rev.currentNumber}) {
            out += u'.';
            appendNumber(out, part);
        }
    }
    out += u']';
}

// Nesting sets the tabs: the record sits at `indent`, its fields at indent + 1, and a field's
// value or sub-record at indent + 2. The fields of a nested record therefore start at indent + 3.
void VlRecord::dumpXml(std::u16string& out, int indent) const {
    appendTabs(out, indent);
    out += u"<record otype=\"";
    out += xmlEscape(m_type.getText());
    out += u"\">\n";
    for (VlRecordFieldIterator it = fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        VlRevision rev;
        field.getRevision(rev);
        appendTabs(out, indent + 1);
        out += u"<field name=\"";
        // Names and the otype are free text placed inside quoted attributes, so they are escaped;
        // the numeric attributes need no escaping.
        out += xmlEscape(wideName(field));
        out += u'"';
        appendAttribute(out, u"type", static_cast<uint64_t>(field.getType()));
        appendAttribute(out, u"flags", field.getFlags());
        appendAttribute(out, u"master_volume", rev.masterVolume);
        appendAttribute(out, u"master_number", rev.masterNumber);
        appendAttribute(out, u"current_volume", rev.currentVolume);
        appendAttribute(out, u"current_number", rev.currentNumber);
        out += u">\n";
        VlRecord sub(kUnbound);
        if (field.getType() == kKindRecord && field.openSubrecord(sub)) {
            sub.dumpXml(out, indent + 2);
        } else {
            VlValue value;
            field.getValue(value);
            valueAsDumped(value).dumpXml(out, indent + 2);
        }
        appendTabs(out, indent + 1);
        out += u"</field>\n";
    }
    appendTabs(out, indent);
    out += u"</record>\n";
}

// A null pointer prints as null, so callers can log a record pointer without testing it.
VlLogMsg& operator<<(VlLogMsg& msg, const VlRecord* record) {
    if (record == nullptr) {
        return msg << u"null";
    }
    std::u16string text;
    record->dump(text);
    return msg << text;
}
