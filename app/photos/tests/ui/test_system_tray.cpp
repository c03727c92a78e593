// CSystemTray on the headless desktop's fake notification-area host: the icon's life across
// hosts, its tooltip and balloons, the clicks that open menu 119, and hiding to the tray.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "photos_ui_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/input.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/ui/shell/notify_icon.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/tray/c_system_tray.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// Command ids expected from the tray menu. The click test checks them against the item texts and
// in the WM_COMMAND messages sent to the owner.
constexpr UINT kOpen = 32882;
constexpr UINT kExit = 32883;
constexpr UINT kOptions = 32884;
constexpr UINT kNotifications = 32885;

std::u16string windowText(HWND hwnd) {
    // One character more than the length, because GetWindowText also writes a terminator. "Photos"
    // needs 7, and the resize to the returned 6 drops the terminator again.
    std::u16string text(static_cast<std::size_t>(GetWindowTextLength(hwnd)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(GetWindowText(hwnd, text.data(), int(text.size()))));
    return text;
}

// The main frame's part: forwards the icon's callback message to the tray.
class TrayOwner : public CWnd {
  public:
    // Chains to the map of CWnd, so messages other than the icon's callback keep their normal
    // handling.
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnMessage(CSystemTray::kCallbackMessage, &TrayOwner::OnTray)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    // The tray pointer must be set before the icon can send anything; SetUp does that before any
    // test creates the icon.
    LRESULT OnTray(WPARAM w, LPARAM l) { return tray->OnTrayNotification(w, l); }
    CSystemTray* tray = nullptr;
};

// SetUp ties the owner and the tray together but docks nothing. Each test creates the icon itself,
// since some need it hidden or need the host to be absent first.
class SystemTrayTest : public photos_ui_test::UiFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{100, 100, 600, 500}));
        owner.tray = &tray;
        tray.SetTargetWnd(&owner);
    }
    void create(const std::u16string& tip = u"Photos") {
        ASSERT_TRUE(tray.Create(&owner, tip, loadResIcon(841)));
        desktop.pumpUntilIdle();
    }
    // Looks the icon up by owner and id on each call. Tests rely on this because docking again can
    // replace the window, and null tells them that no icon is there.
    HWND iconWindow() const { return NotifyIconWindow(owner.m_hWnd, CSystemTray::kIconId); }
    // The icon is docked in the host and visible there.
    bool docked() const {
        // Compares the host's full list, so a leftover second icon fails too. Visibility is not
        // part of the check; the tests ask for it separately.
        const HWND icon = iconWindow();
        return icon != nullptr && desktop.trayIcons() == std::vector<HWND>{icon};
    }

    TrayOwner owner;
    // Declared after the owner and so destroyed first, while the window its icon reports to still
    // exists.
    CSystemTray tray;
};

