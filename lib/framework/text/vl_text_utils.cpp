#include "framework/text/vl_text_utils.h"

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
