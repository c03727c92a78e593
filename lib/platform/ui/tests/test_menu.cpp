// Menus: templates into menus, the menu bar from the keyboard and the pointer, pop-ups at a
// point with owner-drawn items and WM_MENUCHAR, and pop-ups made layered by their owner.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/core/nonclient.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// ---- Templates ---------------------------------------------------------------------------------

struct Node {
    std::u16string text;
    // Stays 0 for an item that opens a submenu, since such an item has no command.
    UINT id = 0;
    std::vector<Node> children;
    // The comparison goes down through the children, so one EXPECT_EQ checks a whole tree.
    bool operator==(const Node&) const = default;
};

// Turns a menu into plain nodes, calling itself for each submenu. Separators and commands are
// leaves.
std::vector<Node> walk(HMENU menu) {
    std::vector<Node> nodes;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        // Read by position, because an item with a submenu has no command id to look it up by.
        Node node{MenuString(menu, static_cast<UINT>(i), MF_BYPOSITION), 0, {}};
        if (HMENU sub = GetSubMenu(menu, i)) {
            node.children = walk(sub);
        } else {
            node.id = GetMenuItemID(menu, i);
        }
        nodes.push_back(node);
    }
    return nodes;
}

TEST(MenuTemplate, AnItemEndingThreeLevelsAtOnceClosesThemAll) {
    test::Desktop d;
    const res::MenuTemplate* t = FindMenuTemplate(nullptr, 300);
    ASSERT_NE(t, nullptr);
    // Also guards the loop below: the size is unsigned, and subtracting 3 from a smaller one would
    // wrap round.
    ASSERT_GE(t->size(), 3u);
    // Entries are stored depth first, so the last three are "&C", "&D" and "Deep". Each is the
    // last of its own level and carries the end flag. Reading "Deep" must therefore close several
    // levels and not just one.
    for (std::size_t i = t->size() - 3; i < t->size(); ++i) {
        EXPECT_NE((*t)[i].option & MF_END, 0) << "entry " << i;
    }
    HMENU menu = LoadMenu(nullptr, 300);
    ASSERT_NE(menu, nullptr);
    const std::vector<Node> expected{
        {u"&A", 0, {{u"One", 1, {}}, {u"Two", 2, {}}}},
        {u"&B", 0, {{u"Three", 3, {}}, {u"&C", 0, {{u"&D", 0, {{u"Deep", 4, {}}}}}}}},
    };
    EXPECT_EQ(walk(menu), expected);
    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(IsMenu(menu));
}

// The items of menu 208, by popup; separators have no text.
struct PopupItems {
    const char16_t* title;
    // Text and command id in menu order. The mnemonic sign and the tab with the shortcut belong to
    // the text and are compared too.
    std::vector<std::pair<const char16_t*, UINT>> items;
};

