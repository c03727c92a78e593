// Owner-drawn menus: the menu bars as they load (items, aligned shortcut texts, nesting),
// mnemonic keys, changing texts, and the context menus each right click brings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/menu/menu.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/menus/context_menus.h"
#include "ui/menus/my_menu.h"
#include "ui/tree/c_album_tree.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// An expected item: its command id (0 a separator) and its text without the label's padding.
struct Item {
    UINT id;
    std::u16string text;
};
// One title of a menu bar with the items expected below it. expectMenu() compares by index, so the
// order in a table is the order the menu has to show.
struct Popup {
    std::u16string title;
    std::vector<Item> items;
};

// Stands above the two tables because they copy it while they are built, and namespace-scope
// objects of one file are initialised in the order of their definitions. itemsOf() turns a
// separator's record into these same values.
const Item kSep{0, u""};

// The text of a record with the padding between label and tab taken out.
std::u16string unpadded(const std::u16string& text) {
    // A text without a tab is returned as it is, trailing spaces included. With one, only the
    // spaces just before the tab go: "E&xit   \tCtrl+W" becomes "E&xit\tCtrl+W".
    const std::size_t tab = text.find(u'\t');
    if (tab == std::u16string::npos) {
        return text;
    }
    std::u16string label = text.substr(0, tab);
    while (!label.empty() && label.back() == u' ') {
        label.pop_back();
    }
    return label + text.substr(tab);
}

// Reduces a popup's records to what the tables can state. A separator is recognised by its flag
// and gets id 0 and no text, whatever its record holds, so it compares equal to kSep.
std::vector<Item> itemsOf(const MyMenu& popup) {
    std::vector<Item> items;
    for (const auto& record : popup.items()) {
        const bool separator = (record->flags & MF_SEPARATOR) != 0;
        items.push_back({separator ? 0u : static_cast<UINT>(record->id),
                         separator ? u"" : unpadded(record->text)});
    }
    return items;
}

// The size check has to be fatal, since the loop indexes both vectors up to the expected size.
// ASSERT_EQ leaves only this helper, so expectMenu() still goes on to the next popup. The title is
// narrowed character by character for the message, which suits the plain ASCII titles of the
// tables.
void expectItems(const std::vector<Item>& actual, const std::vector<Item>& expected,
                 const std::u16string& where) {
    ASSERT_EQ(actual.size(), expected.size()) << std::string(where.begin(), where.end());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].id, expected[i].id) << "item " << i;
        EXPECT_EQ(actual[i].text, expected[i].text) << "item " << i;
    }
}

// Submenus are kept in a list of their own, holding popups only. On a bar each title is a popup,
// so index i means the same title in items() and submenus(); the two size checks establish that
// before the loop relies on it.
void expectMenu(const MyMenu& menu, const std::vector<Popup>& popups) {
    ASSERT_EQ(menu.submenus().size(), popups.size());
    ASSERT_EQ(menu.items().size(), popups.size());
    for (std::size_t i = 0; i < popups.size(); ++i) {
        EXPECT_EQ(menu.items()[i]->text, popups[i].title);
        EXPECT_NE(menu.items()[i]->flags & MF_POPUP, 0u);
        expectItems(itemsOf(*menu.submenus()[i]), popups[i].items, popups[i].title);
    }
}

