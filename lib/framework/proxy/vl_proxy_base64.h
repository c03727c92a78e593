// Base64 (RFC 4648 alphabet, "=" padding) of the proxy authentication values.
#pragma once

#include <string>
#include <string_view>

namespace vl_proxy {

// The encoding of `bytes` on one line, without any line break.
std::string base64Encode(std::string_view bytes);
// Decodes `text` after dropping blanks, tabs, CR and LF around and inside it. False (and `bytes`
// empty) when what remains is not Base64: a character outside the alphabet, a length that is not
// a multiple of 4, or "=" anywhere but at the end.
bool base64Decode(std::string_view text, std::string& bytes);

}  // namespace vl_proxy