// The table is built on the first call and shared afterwards. Its order is the order on the bar,
// since the tests compare by position.
const std::vector<PopupItems>& menu208() {
    static const std::vector<PopupItems> kMenu{
        {u"&File",
         {{u"&New Album\tCtrl+N", 32771},
          {u"New Album from &Selection\tCtrl+Shift+N", 32824},
          {u"New &Group Album", 32926},
          {u"New Group Album from Selection", 32927},
          {nullptr, 0},
          {u"Import &Photos", 32772},
          {u"&Export/Save Photos\tCtrl+E", 32775},
          {u"&Export/Save Album", 32840},
          {nullptr, 0},
          {u"Go to My Account", 32933},
          {u"Go to Upgrade Options", 32950},
          {nullptr, 0},
          {u"E&xit", 57665}}},
        {u"&Edit",
         {{u"Edit Photo", 32849},
          {nullptr, 0},
          {u"Cu&t", 57635},
          {u"&Copy", 57634},
          {u"&Paste", 57637},
          {u"Re&name\tF2", 32820},
          {nullptr, 0},
          {u"&Select All", 32781},
          {u"Cle&ar Selection", 32782},
          {nullptr, 0},
          {u"&Delete\tDel", 32783}}},
        {u"&View",
         {{u"Zoom &In\tCtrl++", 32789},
          {u"Zoom &Out\tCtrl+-", 32790},
          {nullptr, 0},
          {u"&Slideshow\tCtrl+1", 32787},
          {u"&Thumbnails\tCtrl+2", 32785},
          {u"&Images\tCtrl+3", 32786},
          {u"&Comments\tCtrl+4", 32848},
          {u"&Album Properties\tCtrl+5", 32935},
          {u"&Image Properties\tCtrl+6", 32936},
          {nullptr, 0},
          {u"&Show Comment Badges", 32847},
          {u"&Show Captions", 32825}}},
        {u"&Photo",
         {{u"Rotate 90 &Left", 32792},
          {u"Rotate 90 &Right", 32793},
          {nullptr, 0},
          {u"&Move to Album...", 32794},
          {u"&Copy to Album...", 32795},
          {nullptr, 0},
          {u"Set as Web &Album Cover", 32809},
          {u"Set as Desktop\tCtrl+K", 32796}}},
        {u"&Share",
         {{u"&Share Album...", 32813},
          {u"Go to &Web Albums\tCtrl+L", 32826},
          {u"&Copy Web Address", 32808},
          {nullptr, 0},
          {u"Address Book", 32810}}},
        {u"&Tools",
         {{u"Order Prints: Add to Cart", 32888},
          {u"Order Prints: Checkout", 32889},
          {nullptr, 0},
          {u"Sort Album by Date", 32923},
          {u"&Go to Next New Comment\tCtrl+G", 32881},
          {nullptr, 0},
          {u"&Options...\tCtrl+,", 32799}}},
        {u"&Help",
         {{u"&Help...\tF1", 32800},
          {u"Send &Feedback...", 32821},
          {u"Show Tips", 32937},
          {u"Show Log", 32838},
          {nullptr, 0},
          {u"&About Photos", 32807}}},
    };
    return kMenu;
}

TEST(MenuTemplate, TheMainMenuBarGivesBackItsTextsAndIds) {
    test::Desktop d;
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(208));
    const auto& expected = menu208();
    // The counts must agree before the loops use one index for both the menu and the table.
    ASSERT_EQ(menu.GetMenuItemCount(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
        std::u16string title;
        menu.GetMenuString(static_cast<UINT>(p), title, MF_BYPOSITION);
        EXPECT_EQ(title, expected[p].title);
        // An entry that opens a pop-up reports -1 in place of a command id.
        EXPECT_EQ(menu.GetMenuItemID(static_cast<int>(p)), static_cast<UINT>(-1));
        CMenu* popup = menu.GetSubMenu(static_cast<int>(p));
        ASSERT_NE(popup, nullptr);
        ASSERT_EQ(popup->GetMenuItemCount(), expected[p].items.size())
            << std::string(title.begin(), title.end());
        for (std::size_t i = 0; i < expected[p].items.size(); ++i) {
            const auto& [text, id] = expected[p].items[i];
            const UINT state = popup->GetMenuState(static_cast<UINT>(i), MF_BYPOSITION);
            std::u16string shown;
            popup->GetMenuString(static_cast<UINT>(i), shown, MF_BYPOSITION);
            // A null text in the table marks a separator. It is checked by its state flag and an
            // empty string, and the loop moves on before the null pointer is used as text.
            if (text == nullptr) {
                EXPECT_NE(state & MF_SEPARATOR, 0u) << p << "/" << i;
                EXPECT_EQ(shown, u"");
                continue;
            }
            EXPECT_EQ(shown, text) << p << "/" << i;
            EXPECT_EQ(popup->GetMenuItemID(static_cast<int>(i)), id) << p << "/" << i;
            // Found by command as well, through the bar.
            EXPECT_EQ(MenuString(menu, id, MF_BYCOMMAND), text);
        }
    }
}

