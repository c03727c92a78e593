// Feeds arbitrary bytes through the record reader, every field getter and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

// Parses `data` as a serialised record; when it is accepted, reads every field (name, flags,
// kind, revision, value through each getter), serialises it, checks that the result parses to
// the same fields and that serialising again gives the same bytes, and merges it over its own
// serialised copy and serialises that again. The errors a malformed input
// may give (VlRecordException, VlContigBufException, VlIncompatibleVersionException) are
// swallowed; anything else escapes, and a broken round trip aborts. Returns true when the
// bytes were accepted.
bool exerciseRecordBytes(const uint8_t* data, size_t size);
