// Text that fits and the faces the program names: every pop-up menu item's text inside its
// item, the empty-album picture's whole sentence, the labelled button pictures set in the
// windows' own face, every face the resources name drawn proportionally, and the right-hand
// panes' header titles, the closed album's address text and the share summary's titles inside
// the boxes the layout gives them.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/text.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/blit.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/res/dialog_template.h"
#include "platform/ui/res/resource_module.h"
#include "ui/frame/c_main_frame.h"
#include "ui/menus/my_menu.h"

using namespace ui;

namespace {

namespace fs = std::filesystem;

const fs::path kResources = fs::path(VL_SOURCE_DIR) / "app/photos/res";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every line of the resource files that matches `pattern`, as its first capture group.
std::vector<std::string> resourceLines(const std::regex& pattern) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(kResources)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 7 || name.substr(name.size() - 7) != ".rc.txt") {
            continue;
        }
        std::istringstream lines(readFile(entry.path()));
        std::string line;
        std::smatch match;
        while (std::getline(lines, line)) {
            if (std::regex_search(line, match, pattern)) {
                found.push_back(match[1]);
            }
        }
    }
    return found;
}

// The resource id of a picture file, from the resource files' "bitmap <id> <file>" lines.
UINT bitmapId(const std::string& file) {
    for (const std::string& line : resourceLines(std::regex(R"(^bitmap (\d+ \S+)$)"))) {
        const std::size_t space = line.find(' ');
        if (line.substr(space + 1) == file) {
            return static_cast<UINT>(std::stoul(line.substr(0, space)));
        }
    }
    ADD_FAILURE() << "no bitmap resource " << file;
    return 0;
}