TEST_F(SystemTrayTest, TheIconLivesAcrossHostsWorkAreasAndHiding) {
    ASSERT_NE(loadResIcon(841), nullptr);
    create(u"Photos is running");
    ASSERT_TRUE(docked());
    EXPECT_TRUE(IsWindowVisible(iconWindow()));
    EXPECT_EQ(windowText(iconWindow()), u"Photos is running");
    auto spy = desktop.spy(owner.m_hWnd, {CSystemTray::kCallbackMessage});
    // Set before the click because the menu runs its own message loop. Escape closes it; otherwise
    // the right click would not return.
    desktop.onMenu([&](HMENU) { desktop.key(VK_ESCAPE); });
    desktop.rightClickTrayIcon(iconWindow());
    ASSERT_GE(spy->records().size(), 1u);
    EXPECT_EQ(spy->records()[0].wParam, CSystemTray::kIconId);

    // Hidden it stays docked; a new host knows nothing of it and ShowIcon docks it again.
    EXPECT_TRUE(tray.HideIcon());
    EXPECT_TRUE(docked());
    EXPECT_FALSE(IsWindowVisible(iconWindow()));
    // The icon was hidden when the host went away, so it does not come back alone: the tray
    // reports it removed until ShowIcon docks it anew.
    desktop.restartTrayHost();
    EXPECT_TRUE(desktop.trayIcons().empty());
    EXPECT_TRUE(tray.IsRemoved());
    EXPECT_TRUE(tray.ShowIcon());
    ASSERT_TRUE(docked());
    EXPECT_TRUE(IsWindowVisible(iconWindow()));

    // A shown icon comes back by itself after a restart and after a work-area change.
    desktop.restartTrayHost();
    ASSERT_TRUE(docked());
    const HWND before = iconWindow();
    desktop.setWorkArea(RECT{0, 0, 1280, 740});
    ASSERT_TRUE(docked());
    // A work-area change docks a new icon window, so a handle kept from before it is stale.
    EXPECT_NE(iconWindow(), before);
    EXPECT_TRUE(IsWindowVisible(iconWindow()));

    tray.RemoveIcon();
    EXPECT_EQ(iconWindow(), nullptr);
    EXPECT_TRUE(desktop.trayIcons().empty());

    // Destruction takes the icon away.
    HWND icon = nullptr;
    {
        CSystemTray own;
        // With no owner given, the icon belongs to the tray object's own window, which is why the
        // lookup uses its handle. A null icon image is accepted as well.
        ASSERT_TRUE(own.Create(nullptr, u"own", nullptr));
        icon = NotifyIconWindow(own.m_hWnd, CSystemTray::kIconId);
        // The fixture's icon was removed above, so this one must be alone in the host.
        EXPECT_EQ(desktop.trayIcons(), std::vector<HWND>{icon});
    }
    EXPECT_FALSE(IsWindow(icon));
    EXPECT_TRUE(desktop.trayIcons().empty());
}

TEST_F(SystemTrayTest, AnIconCreatedHiddenIsDockedUnseenUntilShown) {
    ASSERT_TRUE(tray.Create(&owner, u"Photos", loadResIcon(841), /*hidden=*/true));
    EXPECT_TRUE(tray.IsHidden());
    desktop.pumpUntilIdle();
    ASSERT_NE(iconWindow(), nullptr);
    EXPECT_FALSE(IsWindowVisible(iconWindow()));
    // Hiding an icon that is already hidden still reports success.
    EXPECT_TRUE(tray.HideIcon());
    EXPECT_TRUE(tray.ShowIcon());
    ASSERT_TRUE(docked());
    EXPECT_TRUE(IsWindowVisible(iconWindow()));
}

TEST_F(SystemTrayTest, WithoutAHostTheIconWaitsAndDocksShownWhenOneAppears) {
    // Turned off before the icon is created. Create still succeeds, but the icon counts as removed
    // and hidden while it waits.
    desktop.setTrayHost(false);
    create();
    EXPECT_TRUE(tray.IsRemoved());
    EXPECT_TRUE(tray.IsHidden());
    EXPECT_EQ(iconWindow(), nullptr);
    // The arrival of the host is enough to dock and show the icon; the test makes no ShowIcon
    // call.
    desktop.setTrayHost(true);
    ASSERT_TRUE(docked());
    EXPECT_TRUE(IsWindowVisible(iconWindow()));
    EXPECT_FALSE(tray.IsHidden());
}

