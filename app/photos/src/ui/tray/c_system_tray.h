// CSystemTray: the program's icon in the notification area, with its tooltip, balloons and
// menu (menu 119), kept docked across host restarts and work-area changes; it also moves a
// window into the notification area (out of sight and off the taskbar) and back.
//
// The owner (the main frame) forwards its callback message 0x847D to OnTrayNotification;
// the menu's commands and a double click's "Open Photos" are posted to the target window as
// WM_COMMAND. The icon window of the layer is the host's; this object keeps a hidden pop-up
// window of its own for the menu timer and the host's announcements. One instance, UI thread
// only.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/mfc/c_wnd.h"
#include "platform/ui/shell/notify_icon.h"

class CSystemTray : public ui::CWnd {
  public:
    static constexpr ui::UINT kIconId = 119;  // also the menu's resource id
    static constexpr ui::UINT kCallbackMessage = 0x847D;
    static constexpr ui::UINT_PTR kMenuTimer = 4568;
    static constexpr ui::UINT kMenuDelayMs = 1000;
    static constexpr ui::UINT kBalloonTimeoutMs = 10'000;

    CSystemTray();
    ~CSystemTray() override;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // False when the shell has no notification icons. Otherwise makes the hidden window,
    // adds the icon (owner `owner`, else the hidden window) and answers true, also when no
    // host runs: the icon is then removed and hidden, and added when a host appears. With
    // `hidden` the icon goes to its host already hidden, so that it never shows for a moment
    // before a HideIcon.
    bool Create(ui::CWnd* owner, std::u16string_view tooltip, ui::HICON icon, bool hidden = false);

    bool ShowIcon();  // true when the icon is shown
    bool HideIcon();  // true when the icon is hidden
    void RemoveIcon();
    // Keeps at most 127 UTF-16 units (never half a surrogate pair); a hidden icon gets the
    // text with its next add.
    bool SetTooltipText(std::u16string_view text);
    // Text (255 units at most) and title (63) with the information icon for 10 s; false
    // without balloon support or when the icon is in no host.
    bool ShowBalloon(std::u16string_view text, std::u16string_view title = {});

    // The menu commands' receiver; null (the default) means the application's main window.
    void SetTargetWnd(ui::CWnd* target) { m_target = target; }
    ui::CWnd* GetTargetWnd() const;

    // The owner's handler of the callback message calls this: 1 when `id` is the icon's.
    ui::LRESULT OnTrayNotification(ui::WPARAM id, ui::LPARAM mouseMessage);
    void ShowTrayMenu();

    // The notification area's rectangle on the screen.
    static ui::CRect GetTrayRect();
    // Hides `wnd` without activating anything and takes it off the taskbar; the reverse shows
    // it repainted as the active window.
    static void MinimiseToTray(ui::CWnd* wnd);
    static void MaximiseFromTray(ui::CWnd* wnd);

    // Whether a window hidden with MinimiseToTray can come back through the icon: the icon
    // was added and a notification-area host runs now (one may have gone since the add).
    bool HasLiveHost() const;

    bool IsHidden() const { return m_hidden; }
    bool IsRemoved() const { return m_removed; }
    bool IsShowPending() const { return m_showPending; }

    void OnTimer(ui::UINT_PTR id);
    ui::LRESULT OnTaskbarCreated(ui::WPARAM, ui::LPARAM);
    void OnSettingChange(ui::UINT flags, ui::LPCWSTR section);

  private:
    bool addIcon();
    void reinstall();
    static bool animationsOn();

    ui::NOTIFYICONDATAW m_tnd;
    bool m_enabled = false;
    bool m_hidden = true;
    bool m_removed = true;
    bool m_showPending = false;
    bool m_showBalloons = false;
    ui::CWnd* m_target = nullptr;
    ui::UINT m_defaultMenuItem = 0;  // by position
    ui::UINT m_lastAddFlags = 0;
    bool m_clickPending = false;
    ui::POINT m_menuPoint{};
};

// Copies `text` into a field of `capacity` units with its terminator, cutting before a
// surrogate pair that would not fit whole. Answers the units copied.
std::size_t CopyNotifyField(char16_t* field, std::size_t capacity, std::u16string_view text);