// A 32-bit memory DC of the given size, white, for drawing and reading pixels back.
class Surface {
  public:
    Surface(int width, int height)
        : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(nullptr, width, height)) {
        m_old = SelectObject(dc, bitmap);
        fill(RECT{0, 0, width, height}, RGB(255, 255, 255));
    }
    ~Surface() {
        SelectObject(dc, m_old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    void fill(const RECT& rect, COLORREF colour) {
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(dc, &rect, brush);
        DeleteObject(brush);
    }
    // Copies `picture` to the top-left corner.
    void blit(HBITMAP picture, int width, int height) {
        HDC source = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(source, picture);
        BitBlt(dc, 0, 0, width, height, source, 0, 0, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    COLORREF at(int x, int y) const {
        const gdi::BitmapPixels p = gdi::GetBitmapPixels(bitmap);
        const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
        return RGB(q[2], q[1], q[0]);
    }

    HDC dc;
    HBITMAP bitmap;

  private:
    HGDIOBJ m_old = nullptr;
};

int grey(COLORREF c) {
    return (GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3;
}

// A font as the windows make it: the face at a size in tenths of a point.
HFONT pointFont(std::u16string_view face, LONG tenths, LONG weight = FW_NORMAL) {
    LOGFONTW logFont{};
    logFont.lfHeight = tenths;
    logFont.lfWeight = weight;
    SetFaceName(logFont, face);
    return CreatePointFontIndirect(&logFont);
}

int textWidth(HDC dc, HFONT font, const std::u16string& text) {
    const HGDIOBJ old = SelectObject(dc, font);
    const int width = text.empty() ? 0 : GetTextExtent(dc, text).cx;
    SelectObject(dc, old);
    return width;
}

std::u16string shown(const std::u16string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
        } else if (i + 1 < text.size()) {
            out += text[++i];
        }
    }
    while (!out.empty() && out.back() == u' ') {
        out.pop_back();
    }
    return out;
}

// ---- Pop-up menus --------------------------------------------------------------------------

class PopupMenuText : public photos_ui_test::MainWindowFixture {
  protected:
    // Opens `popup` at the screen's top-left corner, the pointer far away, and checks each
    // item as drawn: its text (label, and shortcut after the tab) in the menu font the menus
    // are drawn in, with the item's left margin, a gap and a right margin, fits the item; and
    // the drawn pixels of the text lie inside the item, not cut short.
    void checkPopup(MyMenu& popup, const std::string& where) {
        desktop.moveTo(POINT{1270, 790});
        bool shown = false;
        desktop.onMenu([&](HMENU handle) {
            shown = true;
            checkItems(popup, handle, where);
            EndMenu();
        });
        popup.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_NOANIMATION, 10, 10, &frame());
        desktop.pumpUntilIdle();
        EXPECT_TRUE(shown) << where;
        for (const auto& sub : popup.submenus()) {
            checkPopup(*sub, where + " > submenu");
        }
    }

    void checkItems(MyMenu& popup, HMENU handle, const std::string& where) {
        const test::Image screen = desktop.snapshotScreen();
        Surface measure(1, 1);
        // The menus' font: Verdana at 8.5 points.
        HFONT font = pointFont(u"Verdana", 85);
        ASSERT_NE(font, nullptr);
        const auto& records = popup.items();
        ASSERT_EQ(static_cast<int>(records.size()), GetMenuItemCount(handle)) << where;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const MyMenuData& record = *records[i];
            if ((record.flags & MF_SEPARATOR) != 0) {
                continue;
            }
            const std::string item = where + " item \"" + ToDisplayUtf8(record.text) + "\"";
            RECT r{};
            ASSERT_TRUE(GetMenuItemRect(nullptr, handle, static_cast<UINT>(i), &r)) << item;
            const std::size_t tab = record.text.find(u'\t');
            const std::u16string label = shown(record.text.substr(0, tab));
            const std::u16string shortcut =
                tab == std::u16string::npos ? u"" : shown(record.text.substr(tab + 1));
            const int labelWidth = textWidth(measure.dc, font, label);
            const int shortcutWidth = textWidth(measure.dc, font, shortcut);
            // Left margin as the items are drawn (9), at least 6 between label and shortcut
            // and 3 before the item's right edge.
            const int needed = 9 + labelWidth + (shortcut.empty() ? 0 : 6 + shortcutWidth) + 3;
            EXPECT_LE(needed, r.right - r.left) << item;

            // The ink of the text: the leftmost and rightmost dark pixel in the item's row.
            int first = -1;
            int last = -1;
            for (int y = r.top; y < r.bottom; ++y) {
                for (int x = r.left; x < r.right; ++x) {
                    if (grey(screen.pixel(x, y)) < 200) {
                        first = first < 0 ? x : std::min(first, x);
                        last = std::max(last, x);
                    }
                }
            }
            ASSERT_GE(first, 0) << item << ": nothing drawn";
            EXPECT_LE(last, r.right - 3) << item << ": text reaches the item's right edge";
            // Glyphs' side bearings take a pixel or two off each end.
            const int span = last - first + 1;
            EXPECT_GE(span, labelWidth + shortcutWidth - 4) << item << ": text cut short";
        }
        DeleteObject(font);
    }
};

TEST_F(PopupMenuText, EveryPopupItemsTextFitsTheItemItIsDrawnIn) {
    finishStartup();  // the frame makes its menu font
    // Every menu resource of the program; each is checked to be listed here.
    const std::vector<UINT> menus = {113, 114, 116, 117, 118, 119, 208, 451, 452,
                                     538, 620, 678, 704, 705, 706, 707, 731};
    std::set<UINT> listed(menus.begin(), menus.end());
    for (const std::string& id : resourceLines(std::regex(R"(^menu (\d+))"))) {
        EXPECT_EQ(listed.count(static_cast<UINT>(std::stoul(id))), 1u) << "menu " << id;
    }
    for (UINT id : menus) {
        MyMenu menu;
        ASSERT_TRUE(menu.LoadMenu(id)) << id;
        for (const auto& popup : menu.submenus()) {
            checkPopup(*popup, "menu " + std::to_string(id));
        }
    }
}

// ---- Pictures ----------------------------------------------------------------------------

// What pango-view (the shaper's own drawing, with the system's fonts) makes of a text: its
// logical width, how many of its glyphs had no font, and the width of its ink.
struct ShaperText {
    int width = -1;
    int unknownGlyphs = -1;
    int inkWidth = -1;
};