// Texts are written without the padding that lines up the shortcuts. Positions matter beyond this
// table: counted from 0 with the separators, the File popup has its first "&Export" at 8 and
// "E&xit" at 14, and the tests below use those numbers.
const std::vector<Popup> kNormalBar = {
    {u"&File",
     {{32771, u"&New Album\tCtrl+N"},
      {32824, u"New Album from &Selection\tCtrl+Shift+N"},
      {32926, u"New &Group Album"},
      {32927, u"New Group Album from Selection"},
      kSep,
      {32772, u"Import &Photos"},
      {33970, u"Find Moved &Originals..."},
      kSep,
      {32775, u"&Export/Save Photos\tCtrl+E"},
      {32840, u"&Export/Save Album"},
      kSep,
      {32933, u"Go to My Account"},
      {32950, u"Go to Upgrade Options"},
      kSep,
      {57665, u"E&xit\tCtrl+W"}}},
    {u"&Edit",
     {{32849, u"Edit Photo"},
      kSep,
      {57635, u"Cu&t\tCtrl+X"},
      {57634, u"&Copy\tCtrl+C"},
      {57637, u"&Paste\tCtrl+V"},
      kSep,
      {32820, u"Re&name\tF2"},
      kSep,
      {32781, u"&Select All\tCtrl+A"},
      {32782, u"Cle&ar Selection\tCtrl+D"},
      kSep,
      {32783, u"&Delete\tDel"}}},
    {u"&View",
     {{32789, u"Zoom &In\tCtrl++"},
      {32790, u"Zoom &Out\tCtrl+-"},
      kSep,
      {32787, u"&Slideshow\tCtrl+1"},
      {32785, u"&Thumbnails\tCtrl+2"},
      {32786, u"&Images\tCtrl+3"},
      {32848, u"&Comments\tCtrl+4"},
      {32935, u"&Album Properties\tCtrl+5"},
      {32936, u"&Image Properties\tCtrl+6"},
      kSep,
      {32847, u"&Show Comment Badges"},
      {32825, u"&Show Captions"}}},
    {u"&Photo",
     {{32792, u"Rotate 90 &Left"},
      {32793, u"Rotate 90 &Right"},
      kSep,
      {32794, u"&Move to Album..."},
      {32795, u"&Copy to Album..."},
      kSep,
      {32809, u"Set as Web &Album Cover"},
      {32796, u"Set as Desktop\tCtrl+K"}}},
    {u"&Share",
     {{32813, u"&Share Album..."},
      kSep,
      {32826, u"Go to &Web Albums\tCtrl+L"},
      {32808, u"&Copy Web Address"},
      kSep,
      {32810, u"Address Book"}}},
    {u"&Tools",
     {{32888, u"Order Prints: Add to Cart"},
      {32889, u"Order Prints: Checkout"},
      kSep,
      {32923, u"Sort Album by Date"},
      kSep,
      {32881, u"&Go to Next New Comment\tCtrl+G"},
      kSep,
      {32799, u"&Options...\tCtrl+,"}}},
    {u"&Help",
     {{32800, u"&Help...\tF1"},
      {32821, u"Send &Feedback..."},
      {32937, u"Show Tips"},
      {32838, u"Show Log"},
      kSep,
      {32807, u"&About Photos"}}},
};

// A title found on both bars need not have the same items: Help lacks "Show Tips" here, and Edit
// is left with the two selection commands. A change to one table therefore does not carry over to
// the other.
const std::vector<Popup> kImportBar = {
    {u"&File", {{32878, u"Back to Albums"}, kSep, {57665, u"E&xit\tCtrl+W"}}},
    {u"&Edit", {{32781, u"&Select All\tCtrl+A"}, {32782, u"Cle&ar Selection\tCtrl+D"}}},
    {u"&View", {{32789, u"Zoom &In\tCtrl++"}, {32790, u"Zoom &Out\tCtrl+-"}}},
    {u"&Help",
     {{32800, u"&Help...\tF1"},
      {32821, u"Send &Feedback..."},
      {32838, u"Show Log"},
      kSep,
      {32807, u"&About Photos"}}},
};

// Widths in the menu font, measured apart from the menus.
class MenuFontMeasure {
  public:
    // Takes the screen's device context and selects a font made from the stock menu description.
    // The font selected before is kept for the destructor.
    MenuFontMeasure() : m_dc(GetDC(nullptr)) {
        const LOGFONTW logFont = StockMenuLogFont();
        m_font = CreateFontIndirect(&logFont);
        m_old = SelectObject(m_dc, m_font);
    }
    // The order matters: a font must not be deleted while it is selected into a device context, so
    // the old one goes back first, and the context is released last.
    ~MenuFontMeasure() {
        SelectObject(m_dc, m_old);
        DeleteObject(m_font);
        ReleaseDC(nullptr, m_dc);
    }
    int width(const std::u16string& text) const { return GetTextExtent(m_dc, text).cx; }

  private:
    HDC m_dc;
    HFONT m_font;
    HGDIOBJ m_old;
};

class MainFrameMenusTest : public photos_ui_test::MainWindowFixture {
  protected:
    // Startup is finished before a test body runs, so the bodies can go straight to the frame's
    // menus.
    MainFrameMenusTest() { finishStartup(); }

