// VlLogMsg: the builder of log and exception message texts.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

// A wide text stream with an inline buffer: building a message never allocates. Characters
// past the capacity are dropped silently; the text read back is always zero-terminated.
// Narrow text is taken as UTF-8 (either form).
class VlLogMsg {
  public:
    static constexpr std::size_t kCapacity = 2047;

    VlLogMsg() { m_buf[0] = 0; }
    VlLogMsg(const VlLogMsg&) = delete;
    VlLogMsg& operator=(const VlLogMsg&) = delete;

    VlLogMsg& operator<<(std::u16string_view text);
    VlLogMsg& operator<<(const char16_t* text) { return *this << std::u16string_view(text); }
    VlLogMsg& operator<<(const std::u16string& text) { return *this << std::u16string_view(text); }
    VlLogMsg& operator<<(char16_t unit) { return *this << std::u16string_view(&unit, 1); }
    VlLogMsg& operator<<(std::string_view utf8);
    VlLogMsg& operator<<(const char* utf8) { return *this << std::string_view(utf8); }
    VlLogMsg& operator<<(const std::string& utf8) { return *this << std::string_view(utf8); }
    VlLogMsg& operator<<(char c) { return *this << std::string_view(&c, 1); }
    VlLogMsg& operator<<(bool value) { return *this << (value ? u"1" : u"0"); }
    VlLogMsg& operator<<(long long value);
    VlLogMsg& operator<<(unsigned long long value);
    template <std::signed_integral T>
    VlLogMsg& operator<<(T value) {
        return *this << static_cast<long long>(value);
    }
    template <std::unsigned_integral T>
    VlLogMsg& operator<<(T value) {
        return *this << static_cast<unsigned long long>(value);
    }
    // As printf's "%g".
    VlLogMsg& operator<<(double value);
    VlLogMsg& operator<<(const void* pointer);

    const char16_t* c_str() const { return m_buf; }
    std::u16string_view view() const { return {m_buf, m_len}; }
    std::u16string str() const { return {m_buf, m_len}; }
    std::size_t size() const { return m_len; }
    void clear();

  private:
    void appendAscii(const char* text, std::size_t length);

    char16_t m_buf[kCapacity + 1];
    std::size_t m_len = 0;
};
