// Feeds arbitrary bytes through the configuration reader as a document of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VlConfigExercise {
    bool accepted = false;  // the reader built a tree from the bytes
    // Empty, or what went wrong: an exception other than the reader's configuration errors, a
    // refusal whose message does not end with the file, a line and a column counted from 1, an
    // element placed before line 1 or column 1, or a second read of the same bytes that gave
    // another tree or another refusal.
    std::string fault;
};

// The file name the exercised documents are read as.
inline constexpr char16_t kExercisedSource[] = u"fuzz.xml";

// Reads `data` as the configuration document of the file "fuzz.xml" into a scratch element,
// with one property ("P") known. An accepted document's tree is walked: every attribute read
// as text, flag and number (each refusal of a value is the getter's configuration error), every
// element's position checked. Every document is read twice, to the same tree or the same
// message. Bytes that hold "include" are not read (an include opens a file of this machine) and
// count as neither accepted nor faulty.
VlConfigExercise exerciseConfigBytes(const uint8_t* data, size_t size);
