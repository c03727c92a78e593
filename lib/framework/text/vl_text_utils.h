// Small in-place helpers on wide text, used on e-mail addresses and DsId parts.
#pragma once

#include <string>

// Removes blanks, line feeds, tabs and carriage returns from both ends.
void trimWhitespace(std::u16string& text);

// Maps 'A'..'Z' to 'a'..'z'; every other unit stays (the "C" locale's tolower, unit by unit).
void toLowerInPlace(std::u16string& text);
