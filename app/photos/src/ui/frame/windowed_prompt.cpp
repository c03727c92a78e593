/*
 * Shows the user's message boxes on the UI thread, whichever thread asks for them. Each prompt is
 * wrapped as a function returning an int; onUiThread calls it at once on the UI thread, and
 * otherwise sends its address to a hidden child window of the frame, whose window procedure runs
 * it and returns the result to the waiting thread. The window has to be made by attach first:
 * until then a prompt from another thread gets its fallback answer and shows nothing.
 */
#include "ui/frame/windowed_prompt.h"

#include <chrono>
#include <optional>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/message_box.h"
#include "ui/frame/c_main_frame.h"
#include "ui/notices/box_owner.h"
#include "ui/notices/c_backup_notices.h"

namespace {

// The message a worker's prompt arrives with at the prompt window; lParam points to the work.
const ui::UINT s_promptMessage =
    ui::RegisterWindowMessage(u"VL_PHOTOS_PROMPT-{7E3F5A10-2C4B-4D8E-A1B6-5F9C0D2E4A73}");

// A prompt waits for the user, not for a deadline: a worker asking a question waits as long as
// the question stays open.
constexpr std::chrono::hours kNoDeadline{24 * 365};

// The procedure the STATIC window had before attach replaced it. windowProc passes it whatever is
// not a prompt.
ui::WNDPROC s_staticProc = nullptr;

ui::UINT iconStyle(UserPrompt::Icon icon) {
    switch (icon) {
        case UserPrompt::Icon::kError:
            return ui::MB_ICONERROR;
        case UserPrompt::Icon::kWarning:
            return ui::MB_ICONWARNING;
        case UserPrompt::Icon::kQuestion:
            return ui::MB_ICONQUESTION;
        case UserPrompt::Icon::kInformation:
            return ui::MB_ICONINFORMATION;
        case UserPrompt::Icon::kNone:
            break;
    }
    // No icon bits: message then shows a box with just its OK button.
    return 0;
}

}  // namespace

// The window is a child of the frame, so it may have gone with the frame already; it is destroyed
// here just when it still exists and this is the UI thread.
WindowedPrompt::~WindowedPrompt() {
    if (m_hwnd != nullptr && ui::IsUiThread() && ui::IsWindow(m_hwnd)) {
        ui::DestroyWindow(m_hwnd);
    }
}

bool WindowedPrompt::attach(ui::HWND frame) {
    if (m_hwnd != nullptr && ui::IsWindow(m_hwnd)) {
        ui::DestroyWindow(m_hwnd);
    }
    m_hwnd = ui::CreateWindowEx(0, u"STATIC", u"", ui::WS_CHILD, 0, 0, 0, 0, frame, nullptr,
                                nullptr, nullptr);
    if (m_hwnd == nullptr) {
        return false;
    }
    // From here on the window receives s_promptMessage; before the procedure is swapped the
    // message would reach the plain STATIC procedure and no prompt would run.
    const auto previous = reinterpret_cast<ui::WNDPROC>(ui::SetWindowLongPtr(
        m_hwnd, ui::GWLP_WNDPROC, reinterpret_cast<ui::LONG_PTR>(&WindowedPrompt::windowProc)));
    s_staticProc = previous;
    return true;
}

ui::LRESULT WindowedPrompt::windowProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam,
                                       ui::LPARAM lParam) {
    if (message == s_promptMessage) {
        const auto* work = reinterpret_cast<const std::function<int()>*>(lParam);
        return (*work)();
    }
    return ui::CallWindowProc(s_staticProc, hwnd, message, wParam, lParam);
}

int WindowedPrompt::onUiThread(const std::function<int()>& work, int failed) {
    if (ui::IsUiThread()) {
        return work();
    }
    const ui::HWND target = m_hwnd;
    if (target == nullptr) {
        return failed;
    }
    // The work lives on this stack until the answer comes: the wait ends only when it ran or
    // the window is gone (then it never runs).
    const std::optional<ui::LRESULT> answer = ui::SendMessageFromThread(
        target, s_promptMessage, 0, reinterpret_cast<ui::LPARAM>(&work), kNoDeadline);
    return answer ? static_cast<int>(*answer) : failed;
}

void WindowedPrompt::message(const std::u16string& text, const std::u16string& caption, Icon icon) {
    onUiThread(
        [&] {
            // The owner is looked up inside the work, so on the UI thread and at the moment the
            // box opens.
            ui::MessageBox(boxOwner(), text.c_str(), caption.c_str(), ui::MB_OK | iconStyle(icon));
            return 0;
        },
        0);
}

bool WindowedPrompt::ask(const std::u16string& text, const std::u16string& caption) {
    // A question that cannot be delivered counts as IDNO, so the caller gets false.
    return onUiThread(
               [&] {
                   return ui::MessageBox(boxOwner(), text.c_str(), caption.c_str(),
                                         ui::MB_YESNO | ui::MB_ICONQUESTION);
               },
               ui::IDNO) == ui::IDYES;
}

int WindowedPrompt::runNoQuotaDialog() {
    return onUiThread(
        [] {
            CMainFrame* frame = CMainFrame::instance();
            return RunBackupOrigsNoQuotaDialog(frame, true);
        },
        0);
}
