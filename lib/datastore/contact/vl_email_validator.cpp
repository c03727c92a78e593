/*
 * Checks an address in one forward pass, with both halves sharing a single cursor. The local-part
 * check leaves the cursor just behind the "@", and the domain check takes that position as its
 * start, so the order of the two calls matters.
 */
#include "datastore/contact/vl_email_validator.h"

#include <string_view>

#include "framework/log/vl_log.h"

namespace {

// The category exists from start-up, like every library unit's, so that a configuration can
// name it before the first address is checked.
[[maybe_unused]] VlLogger* const s_validatorLog =
    VlLogManager::instance().getLogger(u"libdatastore.VlEmailValidator");

constexpr std::u16string_view kLocalSpecials = u".!#$%&'*+-/=?^_`{|}~";
constexpr std::u16string_view kDomainSpecials = u".-_";

bool isAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isOneOf(char16_t c, std::u16string_view set) {
    return set.find(c) != std::u16string_view::npos;
}

}  // namespace

bool VlEmailValidator::isValid(const std::u16string& address) {
    VlEmailValidator validator(address);
    return validator.checkLocalPart() && validator.checkDomain();
}

bool VlEmailValidator::isLetter() const {
    return !atEnd() && isAsciiLetter(current());
}

bool VlEmailValidator::checkLocalPart() {
    const size_t start = m_cursor;
    if (atEnd() || current() == u'.' || current() == u'@') {
        return false;
    }
    for (; !atEnd(); ++m_cursor) {
        const char16_t c = current();
        if (isAsciiLetter(c) || isAsciiDigit(c) || isOneOf(c, kLocalSpecials)) {
            continue;
        }
        if (c == u'@' && m_cursor > start && m_text[m_cursor - 1] != u'.') {
            ++m_cursor;  // onto the domain
            return true;
        }
        return false;
    }
    return false;  // the text ended inside the local part
}

bool VlEmailValidator::checkDomain() {
    const size_t start = m_cursor;
    if (atEnd()) {
        return false;
    }
    // The search covers the whole text, so the dot found may lie in the local part: in "a.b@com"
    // it is at 1 while the domain starts at 4, which the comparison rejects.
    const size_t lastDot = m_text.rfind(u'.');
    if (lastDot == std::u16string::npos || lastDot <= start) {
        return false;  // no "." in the domain, or only its first character
    }
    if (current() == u'.') {
        return false;
    }
    while (m_cursor < lastDot && (isAsciiLetter(current()) || isAsciiDigit(current()) ||
                                  isOneOf(current(), kDomainSpecials))) {
        ++m_cursor;
    }
    // Stopping short of the last dot means a character outside the set, such as a second "@". In
    // "a@b..com" the cursor does reach the last dot, at 4, but finds another at 3.
    if (m_cursor != lastDot || m_text[m_cursor - 1] == u'.') {
        return false;
    }
    ++m_cursor;
    size_t letters = 0;
    for (; isLetter(); ++m_cursor) {
        ++letters;
    }
    return atEnd() && letters >= 2 && letters <= 6;
}