    // The frame hands out its bars as CMenu; the cast reaches the records and submenus the tests
    // read. The result refers to the frame's own menu, so an item a test ticks or appends changes
    // the bar the window uses.
    MyMenu& bar(bool import) {
        CMenu* menu = import ? frame().importMenu() : frame().normalMenu();
        auto* owned = dynamic_cast<MyMenu*>(menu);
        EXPECT_NE(owned, nullptr);
        return *owned;
    }
};

TEST_F(MainFrameMenusTest, MenuBarsLoadEveryPopupWithItsItemsAndIds) {
    expectMenu(bar(false), kNormalBar);
    expectMenu(bar(true), kImportBar);
    // The bar is set and its titles are owner-drawn popups.
    EXPECT_EQ(GetMenu(frameHwnd()), bar(false).GetSafeHmenu());
    // The structure's size and the mask must be set before the call. The mask asks for the type
    // bits alone, and TRUE makes the 0 a position, not a command id.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfo(bar(false).GetSafeHmenu(), 0, TRUE, &info));
    EXPECT_NE(info.fType & MFT_OWNERDRAW, 0u);
}

// Labels are padded with whole spaces, so the tabs cannot line up to the pixel. The first pass
// finds the widest bare label plus one space; the second requires each padded label to reach that
// width and exceed it by less than a space. With a space of 4 and a widest of 100, a bare label of
// 90 needs three spaces and ends at 102, inside 100 to 103.
TEST_F(MainFrameMenusTest, ShortcutTextsLineUpInEveryPopup) {
    const MenuFontMeasure measure;
    const int space = measure.width(u" ");
    for (bool import : {false, true}) {
        for (const auto& popup : bar(import).submenus()) {
            int widest = 0;
            for (const auto& record : popup->items()) {
                const std::u16string text = unpadded(record->text);
                // Without a tab, find() gives npos and substr() takes the whole text, so items
                // that have no shortcut count towards the widest label too.
                widest = std::max(widest, measure.width(text.substr(0, text.find(u'\t')) + u" "));
            }
            for (const auto& record : popup->items()) {
                const std::size_t tab = record->text.find(u'\t');
                if (tab == std::u16string::npos) {
                    continue;  // items without a shortcut keep their text, checked above
                }
                const int label = measure.width(record->text.substr(0, tab));
                EXPECT_GE(label, widest) << std::string(record->text.begin(), record->text.end());
                EXPECT_LT(label, widest + space)
                    << std::string(record->text.begin(), record->text.end());
            }
        }
    }
}

TEST_F(MainFrameMenusTest, MnemonicsAnswerTheFirstItemWithThatLetter) {
    MyMenu& file = *bar(false).submenus()[0];
    const HMENU fileHandle = file.GetSafeHmenu();
    // Sends what the system sends for a key pressed in an open menu: the character in the low
    // word, the menu's flag in the high word, the menu handle in lParam. In the answer the high
    // word 2 means "execute" and the low word is the item's position, so 14 + 0x20000 runs item
    // 14; 0 means no item was found.
    auto menuChar = [&](char16_t key) {
        return frame().SendMessage(WM_MENUCHAR, MAKEWPARAM(key, MF_POPUP),
                                   reinterpret_cast<LPARAM>(fileHandle));
    };
    EXPECT_EQ(menuChar(u'x'), 14 + 0x20000);  // "E&xit", either case
    EXPECT_EQ(menuChar(u'X'), 14 + 0x20000);
    EXPECT_EQ(menuChar(u'e'), 8 + 0x20000);  // the first of two "&Export..." items
    EXPECT_EQ(menuChar(u'q'), 0);
    // A menu that is not owner-drawn is left to the platform.
    HMENU plain = CreatePopupMenu();
    // The text has the same mnemonic that was answered in the File popup, so the 0 below can only
    // come from the menu's kind, not from a missing letter.
    AppendMenu(plain, MF_STRING, 1, u"E&xit");
    EXPECT_EQ(frame().SendMessage(WM_MENUCHAR, MAKEWPARAM(u'x', MF_POPUP),
                                  reinterpret_cast<LPARAM>(plain)),
              0);
    DestroyMenu(plain);

    // Items added behind the menu's back are found after it re-reads its items.
    file.AppendMenu(MF_STRING, 40000, u"&Quit");
    // The loaded items take positions 0 to 14, so the new one is at 15 and the count becomes 16.
    // The same key gave 0 above. The record and the owner-draw flag are looked at only after this
    // message has been handled.
    EXPECT_EQ(menuChar(u'q'), 15 + 0x20000);
    EXPECT_EQ(file.items().size(), 16u);
    EXPECT_EQ(file.items()[15]->text, u"&Quit");
    EXPECT_NE(GetMenuState(fileHandle, 15, MF_BYPOSITION) & MF_OWNERDRAW, 0u);
}