TEST_F(SystemTrayTest, TextsAreCutToTheirFieldsAndABalloonShowsOnce) {
    create();
    const std::u16string tip(200, u'a');
    // The tooltip field holds 128 characters with its terminator, so 127 of the 200 remain.
    tray.SetTooltipText(tip);
    EXPECT_EQ(windowText(iconWindow()), tip.substr(0, 127));

    // A cut never splits a surrogate pair.
    std::u16string pair = std::u16string(126, u'b') + u"\U0001F600" + u"c";
    // The emoji takes the two units after 126 letters. A cut at 127 would keep only its first
    // half, so the text must end at 126.
    tray.SetTooltipText(pair);
    EXPECT_EQ(windowText(iconWindow()), pair.substr(0, 126));

    // A tooltip set while hidden shows once the icon is back.
    tray.HideIcon();
    tray.SetTooltipText(u"later");
    tray.ShowIcon();
    EXPECT_EQ(windowText(iconWindow()), u"later");

    std::u16string text;
    for (int i = 0; i < 300; ++i) {
        text += static_cast<char16_t>(u'a' + i % 26);
    }
    // Sixty-three T's fill the title field exactly; a U in the balloon would mean the cut came too
    // late.
    const std::u16string title = std::u16string(63, u'T') + std::u16string(37, u'U');
    ASSERT_TRUE(tray.ShowBalloon(text, title));
    desktop.pumpUntilIdle();
    const HWND balloon = NotifyIconBalloon(owner.m_hWnd, CSystemTray::kIconId);
    ASSERT_NE(balloon, nullptr);
    EXPECT_EQ(windowText(balloon), text.substr(0, 255));
    const test::Image ours = desktop.snapshot(balloon);

    // The same balloon drawn with the expected title looks the same.
    const HWND expected =
        shell::ShowBalloon(title.substr(0, 63), text.substr(0, 255), nullptr, 10'000);
    desktop.pumpUntilIdle();
    // The title is part of the balloon's picture and not its window text, so equal size and pixels
    // are the evidence that it was cut at 63.
    const test::Image theirs = desktop.snapshot(expected);
    EXPECT_EQ(ours.width(), theirs.width());
    EXPECT_EQ(ours.height(), theirs.height());
    EXPECT_TRUE(ours.pixels() == theirs.pixels());
    DestroyWindow(expected);

    // One millisecond short of the 10 seconds, the balloon must still exist; the next one ends it.
    desktop.advance(9'999ms);
    EXPECT_TRUE(IsWindow(balloon));
    desktop.advance(1ms);
    EXPECT_FALSE(IsWindow(balloon));

    // A later tooltip change updates the same icon and must not bring the finished balloon back
    // along with it.
    tray.SetTooltipText(u"after");
    desktop.pumpUntilIdle();
    EXPECT_EQ(NotifyIconBalloon(owner.m_hWnd, CSystemTray::kIconId), nullptr);
    EXPECT_EQ(windowText(iconWindow()), u"after");
}

TEST_F(SystemTrayTest, ASingleClickOpensTheMenuAfterASecondAndADoubleClickOpens) {
    create();
    // Parks the pointer at a known place, because the menu is expected to open with its top left
    // corner there.
    const POINT pointer{900, 700};
    desktop.moveTo(pointer);
    auto spy = desktop.spy(owner.m_hWnd, {WM_COMMAND, WM_NULL});

    std::vector<test::MenuItemView> items;
    UINT defaultItem = 0;
    RECT menuRect{};
    // Runs while the menu is open, so it is the place to read the items and the position. Choosing
    // Exit ends the menu loop and lets the test go on.
    desktop.onMenu([&](HMENU popup) {
        items = desktop.menuItems(popup);
        // FALSE asks for the default item's id and not its position.
        defaultItem = GetMenuDefaultItem(popup, FALSE, 0);
        GetWindowRect(FindWindow(u"#32768", nullptr), &menuRect);
        desktop.chooseMenuItem(popup, kExit);
    });
    desktop.clickTrayIcon(iconWindow());
    // A single click waits a full second, leaving time for a double click. At 999 ms no menu
    // window exists and the handler has not run.
    desktop.advance(999ms);
    EXPECT_EQ(FindWindow(u"#32768", nullptr), nullptr);
    EXPECT_TRUE(items.empty());
    desktop.advance(1ms);
    ASSERT_EQ(items.size(), 5u);
    const std::vector<std::pair<std::u16string, UINT>> expected{
        {u"Open Photos", kOpen},
        {u"Show Notifications", kNotifications},
        {u"Options...", kOptions},
        {u"", 0},
        {u"Exit", kExit}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].text, expected[i].first) << i;
        EXPECT_EQ(items[i].id, expected[i].second) << i;
    }
    EXPECT_TRUE(items[3].separator);
    EXPECT_EQ(defaultItem, kOpen);
    EXPECT_EQ(menuRect.left, pointer.x);
    EXPECT_EQ(menuRect.top, pointer.y);
    desktop.pumpUntilIdle();
    // Two messages in a fixed order: the chosen command and then WM_NULL, the customary message
    // posted to the owner after a tray menu.
    ASSERT_EQ(spy->records().size(), 2u);
    EXPECT_EQ(spy->records()[0].message, WM_COMMAND);
    EXPECT_EQ(spy->records()[0].wParam, kExit);
    EXPECT_EQ(spy->records()[1].message, WM_NULL);

    // A double click runs the default item and opens no menu.
    spy->clear();
    bool menuOpened = false;
    // Picks Options this time, so a menu opened by mistake would send a different command from the
    // default item's.
    desktop.onMenu([&](HMENU popup) {
        menuOpened = true;
        desktop.chooseMenuItem(popup, kOptions);
    });
    desktop.doubleClickTrayIcon(iconWindow());
    // Twice the single-click delay, so a menu still pending from the first of the two clicks would
    // have appeared by now.
    desktop.advance(2'000ms);
    EXPECT_FALSE(menuOpened);
    ASSERT_EQ(spy->count(WM_COMMAND), 1);
    EXPECT_EQ(spy->records()[0].wParam, kOpen);

    // A right click opens it at once; another icon's messages do nothing.
    desktop.rightClickTrayIcon(iconWindow());
    // No time was advanced since the right click, so the menu did not wait for the single-click
    // delay.
    EXPECT_TRUE(menuOpened);
    EXPECT_EQ(tray.OnTrayNotification(120, WM_RBUTTONUP), 0);
    EXPECT_EQ(tray.OnTrayNotification(120, WM_LBUTTONDBLCLK), 0);
    desktop.advance(2'000ms);
    // One command came from the double click and one from the right click's menu; the two calls
    // with id 120 added none.
    EXPECT_EQ(spy->count(WM_COMMAND), 2);
}

TEST_F(SystemTrayTest, AWindowHidesToTheTrayAndComesBackActive) {
    // The rectangle is 150 by 30 in the bottom right corner of the work area. With the corner at
    // 1200, 800 it starts at 1050, 770.
    EXPECT_EQ(CSystemTray::GetTrayRect(), CRect(1130, 730, 1280, 760));
    desktop.setWorkArea(RECT{0, 40, 1200, 800});
    EXPECT_EQ(CSystemTray::GetTrayRect(), CRect(1050, 770, 1200, 800));

    CWnd frame;
    CWnd other;
    ASSERT_TRUE(
        mfc_test::MakePopup(frame, RECT{50, 50, 450, 350}, WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    ASSERT_TRUE(mfc_test::MakePopup(other, RECT{500, 50, 700, 250}));
    // Another window is active before the frame is hidden. Hiding must leave it active and send it
    // no activation message.
    other.SetActiveWindow();
    desktop.pumpUntilIdle();
    auto activations = desktop.spy(other.m_hWnd, {WM_ACTIVATE});

    CSystemTray::MinimiseToTray(&frame);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame.IsWindowVisible());
    EXPECT_NE(GetWindow(frame.m_hWnd, GW_OWNER), nullptr);  // off the taskbar
    EXPECT_EQ(GetActiveWindow(), other.m_hWnd);
    EXPECT_EQ(activations->count(WM_ACTIVATE), 0);

    // Attached after the frame is hidden, so the paints counted come from the restore. Both the
    // frame and the client area have to be drawn again.
    auto paints = desktop.spy(frame.m_hWnd, {WM_PAINT, WM_NCPAINT});
    CSystemTray::MaximiseFromTray(&frame);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame.IsWindowVisible());
    // The owner window that kept the frame off the taskbar must be detached again, and the frame
    // becomes the active window.
    EXPECT_EQ(GetWindow(frame.m_hWnd, GW_OWNER), nullptr);
    EXPECT_EQ(GetActiveWindow(), frame.m_hWnd);
    EXPECT_GE(paints->count(WM_PAINT), 1);
    EXPECT_GE(paints->count(WM_NCPAINT), 1);
}

}  // namespace
