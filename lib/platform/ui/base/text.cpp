/*
 * Forwards both conversions to the framework, whose rules decide how malformed input comes out.
 */
#include "platform/ui/base/text.h"

#include "framework/text/vl_text_encoding.h"

namespace ui {

std::string ToDisplayUtf8(std::u16string_view text) {
    return wideToDisplayUtf8(text);
}

std::u16string FromOsUtf8(std::string_view utf8) {
    return osUtf8ToWide(utf8);
}

}  // namespace ui