TEST(Menu, ItemOperationsChangeTextsStatesAndTheDefaultItem) {
    test::Desktop d;
    HMENU menu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, 10, u"Ten"));
    ASSERT_TRUE(AppendMenu(menu, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, 30, u"Thirty"));
    // With MF_BYCOMMAND the position is a command id: the new item goes in front of item 30. The
    // order is now 10, separator, 20, 30, which puts 20 at position 2.
    ASSERT_TRUE(InsertMenu(menu, 30, MF_BYCOMMAND | MF_STRING, 20, u"Twenty"));
    EXPECT_EQ(GetMenuItemID(menu, 2), 20u);
    // Replaces both the text and the id, so the item is found as 11 from here on.
    EXPECT_TRUE(ModifyMenu(menu, 0, MF_BYPOSITION | MF_STRING, 11, u"Eleven"));
    EXPECT_EQ(MenuString(menu, 11, MF_BYCOMMAND), u"Eleven");
    // The return value is the state before the call, so the new state has to be read separately
    // below.
    EXPECT_EQ(EnableMenuItem(menu, 20, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(CheckMenuItem(menu, 30, MF_CHECKED), 0u);
    EXPECT_EQ(GetMenuState(menu, 20, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, 30, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    // TRUE makes the 0 a position. The query after it passes FALSE and so gets the command id of
    // that item, 11.
    EXPECT_TRUE(SetMenuDefaultItem(menu, 0, TRUE));
    EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 11u);
    // Position 1 is the separator. With item 30 deleted as well, 11 and 20 remain.
    EXPECT_TRUE(RemoveMenu(menu, 1, MF_BYPOSITION));
    EXPECT_TRUE(DeleteMenu(menu, 30, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    // A position past the end and an unknown command both answer -1 and do not fail in any other
    // way.
    EXPECT_EQ(GetMenuItemID(menu, 5), static_cast<UINT>(-1));
    EXPECT_EQ(EnableMenuItem(menu, 99, MF_GRAYED), static_cast<UINT>(-1));
    // The mask says which fields count, so this sets the background brush alone.
    MENUINFO info{sizeof info, MIM_BACKGROUND, 0, 0, GetSysColorBrush(COLOR_BTNFACE), 0, 0};
    EXPECT_TRUE(SetMenuInfo(menu, &info));
    // Starts with a null brush, so the comparison shows that GetMenuInfo filled it in.
    MENUINFO back{sizeof back, MIM_BACKGROUND, 0, 0, nullptr, 0, 0};
    EXPECT_TRUE(GetMenuInfo(menu, &back));
    EXPECT_EQ(back.hbrBack, GetSysColorBrush(COLOR_BTNFACE));
    DestroyMenu(menu);
}

// ---- The menu bar ------------------------------------------------------------------------------

struct Opened {
    // What MenuFrame saw when a pop-up announced itself: the menu, its place on the bar, and the
    // pop-up's window with its visibility at that moment.
    HMENU menu;
    UINT index;
    HWND window;
    bool visible;
};

class MenuFrame : public CFrameWnd {
  public:
    // Links the frame's own entry to the base class map, so that messages without an entry here
    // are looked up in CFrameWnd. The map is built once and shared by all instances.
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CFrameWnd::GetThisMessageMap(),
                                    {ui::OnWmInitMenuPopup(&MenuFrame::OnInitMenuPopup)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    std::vector<Opened> opened;
    // Set by a test before it opens the menu, since the handler reads it at that time.
    bool grayFromSelection = false;

  protected:
    // Runs while the pop-up is being prepared. The window is found by its class name, and its
    // visibility is stored at once because it changes as soon as the handler has returned.
    void OnInitMenuPopup(CMenu* popup, UINT index, BOOL) {
        const HWND window = FindWindow(kPopupMenuClass, nullptr);
        opened.push_back(
            Opened{popup->m_hMenu, index, window, ui::IsWindowVisible(window) != FALSE});
        if (grayFromSelection) {
            // Graying here takes effect before the pop-up is shown.
            popup->EnableMenuItem(32824, MF_GRAYED);
        }
    }
};

class MenuBarTest : public ::testing::Test {
  protected:
    // The resource supplies the menu bar, so the bar's handle can be fetched only after LoadFrame.
    // The spy comes last, which keeps commands from the setup out of its records.
    void SetUp() override {
        frame = new MenuFrame();
        ASSERT_TRUE(frame->LoadFrame(208));
        frame->MoveWindow(100, 100, 640, 420);
        frame->ShowWindow(SW_SHOW);
        d.pumpUntilIdle();
        bar = GetMenu(frame->m_hWnd);
        ASSERT_NE(bar, nullptr);
        commands = d.spy(frame->m_hWnd, {WM_COMMAND});
    }

    // The commands the frame received, each from a menu (lParam 0, code 0).
    std::vector<UINT> received() const {
        // Checks the form of each command while collecting the ids: a control would pass its
        // window in lParam and a notification code in the high word.
        std::vector<UINT> ids;
        for (const auto& r : commands->records()) {
            EXPECT_EQ(r.lParam, 0);
            EXPECT_EQ(HIWORD(r.wParam), 0u);
            ids.push_back(LOWORD(r.wParam));
        }
        return ids;
    }

    test::Desktop d;
    MenuFrame* frame = nullptr;
    HMENU bar = nullptr;
    std::shared_ptr<test::Spy> commands;
};

TEST_F(MenuBarTest, TheBandLiesUnderTheCaptionAndAnswersHtMenu) {
    // The band is relative to the window's corner, hence the window's origin is added wherever a
    // screen point is needed.
    const RECT band = MenuBandRect(frame->m_hWnd);
    EXPECT_EQ(band.bottom - band.top, GetSystemMetrics(SM_CYMENU));
    RECT window{};
    GetWindowRect(frame->m_hWnd, &window);
    const POINT inBand{window.left + band.left + 5, window.top + band.top + 5};
    // WM_NCHITTEST takes screen coordinates. The point lies 5 pixels inside the band on both axes.
    EXPECT_EQ(frame->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(inBand.x, inBand.y)), HTMENU);
    POINT client{0, 0};
    frame->ClientToScreen(&client);
    // The client area begins where the band ends, with no gap and no overlap.
    EXPECT_EQ(client.y, window.top + band.bottom);
}

TEST_F(MenuBarTest, AltFOpensFileAfterItsInitAndXExits) {
    bool popupShownInScript = false;
    // The script is set before the key is pressed, because it runs while the menu is open. When
    // d.key returns, the menu has already closed, as the checks after it show.
    d.onMenu([&](HMENU popup) {
        EXPECT_EQ(popup, GetSubMenu(bar, 0));
        // By now the pop-up is visible, unlike at its init message, where the frame recorded it as
        // hidden.
        popupShownInScript = IsWindowVisible(FindWindow(kPopupMenuClass, nullptr)) != FALSE;
        EXPECT_NE(d.backend().grab(), nullptr);  // the display's input belongs to the menu
        // The mnemonic in "E&xit" chooses the item at once, which closes the menu and sends 57665.
        d.key('X');
    });
    d.key('F', {test::Mod::Alt});
    ASSERT_EQ(frame->opened.size(), 1u);
    EXPECT_EQ(frame->opened[0].menu, GetSubMenu(bar, 0));
    EXPECT_EQ(frame->opened[0].index, 0u);
    EXPECT_NE(frame->opened[0].window, nullptr);  // the pop-up window exists before its init
    EXPECT_FALSE(frame->opened[0].visible);       // and is shown after it
    EXPECT_TRUE(popupShownInScript);
    EXPECT_EQ(received(), std::vector<UINT>{57665});
    // Nothing may be left behind: no pop-up window, no current menu and no grab on the display's
    // input.
    EXPECT_EQ(FindWindow(kPopupMenuClass, nullptr), nullptr);
    EXPECT_EQ(CurrentPopupMenu(), nullptr);
    EXPECT_EQ(d.backend().grab(), nullptr);
}

TEST_F(MenuBarTest, ArrowsAndEnterChooseAndEscapeClosesWithoutACommand) {
    d.onMenu([&](HMENU) {
        // Opening from the keyboard has already highlighted the first item, so one Down reaches
        // the second, 32824.
        d.key(VK_DOWN);
        d.key(VK_RETURN);
    });
    d.key('F', {test::Mod::Alt});
    EXPECT_EQ(received(), std::vector<UINT>{32824});

    // Drops the command from the first half, so that the empty result below belongs to Escape.
    commands->clear();
    d.onMenu([&](HMENU) {
        // Right closes the File pop-up and opens its neighbour without leaving menu mode, all
        // within the same script.
        d.key(VK_RIGHT);  // to "&Edit"
        EXPECT_EQ(CurrentPopupMenu(), GetSubMenu(bar, 1));
        d.key(VK_ESCAPE);
    });
    d.key('F', {test::Mod::Alt});
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(CurrentPopupMenu(), nullptr);
}

TEST_F(MenuBarTest, APressOnTheBandOpensItsPopupAndAClickChoosesAnItem) {
    RECT edit{};
    // The rectangle of a bar item is in screen coordinates, so its centre can be passed to the
    // click directly.
    ASSERT_TRUE(GetMenuItemRect(frame->m_hWnd, bar, 1, &edit));
    d.onMenu([&](HMENU popup) {
        EXPECT_EQ(popup, GetSubMenu(bar, 1));
        const std::vector<test::MenuItemView> items = d.menuItems(popup);
        // Seven of the entries of Edit are commands other than the first, three are separators,
        // and the first is "Edit Photo". The count has to hold before the indices below are used.
        ASSERT_EQ(items.size(), 11u);
        EXPECT_EQ(items[2].text, u"Cu&t");
        EXPECT_TRUE(items[1].separator);
        d.chooseMenuItem(popup, 57635);
    });
    // The press on the band opens the menu and runs the script. The item is therefore chosen
    // before this call returns.
    d.click(POINT{(edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2});
    ASSERT_EQ(frame->opened.size(), 1u);
    EXPECT_EQ(frame->opened[0].index, 1u);
    EXPECT_EQ(received(), std::vector<UINT>{57635});
}

TEST_F(MenuBarTest, AGrayedItemIsChosenNeitherByKeyboardNorByPointer) {
    frame->grayFromSelection = true;
    d.onMenu([&](HMENU popup) {
        // Position 1 is 32824, the item that the frame grays while the pop-up is being prepared.
        EXPECT_TRUE(d.menuItems(popup)[1].grayed);
        d.key('S');  // its mnemonic only highlights it
        d.key(VK_RETURN);
        RECT item{};
        // A pop-up's item is looked up without a window, whereas an item on the bar needs the
        // frame.
        ASSERT_TRUE(GetMenuItemRect(nullptr, popup, 1, &item));
        d.click(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
        EXPECT_EQ(CurrentPopupMenu(), popup);  // still open
        // The script has to close the menu itself, since none of the attempts above did.
        d.key(VK_ESCAPE);
    });
    d.key('F', {test::Mod::Alt});
    EXPECT_TRUE(received().empty());
}

// ---- Pop-ups at a point ------------------------------------------------------------------------

constexpr COLORREF kHot = RGB(255, 0, 0);
// Two clearly different colours, so one pixel from the middle of an item tells whether it was
// drawn as selected.
constexpr COLORREF kCold = RGB(0, 0, 255);

// Owns owner-drawn pop-ups: counts measurements by item data, fills items by state, answers
// the letter C with the third item.
class OwnerWindow : public CWnd {
  public:
    // Routes the four menu messages to the handlers below and leaves the rest to CWnd.
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {
                                        ui::OnWmMeasureItem(&OwnerWindow::OnMeasureItem),
                                        ui::OnWmDrawItem(&OwnerWindow::OnDrawItem),
                                        ui::OnWmMenuChar(&OwnerWindow::OnMenuChar),
                                        ui::OnWmInitMenuPopup(&OwnerWindow::OnInitMenuPopup),
                                    }};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // The key is the item data given to AppendMenu, not the command id. The count shows whether an
    // item was measured again.
    std::map<UINT_PTR, int> measured;
    std::vector<std::pair<UINT, UINT>> menuChars;  // character, flags
    bool layered = false;

  protected:
    // Gives all items the same size, 120 by 20, which the tests then find again in the item
    // rectangles.
    void OnMeasureItem(int, LPMEASUREITEMSTRUCT item) {
        ++measured[item->itemData];
        item->itemWidth = 120;
        item->itemHeight = 20;
    }
    // The state flag chooses the colour. The brush is made for this one call and is deleted after
    // the fill.
    void OnDrawItem(int, LPDRAWITEMSTRUCT item) {
        HBRUSH brush = CreateSolidBrush((item->itemState & ODS_SELECTED) != 0 ? kHot : kCold);
        FillRect(item->hDC, &item->rcItem, brush);
        DeleteObject(brush);
    }
    // Called for a character that matches no mnemonic. The answer carries an item position in its
    // low word and the action in its high word, and 0 means no match. The call is logged first, so
    // unanswered characters are seen too.
    LRESULT OnMenuChar(UINT character, UINT flags, CMenu*) {
        menuChars.emplace_back(character, flags);
        if (character == 'c' || character == 'C') {
            return MAKELRESULT(2, MNC_EXECUTE);  // the third item of a pop-up
        }
        return character == 'b' ? MAKELRESULT(0, MNC_EXECUTE) : 0;  // the bar's first item
    }
    void OnInitMenuPopup(CMenu*, UINT, BOOL) {
        if (layered) {
            const HWND popup = FindWindow(kPopupMenuClass, nullptr);
            // The style must be on the window before SetLayeredWindowAttributes is called, which
            // works on layered windows only. The old style bits are kept.
            SetWindowLongPtr(popup, GWL_EXSTYLE,
                             GetWindowLongPtr(popup, GWL_EXSTYLE) | WS_EX_LAYERED);
            SetLayeredWindowAttributes(popup, 0, 227, LWA_ALPHA);
        }
    }
};

POINT centre(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class PopupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{50, 50, 350, 250}));
        // WM_NULL is watched as well, so that a test can see that it comes after the command.
        commands = d.spy(owner.m_hWnd, {WM_COMMAND, WM_NULL});
    }

    // The tray's pattern: the owner comes to the front, the menu is tracked, WM_NULL follows.
    void track(HMENU menu, POINT at) {
        SetForegroundWindow(owner.m_hWnd);
        // Without TPM_RETURNCMD the chosen command goes to the owner as a message. The pump below
        // delivers it, followed by WM_NULL, before the test looks at the records.
        TrackPopupMenu(menu, TPM_NOANIMATION, at.x, at.y, 0, owner.m_hWnd, nullptr);
        PostMessage(owner.m_hWnd, WM_NULL, 0, 0);
        d.pumpUntilIdle();
    }

    std::vector<UINT> received() const {
        std::vector<UINT> ids;
        for (const auto& r : commands->records()) {
            // Leaves out the WM_NULL that track sends each time, so an empty result means that no
            // command was chosen.
            if (r.message == WM_COMMAND) {
                ids.push_back(LOWORD(r.wParam));
            }
        }
        return ids;
    }

    test::Desktop d;
    OwnerWindow owner;
    std::shared_ptr<test::Spy> commands;
};

TEST_F(PopupTest, OwnerDrawnItemsAreMeasuredOnceAndDrawnSelectedUnderThePointer) {
    HMENU menu = CreatePopupMenu();
    for (UINT i = 0; i < 3; ++i) {
        // For an owner-drawn item the text argument carries the item data. The ids are 101 to 103
        // and the data 1 to 3, so the two cannot be mistaken for each other.
        AppendMenu(menu, MF_OWNERDRAW, 101 + i, reinterpret_cast<LPCWSTR>(UINT_PTR{1} + i));
    }
    d.onMenu([&](HMENU popup) {
        RECT item[3];
        for (UINT i = 0; i < 3; ++i) {
            ASSERT_TRUE(GetMenuItemRect(nullptr, popup, i, &item[i]));
            EXPECT_EQ(item[i].right - item[i].left, 120);
            EXPECT_EQ(item[i].bottom - item[i].top, 20);
        }
        // Pointing at an item selects it. The second move must then turn item 1 back to the cold
        // colour while item 2 becomes hot.
        d.moveTo(centre(item[1]));
        test::Image screen = d.snapshotScreen();
        EXPECT_EQ(screen.pixel(centre(item[0]).x, centre(item[0]).y), kCold);
        EXPECT_EQ(screen.pixel(centre(item[1]).x, centre(item[1]).y), kHot);
        d.moveTo(centre(item[2]));
        screen = d.snapshotScreen();
        EXPECT_EQ(screen.pixel(centre(item[1]).x, centre(item[1]).y), kCold);
        EXPECT_EQ(screen.pixel(centre(item[2]).x, centre(item[2]).y), kHot);
        d.chooseMenuItem(popup, 102);
    });
    track(menu, POINT{700, 300});
    EXPECT_EQ(received(), std::vector<UINT>{102});
    EXPECT_EQ(commands->records().back().message, WM_NULL);

    // Again: the items keep their sizes; WM_MENUCHAR's answer chooses the third.
    commands->clear();
    // These items have no text and so no mnemonic. The letter goes to the owner, whose answer
    // names position 2, command 103.
    d.onMenu([&](HMENU) { d.key('C'); });
    track(menu, POINT{700, 300});
    EXPECT_EQ(received(), std::vector<UINT>{103});
    ASSERT_EQ(owner.menuChars.size(), 1u);
    // MF_POPUP tells the owner that the character was typed in a pop-up and not on the bar.
    EXPECT_EQ(owner.menuChars[0].second, MF_POPUP);
    // Both trackings together asked once per item, so the sizes are kept with the menu.
    EXPECT_EQ(owner.measured, (std::map<UINT_PTR, int>{{1, 1}, {2, 1}, {3, 1}}));

    // A press outside the menu closes it without a command.
    commands->clear();
    // The menu opens at (700, 300) and is far smaller than the distance to this point.
    d.onMenu([&](HMENU) { d.click(POINT{1000, 700}); });
    track(menu, POINT{700, 300});
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(FindWindow(kPopupMenuClass, nullptr), nullptr);
    EXPECT_EQ(d.backend().grab(), nullptr);
    DestroyMenu(menu);
}

TEST_F(PopupTest, AnOwnerDrawnMenuBarIsDrawnByItsOwnerAndOpensThroughWmMenuChar) {
    HMENU bar = CreateMenu();
    HMENU popup = CreatePopupMenu();
    AppendMenu(popup, MF_STRING, 9, u"Nine");
    // With MF_POPUP the id argument is the submenu's handle, and with MF_OWNERDRAW the text
    // argument is item data, here 77.
    AppendMenu(bar, MF_POPUP | MF_OWNERDRAW, reinterpret_cast<UINT_PTR>(popup),
               reinterpret_cast<LPCWSTR>(UINT_PTR{77}));
    ASSERT_TRUE(SetMenu(owner.m_hWnd, bar));
    // Alt with a letter goes to the active window, so the owner has to be active before the key is
    // sent.
    owner.SetActiveWindow();
    d.pumpUntilIdle();
    RECT item{};
    ASSERT_TRUE(GetMenuItemRect(owner.m_hWnd, bar, 0, &item));
    EXPECT_EQ(item.right - item.left, 120);
    EXPECT_EQ(d.snapshotScreen().pixel(centre(item).x, centre(item).y), kCold);
    d.onMenu([&](HMENU open) {
        EXPECT_EQ(open, popup);
        // While its pop-up is open the bar item is drawn as selected. After the menu has closed it
        // must be cold again, which is checked further down.
        EXPECT_EQ(d.snapshotScreen().pixel(centre(item).x, centre(item).y), kHot);
        d.key(VK_ESCAPE);
    });
    // The bar item has no text to match, so the owner is asked and its answer opens position 0.
    d.key('B', {test::Mod::Alt});
    ASSERT_EQ(owner.menuChars.size(), 1u);
    EXPECT_EQ(owner.menuChars[0], (std::pair<UINT, UINT>{'b', 0}));  // a bar's, not a pop-up's
    EXPECT_EQ(owner.measured, (std::map<UINT_PTR, int>{{77, 1}}));
    EXPECT_EQ(d.snapshotScreen().pixel(centre(item).x, centre(item).y), kCold);
    // Destroying the window also destroys its menu with the submenus, so there is no DestroyMenu
    // call in this test.
    owner.DestroyWindow();
    EXPECT_FALSE(IsMenu(bar));  // the window's menu went with it
    EXPECT_FALSE(IsMenu(popup));
}

// A menu object whose owner-drawn items it measures and draws itself (through the owner's
// default handling).
class SelfDrawnMenu : public CMenu {
  public:
    void MeasureItem(LPMEASUREITEMSTRUCT item) override {
        ++measured;
        item->itemWidth = 90;
        item->itemHeight = 18;
    }
    void DrawItem(LPDRAWITEMSTRUCT item) override {
        // For a menu item, hwndItem holds the handle of the menu, not of a window. Calls that name
        // another menu are not counted.
        drawn += item->hwndItem == reinterpret_cast<HWND>(m_hMenu) ? 1 : 0;
        HBRUSH brush = CreateSolidBrush(kHot);
        FillRect(item->hDC, &item->rcItem, brush);
        DeleteObject(brush);
    }
    int measured = 0;
    int drawn = 0;
};

TEST(PopupMenu, AMenuObjectMeasuresAndDrawsItsItemsForAnOwnerWithoutHandlers) {
    test::Desktop d;
    CWnd owner;
    ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{50, 50, 350, 250}));
    SelfDrawnMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    // The owner has no handlers for drawing, so the 90 by 18 size and the hot colour below can
    // come from the menu object alone.
    menu.AppendMenu(MF_OWNERDRAW, 7, reinterpret_cast<LPCWSTR>(UINT_PTR{42}));
    d.onMenu([&](HMENU popup) {
        RECT item{};
        ASSERT_TRUE(GetMenuItemRect(nullptr, popup, 0, &item));
        EXPECT_EQ(item.right - item.left, 90);
        EXPECT_EQ(d.snapshotScreen().pixel(centre(item).x, centre(item).y), kHot);
        d.key(VK_ESCAPE);
    });
    SetForegroundWindow(owner.m_hWnd);
    // Returns true although Escape ends the menu without a choice.
    EXPECT_TRUE(menu.TrackPopupMenu(TPM_NOANIMATION, 600, 300, &owner));
    EXPECT_EQ(menu.measured, 1);
    // The number of paints is left open, as an item may be drawn again, for instance when its
    // highlight changes. The measuring has to happen exactly once.
    EXPECT_GE(menu.drawn, 1);
}

