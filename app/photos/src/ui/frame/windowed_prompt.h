// WindowedPrompt: the user's prompts of the windowed program, as message boxes owned by the
// window boxOwner names (the main frame, or the dialog it runs; no window before the frame
// exists). The no-quota dialog is the notice 32941 with its
// "Don't show this again" box. A call from another thread is carried to the UI thread and waits
// there for the user's answer; when the UI thread cannot take it any more (its window is gone)
// the answer is no (0).
#pragma once

#include <functional>

#include "platform/ui/base/win_types.h"
#include "ports/user_prompt.h"

class WindowedPrompt : public UserPrompt {
  public:
    WindowedPrompt() = default;
    ~WindowedPrompt() override;
    WindowedPrompt(const WindowedPrompt&) = delete;
    WindowedPrompt& operator=(const WindowedPrompt&) = delete;

    void message(const std::u16string& text, const std::u16string& caption, Icon icon) override;
    bool ask(const std::u16string& text, const std::u16string& caption) override;
    int runNoQuotaDialog() override;

    // UI thread: makes the hidden window through which other threads' prompts reach the UI
    // thread, a child of `frame`; it goes with the frame. Called again, it replaces the old one.
    bool attach(ui::HWND frame);

  private:
    // Runs `work` on the UI thread and answers its result; `failed` when it could not run there.
    int onUiThread(const std::function<int()>& work, int failed);
    static ui::LRESULT windowProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam,
                                  ui::LPARAM lParam);

    ui::HWND m_hwnd = nullptr;
};
