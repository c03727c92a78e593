// Small in-place helpers on wide text, used on e-mail addresses and DsId parts.
#pragma once

#include <string>
#include <string_view>

// Removes blanks, line feeds, tabs and carriage returns from both ends.
void trimWhitespace(std::u16string& text);

// Maps 'A'..'Z' to 'a'..'z'; every other unit stays (the "C" locale's tolower, unit by unit).
void toLowerInPlace(std::u16string& text);

// Compares two texts unit by unit with 'A'..'Z' folded to 'a'..'z' (the rule of
// toLowerInPlace): negative, zero or positive as `a` orders before, with or after `b`.
int compareNoCase(std::u16string_view a, std::u16string_view b);
