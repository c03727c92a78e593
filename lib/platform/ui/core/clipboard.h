// The clipboard: text only (CF_UNICODETEXT). A window opens it, empties it to take it over, puts
// text on it and closes it; any window may read it while it is open, or read it directly with
// GetClipboardText. The text lives in the layer and is handed to the backend when the clipboard
// closes (headless: in memory; a display backend makes it the display's clipboard and answers
// with another program's text when that program owns it). UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/base/win_types.h"

namespace ui {

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

// FALSE while another window holds it open. `owner` may be null.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Clears the clipboard; only while open.
BOOL EmptyClipboard();
// The text (up to its first zero unit) becomes the clipboard's; only while open and for
// CF_UNICODETEXT (the one format there is). The text is copied.
BOOL SetClipboardData(UINT format, std::u16string_view text);
// The clipboard's text while open; nothing when the clipboard has none, is closed, or the
// format is not CF_UNICODETEXT.
std::optional<std::u16string> GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// The clipboard's text without opening it (nothing when it has none).
std::optional<std::u16string> GetClipboardText();

namespace core {
void ResetClipboard();
// Another program took the display's clipboard: the layer's own text is gone.
void ClipboardTakenByOther();
}  // namespace core

}  // namespace ui