TEST_F(MainFrameMenusTest, OpeningTheFileMenuByKeyShowsItsOwnerDrawnItems) {
    std::vector<test::MenuItemView> seen;
    // Neither -1 nor the empty list can pass the checks below, so a handler that never ran makes
    // the test fail.
    LRESULT exitAnswer = -1;
    // Set before the key is pressed, because the handler runs while the popup is open. It only
    // collects; the checks wait until the menu is closed.
    desktop.onMenu([&](HMENU popup) {
        seen = desktop.menuItems(popup);
        exitAnswer = frame().SendMessage(WM_MENUCHAR, MAKEWPARAM(u'x', MF_POPUP),
                                         reinterpret_cast<LPARAM>(popup));
        // Ends the menu's modal loop, so that the key press can return to the test.
        EndMenu();
    });
    frame().SetActiveWindow();
    desktop.key('F', {test::Mod::Alt});
    ASSERT_EQ(seen.size(), 15u);
    EXPECT_EQ(seen[0].id, 32771u);
    EXPECT_TRUE(seen[4].separator);
    EXPECT_EQ(seen[14].id, 57665u);
    EXPECT_EQ(exitAnswer, 14 + 0x20000);
}

// Writes the edges as a JSON array in the order left, top, right, bottom, for example [0, 20, 150,
// 42].
std::string rectJson(const RECT& r) {
    std::ostringstream out;
    out << "[" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "]";
    return out.str();
}