ShaperText shaperText(const std::string& utf8, const std::string& font) {
    const fs::path dir = fs::temp_directory_path() / ("photos_text_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string png = (dir / "text.png").string();
    const std::string json = (dir / "text.json").string();
    const std::string command =
        "env -u FONTCONFIG_FILE pango-view -q --dpi=96 --margin=0 "
        "--hinting=slight --antialias=gray --hint-metrics=off "
        "--foreground=#000000 --background=#ffffff '--font=" +
        font + "' '--text=" + utf8 + "' --output=" + png + " --serialize-to=" + json;
    ShaperText text;
    if (std::system(command.c_str()) == 0) {
        const std::string layout = readFile(json);
        auto number = [&](const std::string& key) {
            const std::size_t at = layout.find("\"" + key + "\" : ");
            return at == std::string::npos ? -1 : std::atoi(layout.c_str() + at + key.size() + 5);
        };
        text.unknownGlyphs = number("unknown-glyphs");
        const int units = number("width");
        text.width = units < 0 ? -1 : (units + 512) / 1024;
        if (HBITMAP drawn = gdi::LoadPngBitmapFile(png)) {
            const gdi::BitmapPixels p = gdi::GetBitmapPixels(drawn);
            Surface surface(p.width, p.height);
            surface.blit(drawn, p.width, p.height);
            int first = -1, last = -1;
            for (int y = 0; y < p.height; ++y) {
                for (int x = 0; x < p.width; ++x) {
                    if (surface.at(x, y) != RGB(255, 255, 255)) {
                        first = first < 0 ? x : std::min(first, x);
                        last = std::max(last, x);
                    }
                }
            }
            text.inkWidth = first < 0 ? 0 : last - first + 1;
            DeleteObject(drawn);
        }
    }
    fs::remove_all(dir);
    return text;
}

TEST(EmptyAlbumPicture, ShowsItsWholeSentence) {
    test::Desktop desktop;
    CBitmap picture;
    ASSERT_TRUE(loadResBitmap(364, picture));
    BITMAP info{};
    picture.GetObject(sizeof info, &info);
    ASSERT_EQ(info.bmWidth, 600);
    ASSERT_EQ(info.bmHeight, 66);

    // The sentence set by the shaper in the picture's face fits the picture with room to spare.
    const ShaperText sentence =
        shaperText("Drag Photos or Folders Here to Import", "DejaVu Sans Bold 26px");
    ASSERT_GT(sentence.width, 0) << "pango-view did not run";
    EXPECT_EQ(sentence.unknownGlyphs, 0);
    EXPECT_LE(sentence.width, 600 - 2 * 8);

    // The picture's light-grey words span what the whole sentence spans, clear of both sides.
    Surface surface(600, 66);
    surface.blit(static_cast<HBITMAP>(picture.GetSafeHandle()), 600, 66);
    int first = -1, last = -1;
    for (int y = 0; y < 66; ++y) {
        for (int x = 0; x < 600; ++x) {
            if (surface.at(x, y) != RGB(255, 255, 255)) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    EXPECT_GE(first, 8);
    EXPECT_LE(last, 600 - 8);
    EXPECT_NEAR(last - first + 1, sentence.inkWidth, 1);
}

// A labelled button picture: the resource file, its label, whether the label is centred, and
// the label's colour.
struct LabelledButton {
    std::string file;
    std::u16string label;
    bool centred;
    COLORREF ink;
};

constexpr COLORREF kSlate = RGB(40, 60, 80);
constexpr COLORREF kWhiteInk = RGB(255, 255, 255);

TEST(LabelledButtons, ShowTheirLabelsAsTheWindowsDrawText) {
    test::Desktop desktop;
    const std::vector<LabelledButton> buttons = {
        // The edit pane's buttons.
        {"edit_crop_normal.png", u"Crop", false, kSlate},
        {"edit_auto_color_normal.png", u"Auto Color", false, kSlate},
        {"edit_auto_light_normal.png", u"Auto Lightness", false, kSlate},
        {"edit_auto_contrast_normal.png", u"Auto Contrast", false, kSlate},
        {"edit_red_eye_hover.png", u"Red Eye", false, kSlate},
        {"edit_straighten_pressed.png", u"Straighten", false, kSlate},
        {"edit_sharpen_disabled.png", u"Sharpen", false, RGB(150, 150, 150)},
        {"edit_gray_normal.png", u"Black & White", false, kSlate},
        {"edit_show_manual_normal.png", u"Show Manual", false, kSlate},
        {"edit_hide_manual_normal.png", u"Hide Manual", false, kSlate},
        {"edit_reset_all_normal.png", u"Reset All", false, kSlate},
        {"edit_apply_normal.png", u"Apply", false, kSlate},
        // The blue buttons of the content view.
        {"content_import_normal.png", u"Import", true, kWhiteInk},
        {"content_share_normal.png", u"Share", true, kWhiteInk},
        {"content_slideshow_normal.png", u"Slideshow", true, kWhiteInk},
        {"content_comments_hover.png", u"Comments", true, kWhiteInk},
        {"content_edit_normal.png", u"Edit", true, kWhiteInk},
        {"content_properties_pressed.png", u"Properties", true, kWhiteInk},
        {"content_select_all_normal.png", u"Select all", true, kWhiteInk},
    };
    // The windows' text face: Verdana at 8 points.
    HFONT font = pointFont(u"Verdana", 80);
    ASSERT_NE(font, nullptr);
    for (const LabelledButton& button : buttons) {
        SCOPED_TRACE(button.file);
        CBitmap picture;
        ASSERT_TRUE(loadResBitmap(bitmapId(button.file), picture));
        BITMAP info{};
        picture.GetObject(sizeof info, &info);
        const int width = info.bmWidth;
        const int height = info.bmHeight;
        Surface shownPicture(width, height);
        shownPicture.blit(static_cast<HBITMAP>(picture.GetSafeHandle()), width, height);

        // The label drawn by the layer on the button's fill, where a single vertically
        // centred line goes: left-aligned labels 6 pixels in.
        const COLORREF fillColour = shownPicture.at(width / 2, 1);
        Surface expected(width, height);
        expected.fill(RECT{0, 0, width, height}, fillColour);
        const HGDIOBJ old = SelectObject(expected.dc, font);
        SetBkMode(expected.dc, TRANSPARENT);
        SetTextColor(expected.dc, button.ink);
        RECT box{button.centred ? 0 : 6, 0, width, height};
        DrawText(expected.dc, button.label, &box,
                 DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (button.centred ? DT_CENTER : DT_LEFT));
        SelectObject(expected.dc, old);

        // Inside the button's edge the two are the same pixels.
        int differing = 0;
        int worst = 0;
        for (int y = 2; y < height - 2; ++y) {
            for (int x = 2; x < width - 2; ++x) {
                const COLORREF a = shownPicture.at(x, y);
                const COLORREF b = expected.at(x, y);
                const int d = std::max({std::abs(GetRValue(a) - GetRValue(b)),
                                        std::abs(GetGValue(a) - GetGValue(b)),
                                        std::abs(GetBValue(a) - GetBValue(b))});
                worst = std::max(worst, d);
                differing += d > 2 ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0) << "worst difference " << worst;
    }
    DeleteObject(font);
}

// ---- Faces ---------------------------------------------------------------------------------

TEST(ResourceFaces, EveryFaceTheResourcesNameDrawsProportionally) {
    test::Desktop desktop;
    std::set<std::string> faces = {"Verdana", "Tahoma"};  // the faces the windows' code names
    for (const std::string& face : resourceLines(std::regex(R"re(^\s*font "([^"]+)")re"))) {
        faces.insert(face);
    }
    for (const std::string& face :
         resourceLines(std::regex(R"re(face=\\?"([^"\\]+))re", std::regex::icase))) {
        faces.insert(face);
    }
    EXPECT_GE(faces.size(), 3u);
    Surface measure(1, 1);
    for (const std::string& face : faces) {
        SCOPED_TRACE(face);
        HFONT font = pointFont(FromOsUtf8(face), 80);
        ASSERT_NE(font, nullptr);
        EXPECT_LT(textWidth(measure.dc, font, u"iiii"), textWidth(measure.dc, font, u"WWWW") / 2);
        DeleteObject(font);
    }
}

// ---- Pane headers, address fields and the share summary ------------------------------------

// The size `text` takes when word-wrapped at `width` in `font`.
SIZE wrappedSize(HDC dc, HFONT font, const std::u16string& text, int width) {
    const HGDIOBJ old = SelectObject(dc, font);
    RECT box{0, 0, width, 0};
    DrawText(dc, text, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    return SIZE{box.right - box.left, box.bottom - box.top};
}

// Every title a right-hand pane puts in its header strip, wrapped in the strip's bold face
// inside the strip less its 5-pixel inset, fits the strip: the strip is (4, 9)-(184, 59), and
// while the scroll bar shows its right edge follows the close button left to 176 - 3.
TEST(PaneHeaders, EveryTitleFitsTheStripWithAndWithoutTheScrollBar) {
    test::Desktop desktop;
    Surface measure(1, 1);
    HFONT font = pointFont(u"Verdana", 85, FW_BOLD);
    ASSERT_NE(font, nullptr);
    // The comments pane's titles, then the properties panes' ones.
    const UINT titles[] = {2098, 2099, 2100, 2101, 2112, 2113, 2114, 2115};
    for (const int right : {184, 176 - 3}) {
        const int width = right - 4 - 2 * 5;
        const int height = 59 - 9 - 2 * 5;
        for (UINT id : titles) {
            const std::u16string title = loadResWString(id);
            SCOPED_TRACE(ToDisplayUtf8(title) + " in a strip ending at " + std::to_string(right));
            ASSERT_FALSE(title.empty());
            const SIZE size = wrappedSize(measure.dc, font, title, width);
            EXPECT_LE(size.cx, width);
            EXPECT_LE(size.cy, height);
        }
    }
    DeleteObject(font);
}

// The address fields of a photo in a closed private album: the field is (45, Y+65)-(180, Y+85)
// with a one-pixel border and the edit's one-pixel margins, in the pane's regular face.
TEST(AddressFields, TheClosedAlbumsTextFitsOneLineOfTheField) {
    test::Desktop desktop;
    Surface measure(1, 1);
    HFONT font = pointFont(u"Verdana", 85);
    ASSERT_NE(font, nullptr);
    const int inside = (180 - 45) - 2 * 1 - 2 * 1;
    EXPECT_LE(textWidth(measure.dc, font, u"n/a for private albums"), inside);
    const HGDIOBJ old = SelectObject(measure.dc, font);
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetrics(measure.dc, &metrics));
    SelectObject(measure.dc, old);
    EXPECT_LE(metrics.tmHeight, (85 - 65) - 2 * 1);
    DeleteObject(font);
}

// The share wizard's summary page as its template lays it out: the bold top label holds either
// title on its one line.
TEST(ShareSummary, EitherTitleFitsTheTopLabel) {
    test::Desktop desktop;
    const res::DialogTemplate* page = FindDialogTemplate(AfxGetResourceHandle(), 1174);
    ASSERT_NE(page, nullptr);
    LOGFONTW logFont = res::TemplateLogFont(*page);
    HFONT regular = CreateFontIndirect(&logFont);
    ASSERT_NE(regular, nullptr);
    const SIZE base = gdi::DialogBaseUnits(regular);
    DeleteObject(regular);
    logFont.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirect(&logFont);
    ASSERT_NE(bold, nullptr);
    RECT label{};
    for (const res::DialogItemTemplate& item : page->items) {
        if (item.id == 1177) {
            label = res::DialogUnitsToPixels(
                RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
        }
    }
    ASSERT_GT(label.right - label.left, 0);
    Surface measure(1, 1);
    for (UINT id : {256u, 3070u}) {
        const std::u16string title = loadResWString(id);
        SCOPED_TRACE(ToDisplayUtf8(title));
        ASSERT_FALSE(title.empty());
        const SIZE size = wrappedSize(measure.dc, bold, title, label.right - label.left);
        EXPECT_LE(size.cx, label.right - label.left);
        EXPECT_LE(size.cy, label.bottom - label.top);
    }
    DeleteObject(bold);
}

}  // namespace