TEST_F(PopupTest, APopupMadeLayeredByItsOwnerShowsWhiteAsTheAlphaOverABlackScreen) {
    // Must be set before tracking, because the owner makes the pop-up layered in its init handler.
    owner.layered = true;
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 1, u"One");
    AppendMenu(menu, MF_STRING, 2, u"Two");
    d.onMenu([&](HMENU popup) {
        RECT item{};
        // White at alpha 227 over black gives 255 * 227 / 255 = 227 in each channel.
        ASSERT_TRUE(GetMenuItemRect(nullptr, popup, 1, &item));
        // The right end of an item holds no text: the menu's white, blended with black.
        EXPECT_EQ(d.snapshotScreen().pixel(item.right - 3, item.top + 2), RGB(227, 227, 227));
        d.key(VK_ESCAPE);
    });
    track(menu, POINT{800, 500});
    EXPECT_TRUE(received().empty());
    DestroyMenu(menu);
}

TEST_F(PopupTest, ReturnCmdAnswersTheCommandInsteadOfPostingIt) {
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 5, u"&Five");
    AppendMenu(menu, MF_STRING, 6, u"&Six");
    d.onMenu([&](HMENU) { d.key('S'); });
    SetForegroundWindow(owner.m_hWnd);
    // With TPM_RETURNCMD the call itself returns the chosen id: S is the mnemonic of "&Six",
    // command 6.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 700, 300, 0, owner.m_hWnd, nullptr), 6);
    // Gives a posted command the chance to arrive, so the empty record really means that none was
    // sent.
    d.pumpUntilIdle();
    EXPECT_TRUE(received().empty());
    DestroyMenu(menu);
}

}  // namespace