// The open File pop-up (a ticked item, the pointer on "E&xit") and the bar's titles match the
// oracle's drawing outside the texts.
TEST_F(MainFrameMenusTest, OpenFileMenuMatchesTheOraclesDrawing) {
    // Both are positions with separators counted: four items and a separator come before 5, and 14
    // is the last of the 15. They drive the real menu and also set the "checked" and "selected"
    // flags in the case file, so the two sides describe the same state.
    constexpr int kTicked = 5;  // "Import &Photos"
    constexpr int kExit = 14;
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();
    MyMenu& normal = bar(false);
    MyMenu& file = *normal.submenus()[0];
    file.CheckMenuItem(kTicked, MF_BYPOSITION | MF_CHECKED);
    vl_test_process::TempDir dir;
    // Taken before the popup opens, as it has to show what lies behind it. The tick is set earlier
    // as well, so that the popup is drawn with it.
    const std::string background = dir.file("background.png");
    ASSERT_TRUE(desktop.snapshotScreen().savePng(background));

    const std::string ours = dir.file("ours.png");
    std::ostringstream items;
    std::ostringstream titles;
    std::ostringstream masks;
    bool opened = false;
    // Item rectangles and the picture are taken inside the handler, while the popup is on screen.
    // The texts are masked out rather than compared, so their areas are worked out here too.
    desktop.onMenu([&](HMENU popup) {
        opened = popup == file.GetSafeHmenu();
        RECT exit{};
        ASSERT_TRUE(GetMenuItemRect(frameHwnd(), popup, kExit, &exit));
        // Moving to the middle of the item highlights it; this has to come before the snapshot for
        // the picture to show it selected.
        desktop.moveTo(POINT{(exit.left + exit.right) / 2, (exit.top + exit.bottom) / 2});
        EXPECT_TRUE(desktop.snapshotScreen().savePng(ours));
        HDC dc = GetDC(nullptr);
        // Text widths depend on the selected font, so the frame's own menu font is used for the
        // masks and the former one is put back before the context is released.
        const HGDIOBJ old = SelectObject(dc, frame().menuFont().GetSafeHandle());
        const char* comma = "";
        const char* maskComma = "";
        for (std::size_t i = 0; i < file.items().size(); ++i) {
            RECT r{};
            GetMenuItemRect(frameHwnd(), popup, static_cast<UINT>(i), &r);
            const MyMenuData& record = *file.items()[i];
            const bool separator = (record.flags & MF_SEPARATOR) != 0;
            items << comma << "{\"rect\": " << rectJson(r)
                  << ", \"separator\": " << (separator ? "true" : "false")
                  << ", \"selected\": " << (i == kExit ? "true" : "false")
                  << ", \"checked\": " << (i == kTicked ? "true" : "false") << "}";
            comma = ", ";
            if (separator) {
                continue;
            }
            const std::size_t tab = record.text.find(u'\t');
            // The width includes the padding spaces before the tab. The mask begins 8 pixels into
            // the item and runs 3 past the label: for an item at left 0 with a label 60 wide it
            // covers 8 to 71.
            const int label = GetTextExtent(dc, record.text.substr(0, tab)).cx;
            masks << maskComma << rectJson(RECT{r.left + 8, r.top, r.left + 11 + label, r.bottom});
            maskComma = ", ";
            if (tab != std::u16string::npos) {
                // The mask leaves 3 pixels on either side of the shortcut: with a right edge of
                // 200 and a shortcut 40 wide it covers 148 to 194.
                const int shortcut = GetTextExtent(dc, record.text.substr(tab + 1)).cx;
                // Shortcuts end the items' right margin (9) before the item's edge.
                masks << ", "
                      << rectJson(
                             RECT{r.right - 9 - shortcut - 3, r.top, r.right - 9 + 3, r.bottom});
            }
        }
        // The titles form a new JSON list, so the separator starts empty again. The masks go on in
        // the same list, which already has entries from the popup, hence the unconditional comma
        // there.
        comma = "";
        for (UINT i = 0; i < normal.items().size(); ++i) {
            RECT r{};
            GetMenuItemRect(frameHwnd(), normal.GetSafeHmenu(), i, &r);
            --r.bottom;  // the frame draws its band's bottom line over the titles' last row
            titles << comma << "{\"rect\": " << rectJson(r)
                   << ", \"selected\": " << (i == 0 ? "true" : "false") << "}";
            comma = ", ";
            // A title is masked from 8 pixels inside its left edge, with that edge taken as at
            // least 6: a title at 0 is masked from 14, one at 50 from 58.
            masks << ", "
                  << rectJson(RECT{std::max<LONG>(r.left, 6) + 8, r.top, r.right, r.bottom});
        }
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        EndMenu();
    });
    desktop.key('F', {test::Mod::Alt});
    ASSERT_TRUE(opened);

    const std::string caseFile = dir.file("case.json");
    const std::string expected = dir.file("expected.png");
    const std::string masked = dir.file("masked.png");
    // The test has written the background and its own picture; the expected and masked pictures
    // are named for the script to write. The stream is a temporary, so the file is flushed and
    // closed at the end of this statement, before the script reads it.
    std::ofstream(caseFile) << "{\"background\": \"" << background << "\", \"ours\": \"" << ours
                            << "\", \"expected\": \"" << expected << "\", \"masked\": \"" << masked
                            << "\", \"alpha\": 227, \"items\": [" << items.str()
                            << "], \"titles\": [" << titles.str() << "], \"masks\": ["
                            << masks.str() << "]}";
    const auto drawn = vl_test_process::run(
        VL_PYTHON,
        {std::string(VL_SOURCE_DIR) + "/tests/oracles/menu_pixels.py", "draw", caseFile});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    // ImageMagick's AE metric counts the pixels that differ by more than the fuzz and prints the
    // number to standard error, which is why err is checked. "null:" discards the difference
    // image.
    const auto compared = vl_test_process::run(
        "/usr/bin/compare", {"-metric", "AE", "-fuzz", "2%", masked, expected, "null:"});
    EXPECT_EQ(compared.err, "0");
    // On a mismatch the pictures and the case file are copied out of the test's directory, for
    // example to menu_pixels_ours.png, to be looked at afterwards. Without overwrite_existing,
    // copies left from an earlier failure would make copy_file throw.
    if (compared.err != "0") {
        for (const std::string& name : {ours, expected, masked, background, caseFile}) {
            std::filesystem::copy_file(
                name,
                std::filesystem::temp_directory_path() /
                    ("menu_pixels_" + std::filesystem::path(name).filename().string()),
                std::filesystem::copy_options::overwrite_existing);
        }
    }
}

