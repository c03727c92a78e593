// Text at the boundary to the shaper and the display: the program's wide text (UTF-16) goes
// out in the display form and comes back from standard UTF-8. Both conversions are the
// framework's (framework/text/vl_text_encoding.h); the layer has no converter of its own.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// Standard UTF-8 with every lone surrogate shown as U+FFFD.
std::string ToDisplayUtf8(std::u16string_view text);

// Standard UTF-8 back to UTF-16; malformed bytes become U+FFFD.
std::u16string FromOsUtf8(std::string_view utf8);

}  // namespace ui
