// VlEmailValidator: the syntax check of an e-mail address made before a contact is created.
#pragma once

#include <cstddef>
#include <string>

// Walks the address with a cursor, reading UTF-16 code units; "letter" is ASCII A-Z and a-z,
// "digit" ASCII 0-9, and nothing past the end of the text is ever read (the end fails any check
// that needs a character). The rules, deliberately loose:
// - local part: letters, digits and .!#$%&'*+-/=?^_`{|}~, not starting with "." or "@", ended by
//   an "@" that does not follow a ".";
// - domain: letters, digits and ".-_" up to the last ".", not starting with "." and without a
//   "." right before the last one; after the last ".", 2 to 6 letters and then the end.
// Upper case passes; nothing limits the length. The text must outlive the validator.
class VlEmailValidator {
  public:
    // The cursor starts at the first character.
    explicit VlEmailValidator(const std::u16string& text) : m_text(text) {}

    // The application's address check: the local part, then (when it passes) the domain.
    static bool isValid(const std::u16string& address);

    // From the cursor at the first character: true with the cursor on the first character after
    // the "@" when the local part is well formed.
    bool checkLocalPart();
    // From the cursor at the first character after the "@": true when the rest is a well-formed
    // domain that ends the text. Both checks advance the cursor as far as they read.
    bool checkDomain();

    // The character under the cursor is an ASCII letter (false at the end).
    bool isLetter() const;
    size_t getCursor() const { return m_cursor; }
    void setCursor(size_t cursor) { m_cursor = cursor; }

  private:
    bool atEnd() const { return m_cursor >= m_text.size(); }
    char16_t current() const { return m_text[m_cursor]; }

    const std::u16string& m_text;
    size_t m_cursor = 0;
};
