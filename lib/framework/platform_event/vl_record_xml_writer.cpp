/*
 * Appends a record to a string as indented XML, walking the record's fields and writing one
 * element for each. Output is only added at the end of the caller's string, so text already there
 * is kept.
 */
#include "framework/platform_event/vl_record_xml_writer.h"

#include "framework/buffer/vl_contig_buf.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

namespace {

void appendTabs(std::u16string& out, int count) {
    // A count of zero or less adds nothing; without the test, the cast would turn a negative count
    // into a huge length.
    out.append(count > 0 ? static_cast<size_t>(count) : 0, u'\t');
}

// Writes the number in decimal, so "flags" and 3 give flags="3" after a blank. The name is not
// escaped, so pass plain attribute names.
void appendAttribute(std::u16string& out, const char16_t* name, uint64_t number) {
    out += u' ';
    out += name;
    out += u"=\"";
    for (char c : std::to_string(number)) {
        out += static_cast<char16_t>(c);
    }
    out += u'"';
}

void writeField(const VlRecordField& field, int indent, std::u16string& out) {
    std::u16string name;
    utf8ToWide(field.getName(), name);
    VlRevision revision;
    field.getRevision(revision);

    appendTabs(out, indent);
    out += u"<field name=\"";
    out += xmlEscape(name);
    out += u'"';
    appendAttribute(out, u"type", static_cast<uint64_t>(field.getType()));
    appendAttribute(out, u"flags", field.getFlags());
    appendAttribute(out, u"master_volume", revision.masterVolume);
    appendAttribute(out, u"master_number", revision.masterNumber);
    appendAttribute(out, u"current_volume", revision.currentVolume);
    appendAttribute(out, u"current_number", revision.currentNumber);
    out += u">\n";
    VlValue value;
    // When getValue returns false, the element keeps its attributes and has no content.
    if (field.getValue(value)) {
        value.dumpXml(out, indent + 1);
    }
    appendTabs(out, indent);
    out += u"</field>\n";
}

}  // namespace

void writeRecordXml(const VlRecord& record, int indent, std::u16string& out) {
    appendTabs(out, indent);
    out += u"<record otype=\"";
    out += xmlEscape(record.getObjectType().getText());
    out += u"\">\n";
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        // For a record at indent 0, fields stand at 1 and their values at 2.
        writeField(it.loadCurrent(), indent + 1, out);
    }
    appendTabs(out, indent);
    out += u"</record>\n";
}
