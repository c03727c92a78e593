/*
 * Edits wide text in place and orders it without regard to ASCII case, unit by unit and without a
 * locale, so letters outside 'A'..'Z' keep their case.
 */
#include "framework/text/vl_text_utils.h"

#include <algorithm>

namespace {
bool isTrimmed(char16_t c) {
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
}
}  // namespace

void trimWhitespace(std::u16string& text) {
    std::size_t end = text.size();
    while (end > 0 && isTrimmed(text[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    // Bounded by `end`, not by the size, so text of nothing but blanks stops at once with both at
    // 0 and becomes empty.
    while (begin < end && isTrimmed(text[begin])) {
        ++begin;
    }
    text = text.substr(begin, end - begin);
}

void toLowerInPlace(std::u16string& text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
}

int compareNoCase(std::u16string_view a, std::u16string_view b) {
    const auto fold = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const char16_t x = fold(a[i]);
        const char16_t y = fold(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // When the common part matches, the shorter text orders first: "ab" before "ABC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
