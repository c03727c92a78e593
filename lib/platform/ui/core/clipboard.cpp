/*
 * Keeps the layer's own clipboard text and decides, for each read, whether that text or the
 * display's counts. Between OpenClipboard and CloseClipboard, emptying or setting marks the
 * clipboard as taken over; from then on reads answer the local text, and closing hands it to the
 * backend. Without a takeover the backend is asked first and the local text is the fallback.
 */
#include "platform/ui/core/clipboard.h"

#include "platform/ui/core/backend.h"
#include "platform/ui/core/ui_thread.h"

namespace ui {
namespace {

struct ClipboardState {
    bool open = false;
    HWND owner = nullptr;
    bool emptied = false;  // taken over since opened: closing publishes the text
    std::optional<std::u16string> text;
    // Another program's text, read once while the clipboard is open (a display fetches it).
    std::optional<std::optional<std::u16string>> fetched;
};

ClipboardState& state() {
    static ClipboardState s;
    return s;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
    if (!core::CheckUiThread("OpenClipboard") || state().open) {
        return FALSE;
    }
    state().open = true;
    state().owner = owner;
    state().emptied = false;
    state().fetched.reset();
    return TRUE;
}

BOOL CloseClipboard() {
    if (!core::CheckUiThread("CloseClipboard") || !state().open) {
        return FALSE;
    }
    ClipboardState& s = state();
    s.open = false;
    s.owner = nullptr;
    s.fetched.reset();
    // Opening the clipboard just to read publishes nothing, so another program's text stays in
    // place.
    if (s.emptied && IsBackendOpen()) {
        CurrentBackend().clipboardSet(s.text.value_or(u""));
    }
    // Cleared after publishing: a ClipboardTakenByOther that arrives during clipboardSet still
    // finds the flag set and keeps the text.
    s.emptied = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    if (!core::CheckUiThread("EmptyClipboard") || !state().open) {
        return FALSE;
    }
    state().text.reset();
    state().emptied = true;
    return TRUE;
}

BOOL SetClipboardData(UINT format, std::u16string_view text) {
    if (!core::CheckUiThread("SetClipboardData") || !state().open || format != CF_UNICODETEXT) {
        return FALSE;
    }
    // Without a zero unit find answers npos and substr keeps the whole text.
    state().text = std::u16string(text.substr(0, text.find(u'\0')));
    state().emptied = true;
    return TRUE;
}

std::optional<std::u16string> GetClipboardData(UINT format) {
    if (!core::CheckUiThread("GetClipboardData") || !state().open || format != CF_UNICODETEXT) {
        return std::nullopt;
    }
    return GetClipboardText();
}

BOOL IsClipboardFormatAvailable(UINT format) {
    // Does a real read, so it works on a closed clipboard too and may ask the backend.
    return format == CF_UNICODETEXT && GetClipboardText().has_value() ? TRUE : FALSE;
}

std::optional<std::u16string> GetClipboardText() {
    if (!core::CheckUiThread("GetClipboardText")) {
        return std::nullopt;
    }
    ClipboardState& s = state();
    if (s.emptied || !IsBackendOpen()) {
        return s.text;
    }
    std::optional<std::u16string> other;
    if (s.open) {
        // The outer optional says whether the backend was asked, the inner one whether it had
        // text, so an answer of nothing is remembered too.
        if (!s.fetched) {
            s.fetched = CurrentBackend().clipboardGet();
        }
        other = *s.fetched;
    } else {
        other = CurrentBackend().clipboardGet();
    }
    return other ? other : s.text;
}

namespace core {
void ResetClipboard() {
    state() = ClipboardState{};
}

void ClipboardTakenByOther() {
    if (!state().emptied) {  // text put on it since it was opened is published when it closes
        state().text.reset();
    }
}
}  // namespace core

}  // namespace ui
