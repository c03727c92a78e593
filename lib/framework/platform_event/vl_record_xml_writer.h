// The XML form of a record, as written to the events file.
#pragma once

#include <string>

class VlRecord;

// Appends `indent` tabs, <record otype="...">, one <field> element per field in name order
// (name, kind, flags and the four revision numbers as attributes, the value's XML inside at
// indent + 2) and </record>, each on its own line. Names and the type text are escaped.
// Sub-record fields are written without content.
void writeRecordXml(const VlRecord& record, int indent, std::u16string& out);
