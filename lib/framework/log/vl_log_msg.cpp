/*
 * Builds a log message in a fixed buffer, so most messages need no allocation. Each operator turns
 * its value into characters and appends them at m_len, cutting off what does not fit. The text
 * stays zero-terminated after each append, so the buffer needs one unit beyond kCapacity.
 */
#include "framework/log/vl_log_msg.h"

#include <algorithm>
#include <charconv>

#include "framework/text/vl_text_encoding.h"

VlLogMsg& VlLogMsg::operator<<(std::u16string_view text) {
    // With three units left, "hello" is stored as "hel"; once full, further text is dropped.
    const std::size_t n = std::min(text.size(), kCapacity - m_len);
    std::copy_n(text.data(), n, m_buf + m_len);
    m_len += n;
    m_buf[m_len] = 0;
    return *this;
}

VlLogMsg& VlLogMsg::operator<<(std::string_view utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        appendAscii(utf8.data(), utf8.size());
        return *this;
    }
    // Non-ASCII narrow text is rare in messages; decoding it may allocate.
    return *this << std::u16string_view(osUtf8ToWide(utf8));
}

VlLogMsg& VlLogMsg::operator<<(long long value) {
    // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    appendAscii(digits, result.ptr - digits);
    return *this;
}

VlLogMsg& VlLogMsg::operator<<(unsigned long long value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    appendAscii(digits, result.ptr - digits);
    return *this;
}

VlLogMsg& VlLogMsg::operator<<(double value) {
    char digits[64];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    appendAscii(digits, result.ptr - digits);
    return *this;
}

VlLogMsg& VlLogMsg::operator<<(const void* pointer) {
    char digits[24] = {'0', 'x'};
    // Digits follow the "0x" already in place, so a null pointer prints as 0x0.
    const auto result = std::to_chars(digits + 2, digits + sizeof digits,
                                      reinterpret_cast<std::uintptr_t>(pointer), 16);
    appendAscii(digits, result.ptr - digits);
    return *this;
}

void VlLogMsg::clear() {
    m_len = 0;
    m_buf[0] = 0;
}

void VlLogMsg::appendAscii(const char* text, std::size_t length) {
    const std::size_t n = std::min(length, kCapacity - m_len);
    for (std::size_t i = 0; i < n; ++i) {
        // Widens byte by byte, which is correct only for ASCII; callers ensure that.
        m_buf[m_len + i] = static_cast<unsigned char>(text[i]);
    }
    m_len += n;
    m_buf[m_len] = 0;
}
