// The line dump of a record shared with the Python reader of tests/oracles/record_format.py:
//   type <hex of the type text, or ->
//   field <hex name> <flags> <mv> <mn> <cv> <cn> <kind> <payload>
// A record that fails to parse dumps as "error <exception type> <message>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class VlRecord;

std::string toHex(const void* data, size_t length);
std::string dumpRecord(const VlRecord& record);
// Parses `bytes` and dumps the result or the error.
std::string dumpBytes(const std::vector<uint8_t>& bytes);
