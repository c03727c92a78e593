/*
 * Wraps ACE's Base64 codec for the proxy authentication values. Encoding strips any whitespace
 * from the codec's output; decoding strips it from the input and checks the shape of the rest
 * before the codec sees it. Both copy the codec's buffer into a string and release it on return.
 */
#include "framework/proxy/vl_proxy_base64.h"

#include <ace/Codecs.h>

#include <cstdint>
#include <memory>

namespace vl_proxy {

namespace {

// The codec hands out arrays made with new[], which unique_ptr's default delete for a single
// object would release wrongly.
struct ArrayDeleter {
    void operator()(ACE_Byte* bytes) const { delete[] bytes; }
};

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    size_t length = 0;
    const std::unique_ptr<ACE_Byte, ArrayDeleter> encoded(
        ACE_Base64::encode(reinterpret_cast<const ACE_Byte*>(bytes.data()), bytes.size(), &length,
                           /*is_chunked=*/false));
    if (encoded == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(encoded.get()), length);
    // Unchunked output carries no line breaks; a stray one would end the header line early.
    std::erase_if(text, isSpace);
    return text;
}

bool base64Decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (!isSpace(c)) {
            clean.push_back(c);
        }
    }
    // Checked here, so that the decoder never meets input it would complain about on its own.
    if (clean.size() % 4 != 0) {
        return false;
    }
    size_t padding = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        if (clean[i] == '=') {
            // After the first "=" only more of them may follow: "QQ==" passes, "Q=Q=" fails here,
            // and "====" fails the count below.
            ++padding;
        } else if (padding > 0 || !isAlphabet(clean[i])) {
            return false;
        }
    }
    if (padding > 2) {
        return false;
    }
    // Empty or all-blank input is valid and decodes to no bytes.
    if (clean.empty()) {
        return true;
    }
    size_t length = 0;
    const std::unique_ptr<ACE_Byte, ArrayDeleter> decoded(
        ACE_Base64::decode(reinterpret_cast<const ACE_Byte*>(clean.c_str()), &length));
    if (decoded == nullptr) {
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(decoded.get()), length);
    return true;
}

}  // namespace vl_proxy