TEST_F(MainFrameMenusTest, ItemTextsChangeByTheirOldTextAlsoInsidePopups) {
    MyMenu menu;
    ASSERT_TRUE(menu.LoadMenu(context_menu::kOwnAlbum));
    // The new text comes first, the old one second. The item sits in the loaded menu's first
    // popup, so the search has to go below the top level.
    EXPECT_TRUE(menu.SetItemText(u"Hide Album Properties", u"Show Album Properties"));
    EXPECT_EQ(menu.submenus()[0]->items().back()->text, u"Hide Album Properties");
    // The old text was replaced just above, so there is nothing left to match and the call reports
    // failure.
    EXPECT_FALSE(menu.SetItemText(u"x", u"Show Album Properties"));
    EXPECT_EQ(menu.FindItemByText(u"Show Album Properties"), nullptr);
    EXPECT_FALSE(menu.LoadMenu(context_menu::kOwnAlbum)) << "a loaded menu is not loaded twice";
    MyMenu missing;
    EXPECT_FALSE(missing.LoadMenu(9));
}

}  // namespace

// Templates parsed in the test: nesting closed by runs of end markers.
TEST(MyMenuTemplate, EndMarkersCloseEveryPopupTheyEnd) {
    using res::MenuItemTemplate;
    // A template is a flat list in which a popup's entry is followed by its contents. MF_END marks
    // the last entry of a level, and on a popup it takes effect only once that popup's own
    // contents have ended.
    const WORD popup = MF_POPUP;
    const WORD end = MF_END;
    struct Case {
        const char* what;
        res::MenuTemplate tmpl;
        // Top-level titles, then the nested texts in order per level: "A>x,B" reads popup A
        // holds x and popup B.
        std::vector<std::u16string> top;
        // The texts inside the first top-level popup, then inside the first popup found there, and
        // so on down. Other branches are not compared: what D holds in the second case is not
        // listed.
        std::vector<std::vector<std::u16string>> firstPopupChain;
    };
    // In the first case z ends C, C's marker then ends B, and B's ends A. In the second y ends B
    // and B's marker ends A, so D lands beside A at the top; closing one level too few would put
    // it inside A.
    const Case cases[] = {
        {"three end markers in a row close three levels",
         {{popup, 0, u"A"},
          {0, 1, u"x"},
          {static_cast<WORD>(popup | end), 0, u"B"},
          {0, 2, u"y"},
          {static_cast<WORD>(popup | end), 0, u"C"},
          {end, 3, u"z"}},
         {u"A"},
         {{u"x", u"B"}, {u"y", u"C"}, {u"z"}}},
        {"a popup not last of its level leaves its parent open",
         {{popup, 0, u"A"},
          {0, 1, u"x"},
          {static_cast<WORD>(popup | end), 0, u"B"},
          {end, 2, u"y"},
          {static_cast<WORD>(popup | end), 0, u"D"},
          {end, 4, u"w"}},
         {u"A", u"D"},
         {{u"x", u"B"}, {u"y"}}},
    };
    // This test has no fixture, so it makes its own desktop; declared outside the loop, it
    // outlives each menu built there.
    test::Desktop d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MyMenu menu;
        ASSERT_TRUE(menu.LoadMenuIndirect(c.tmpl));
        std::vector<std::u16string> top;
        for (const auto& record : menu.items()) {
            top.push_back(record->text);
        }
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(GetMenuItemCount(menu.GetSafeHmenu()), static_cast<int>(c.top.size()));
        const MyMenu* level = menu.submenus().front().get();
        for (const auto& texts : c.firstPopupChain) {
            ASSERT_NE(level, nullptr);
            std::vector<std::u16string> got;
            for (const auto& record : level->items()) {
                got.push_back(record->text);
            }
            EXPECT_EQ(got, texts);
            // Goes down into the first popup of this level. If there is none while the case still
            // lists texts, the null stops the test at the check above.
            level = level->submenus().empty() ? nullptr : level->submenus().front().get();
        }
    }
}
