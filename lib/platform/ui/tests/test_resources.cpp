/*
 * Checks resource lookup from three sources: tables compiled into the test program, a folder
 * loaded as a module of its own, and a folder laid over the program for the length of a scope. The
 * UiResources tests install testResources() once as the program's module and then read entries
 * back by id. Pictures are compared with their PNG files through ui_test::oracle, and counts of
 * live objects show what loading and freeing leave behind. The UiRescomp tests stand apart: they
 * run the resource compiler as a child process and look at its exit code, its output and the file
 * it writes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/icon.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/res/dialog_template.h"
#include "platform/ui/res/resource_module.h"
#include "ui_test_support.h"

// Declared by hand here, so the signature has to stay in step with the definition the linker
// finds.
const ui::res::CompiledModule& testResources();

using namespace ui;
using ui_test::TempDir;

namespace {

const std::string kData = std::string(VL_SOURCE_DIR) + "/lib/platform/ui/tests/data/";

class UiResources : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The tests share these tables, so one that
    // overrides them must put them back.
    static void SetUpTestSuite() { res::InstallProgramResources(testResources()); }
};

// Drops the result of LoadString: a missing id comes back as empty text, because a failed load
// clears the string.
std::u16string stringOf(HINSTANCE module, UINT id) {
    std::u16string text;
    LoadString(module, id, text);
    return text;
}

// The two-module lookup a caller builds: the program's resource first, then the other
// module's (which may be null, so the program is searched again).
std::u16string stringWithFallback(HINSTANCE branding, UINT id) {
    std::u16string text;
    if (!LoadString(res::ProgramModule(), id, text)) {
        // If this lookup fails too, the answer is an empty string.
        LoadString(branding, id, text);
    }
    return text;
}

void writeText(const std::string& path, const std::string& text) {
    // Binary mode keeps the \r\n and \n endings exactly as a test wrote them. The temporary stream
    // is closed at the end of the statement, so the file is complete before anything reads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(UiResources, CompiledStringsComeBackAsWritten) {
    EXPECT_EQ(stringOf(nullptr, 182), u"Loading...");
    EXPECT_EQ(stringOf(res::ProgramModule(), 182), u"Loading...");
    EXPECT_EQ(stringOf(nullptr, 184),
              u"If you are connecting through a proxy, please click on the \"Proxy\" button.");
    EXPECT_EQ(stringOf(nullptr, 803),
              u"You must download and install an update to continue.\nClick \"OK\" to start "
              u"downloading.");
    // The pair D83D DE00 is one character beyond the 16-bit range, U+1F600, and has to come back
    // as two code units.
    EXPECT_EQ(stringOf(nullptr, 900), u"Grinning \xD83D\xDE00, caf\u00e9, tab\there, \u00e9");
    // Filled beforehand, so the empty text below can only come from the failed load clearing it.
    std::u16string text = u"stale";
    EXPECT_FALSE(LoadString(nullptr, 999, text));
    EXPECT_EQ(text, u"");
}

TEST_F(UiResources, CompiledBitmapsMatchTheirFiles) {
    TempDir dir;
    const struct {
        UINT id;
        const char* file;
    } bitmaps[] = {
        {300, "header.png"}, {301, "alpha.png"}, {302, "palette.png"}, {303, "grey16.png"}};
    // Sizes and file names are gathered over the loop so that the oracle is asked once for all
    // pictures, in the same order.
    std::string sizes;
    std::string files;
    std::string pairs;
    for (const auto& b : bitmaps) {
        HBITMAP bitmap = LoadBitmap(nullptr, b.id);
        ASSERT_NE(bitmap, nullptr) << b.id;
        BITMAP described{};
        GetObject(bitmap, sizeof described, &described);
        sizes +=
            std::to_string(described.bmWidth) + " " + std::to_string(described.bmHeight) + "\n";
        const std::string raw = dir.file(std::to_string(b.id) + ".raw");
        // The pixels have to be written out before the bitmap is deleted below.
        ui_test::writeRaw(raw, bitmap);
        files += " " + kData + b.file;
        pairs += " " + kData + b.file + " " + raw;
        DeleteObject(bitmap);
    }
    // Drops the newline after the last size, so the text has the form the oracle answers in.
    sizes.pop_back();
    EXPECT_EQ(ui_test::oracle("size" + files), sizes);
    EXPECT_EQ(ui_test::oracle("png" + pairs), "ok");
    // R 200, G 50, B 10 at alpha 128 keeps its straight values.
    HBITMAP alpha = LoadBitmap(nullptr, 301);
    const gdi::BitmapPixels pixels = gdi::GetBitmapPixels(alpha);
    // Bytes 4 to 7 are the second pixel of the data, stored as blue, green, red, alpha. Had the
    // colours been multiplied by alpha, red would be about 200 * 128 / 255 = 100 instead of 200.
    EXPECT_EQ(std::vector<int>(pixels.data + 4, pixels.data + 8),
              (std::vector<int>{10, 50, 200, 128}));
    DeleteObject(alpha);
    EXPECT_EQ(LoadBitmap(nullptr, 209), nullptr);  // an icon id is no bitmap
}

TEST_F(UiResources, IconsAndCursorsAreSharedAndKeepTheirHotSpot) {
    const gdi::LiveObjects before = gdi::CountLiveObjects();
    HICON icon = LoadIcon(nullptr, 209);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIcon(nullptr, 209), icon);
    // DestroyIcon reports success for a shared icon, yet the next load must give the same handle.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(LoadIcon(nullptr, 209), icon);  // shared icons stay
    EXPECT_EQ(gdi::GetIconImage(icon).width, 16);
    HCURSOR cursor = LoadCursor(nullptr, 410);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(gdi::GetIconImage(cursor).cursor);
    EXPECT_EQ(gdi::GetIconImage(cursor).hotspot.x, 3);
    EXPECT_EQ(gdi::GetIconImage(cursor).hotspot.y, 4);
    // The icon and the cursor are still loaded here, so shared images must not raise the count.
    EXPECT_EQ(gdi::CountLiveObjects(), before);
}

TEST_F(UiResources, BrandingFolderAnswersWhatTheProgramLacks) {
    TempDir dir;
    // Mixes good lines with ones the loader has to pass over: a comment, a line without "=", and
    // the id 77777, which is above the 16-bit limit of 65535. One line ends in \r\n, and the \r
    // must not become part of the text.
    writeText(dir.file("branding.txt"),
              "# texts of this build\n182=Branded loading\n253=Sign in\r\n"
              "254=Two\\nlines\nnot a line\n77777=out of range\n");
    // The picture shares the id 253 with a text. Below it is loaded both as a bitmap and as an
    // icon.
    std::filesystem::copy_file(kData + "header.png", dir.file("253.png"));
    HINSTANCE branding = res::LoadResourceFolder(dir.path());
    ASSERT_NE(branding, nullptr);

    EXPECT_EQ(stringWithFallback(branding, 182), u"Loading...");  // the program's wins
    EXPECT_EQ(stringWithFallback(branding, 253), u"Sign in");
    // The file holds a backslash and an "n", which the loader turns into a real line break.
    EXPECT_EQ(stringWithFallback(branding, 254), u"Two\nlines");
    EXPECT_EQ(stringWithFallback(branding, 4242), u"");
    HBITMAP bitmap = LoadBitmap(branding, 253);
    ASSERT_NE(bitmap, nullptr);
    BITMAP described{};
    GetObject(bitmap, sizeof described, &described);
    EXPECT_EQ(std::to_string(described.bmWidth) + " " + std::to_string(described.bmHeight),
              ui_test::oracle("size " + kData + "header.png"));
    DeleteObject(bitmap);
    EXPECT_NE(LoadIcon(branding, 253), nullptr);
    // Counted after the bitmap was deleted but with the folder's icon loaded, so that freeing the
    // module is the only change before the second count.
    const gdi::LiveObjects withIcon = gdi::CountLiveObjects();
    EXPECT_TRUE(res::FreeResourceModule(branding));
    // The handle is no longer known after the first call, so freeing it again answers FALSE.
    EXPECT_FALSE(res::FreeResourceModule(branding));
    EXPECT_EQ(gdi::CountLiveObjects(), withIcon);

    // Without the folder there is no module, and every lookup through it finds nothing.
    HINSTANCE missing = res::LoadResourceFolder(dir.path() / "absent");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(stringWithFallback(missing, 253), u"");
    // A null module means the program itself, which has no picture 253 either, so the lookup still
    // finds nothing.
    EXPECT_EQ(LoadBitmap(missing, 253), nullptr);
    EXPECT_EQ(LoadIcon(missing, 253), nullptr);
    EXPECT_FALSE(res::FreeResourceModule(res::ProgramModule()));
}

TEST_F(UiResources, TestResourcesOverrideTheProgramForTheirLifetime) {
    TempDir dir;
    writeText(dir.file("branding.txt"), "182=Fixture text\n");
    // The file placed under id 300 is alpha.png, while the program has header.png there. The width
    // of 3 below tells which one was loaded.
    std::filesystem::copy_file(kData + "alpha.png", dir.file("300.png"));
    {
        res::ScopedTestResources fixture(dir.path());
        ASSERT_TRUE(fixture.installed());
        EXPECT_EQ(stringOf(nullptr, 182), u"Fixture text");
        // The fixture has no text 183, so this lookup must fall through to the program's own
        // table.
        EXPECT_EQ(stringOf(nullptr, 183), u"Please enter your email address and password");
        HBITMAP bitmap = LoadBitmap(res::ProgramModule(), 300);
        EXPECT_EQ(gdi::GetBitmapPixels(bitmap).width, 3);
        DeleteObject(bitmap);
    }
    // The fixture went out of scope with the block, and the program's text must be back.
    EXPECT_EQ(stringOf(nullptr, 182), u"Loading...");
}

TEST_F(UiResources, LoginTemplateReadsBackWithItsControls) {
    const res::DialogTemplate* dialog = FindDialogTemplate(nullptr, 212);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->cx, 317);
    EXPECT_EQ(dialog->cy, 202);
    EXPECT_EQ(dialog->fontFace, u"MS Shell Dlg");
    EXPECT_EQ(dialog->pointSize, 8);
    // Compared as a whole, so an extra bit such as WS_VISIBLE on the template would fail the test.
    EXPECT_EQ(dialog->style, DS_SETFONT | DS_CONTROL | WS_CHILD);
    struct Expected {
        int id;
        std::u16string className, text;
        short x, y, cx, cy;
    };
    // Listed in template order, because the loop below pairs the items by position and not by id.
    const std::vector<Expected> expected = {
        {1275, u"Static", u"", 0, 0, 317, 111},
        {32833, u"Static", u"", 25, 112, 269, 24},
        {1126, u"Static", u"Email:", 20, 143, 28, 8},
        {1030, u"Edit", u"", 51, 141, 132, 13},
        {1127, u"Static", u"Password:", 13, 161, 35, 8},
        {1036, u"Edit", u"", 51, 159, 132, 14},
        {1047, u"Static", u"Need an account?  Sign up", 196, 144, 100, 8},
        {1046, u"Static", u"Forgot your password? Click here", 195, 162, 115, 8},
        {32834, u"msctls_progress32", u"", 23, 148, 223, 15},
        {IDOK, u"Button", u"OK", 204, 182, 50, 14},
        {1172, u"Button", u"Proxy...", 203, 182, 50, 14},
        {1168, u"Button", u"Remind me later", 229, 182, 80, 14},
        {IDCANCEL, u"Button", u"Cancel", 260, 182, 50, 14},
    };
    // Fatal on purpose: with a differing count the loop would read past the end of the shorter
    // list.
    ASSERT_EQ(dialog->items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const res::DialogItemTemplate& item = dialog->items[i];
        const Expected& e = expected[i];
        EXPECT_EQ(item.id, e.id) << i;
        EXPECT_EQ(item.className, e.className) << e.id;
        EXPECT_EQ(item.text, e.text) << e.id;
        EXPECT_EQ(std::vector<short>({item.x, item.y, item.cx, item.cy}),
                  std::vector<short>({e.x, e.y, e.cx, e.cy}))
            << e.id;
        EXPECT_TRUE(item.style & WS_CHILD) << e.id;
    }
    // Index 5 is the edit 1036, index 12 the Cancel button and index 11 the button 1168, which
    // starts hidden.
    EXPECT_EQ(dialog->items[5].style & ES_PASSWORD, ES_PASSWORD);
    EXPECT_EQ(dialog->items[12].style & WS_VISIBLE, WS_VISIBLE);
    EXPECT_EQ(dialog->items[11].style & WS_VISIBLE, 0u);

    // In pixels: the e-mail edit's top at 141 units is 229 pixels down.
    const SIZE base = res::TemplateBaseUnits(*dialog);
    EXPECT_EQ(base.cx, 6);
    EXPECT_EQ(base.cy, 13);
    const RECT edit = res::DialogUnitsToPixels(RECT{51, 141, 51 + 132, 141 + 13}, base);
    EXPECT_EQ(edit.top, 229);
    EXPECT_EQ(edit.left, 77);
}

TEST_F(UiResources, MenuTemplateKeepsTheItemFormWithEndMarkers) {
    const res::MenuTemplate* menu = FindMenuTemplate(nullptr, 208);
    ASSERT_NE(menu, nullptr);
    // The tree is stored flat, each popup followed by its items, and MF_END marks the last entry
    // of a level. "&File" has no mark because "&Help" follows on the same level, while "&Recent"
    // has one as the last item inside "&File".
    const res::MenuTemplate expected = {
        {MF_POPUP, 0, u"&File"},
        {0, 32771, u"&New Album\tCtrl+N"},
        {0, 0, u""},
        {MF_POPUP | MF_END, 0, u"&Recent"},
        {0, 40001, u"One"},
        {MF_GRAYED | MF_END, 40002, u"Two"},  // closes "Recent" and, with it, "File"
        {MF_POPUP | MF_END, 0, u"&Help"},
        {MF_CHECKED | MF_END, 32800, u"&Help\tF1"},
    };
    ASSERT_EQ(menu->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*menu)[i].option, expected[i].option) << i;
        EXPECT_EQ((*menu)[i].id, expected[i].id) << i;
        EXPECT_EQ((*menu)[i].text, expected[i].text) << i;
    }
}

TEST_F(UiResources, AcceleratorTableHoldsVirtualKeyEntries) {
    const res::AcceleratorTable* table = FindAcceleratorTable(nullptr, 128);
    ASSERT_NE(table, nullptr);
    // Two different plus keys lead to the same command 32789, so a command may occur more than
    // once and both entries have to be kept.
    const std::vector<std::tuple<int, int, int>> expected = {
        {FVIRTKEY | FCONTROL, 'N', 32771},
        {FVIRTKEY | FCONTROL | FSHIFT, 'N', 32824},
        {FVIRTKEY, VK_F2, 32820},
        {FVIRTKEY | FCONTROL, VK_ADD, 32789},
        {FVIRTKEY | FCONTROL, VK_OEM_PLUS, 32789},
        {FVIRTKEY | FCONTROL, VK_BACK, 32940},
    };
    ASSERT_EQ(table->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(
            std::make_tuple(int((*table)[i].fVirt), int((*table)[i].key), int((*table)[i].cmd)),
            expected[i])
            << i;
    }
    // An unknown id answers null, not an empty table.
    EXPECT_EQ(FindAcceleratorTable(nullptr, 129), nullptr);
}

// Runs the compiler on one resource file; answers its exit code and what it printed.
std::pair<int, std::string> compile(const TempDir& dir, const std::string& text) {
    writeText(dir.file("bad.rc.txt"), text);
    // The 2>&1 joins the error stream to the pipe, so messages are captured whichever stream the
    // compiler writes them to.
    const std::string command = std::string(UI_RESCOMP) + " --symbol bad --output " +
                                dir.file("out.cpp") + " " + dir.file("bad.rc.txt") + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char chunk[1024];
    std::size_t n;
    // Reads to the end before pclose waits for the child, which could otherwise block on a full
    // pipe.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, n);
    }
    const int status = ::pclose(pipe);
    // A compiler ended by a signal gives -1, so a crash cannot pass for the expected exit code 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(UiRescomp, BadInputStopsTheBuildWithFileAndLine) {
    TempDir dir;
    const std::string file = dir.file("bad.rc.txt");
    struct Case {
        const char* text;
        std::string message;
    } cases[] = {
        {"strings\n  182 \"Loading...\"\n\n  182 \"Again\"\nend\n",
         file + ":4: duplicate string id 182 (first defined at " + file + ":2)"},
        {"menu 5\n  item 1 \"a\"\nend\nmenu 5\n  item 2 \"b\"\nend\n",
         file + ":4: duplicate menu id 5 (first defined at " + file + ":1)"},
        {"# comment\nstrngs\n", file + ":2: unknown statement \"strngs\""},
        {"strings\n  182 \"open\n", file + ":2: the text has no closing quote"},
        {"dialog 1 0 0 10 10\n  control 5 Static \"\" 0 0 1 1 WS_NOSUCH\nend\n",
         file + ":2: expected a style, found \"WS_NOSUCH\""},
        {"dialog 1 0 0 10 10\n  style WS_CHILD\n", file + ":1: \"dialog\" has no \"end\""},
        {"bitmap 70000 a.png\n", file + ":1: an id 70000 is out of range"},
        {"bitmap 3 bad.rc.txt\n", file + ":1: bitmap 3: " + file + " is not a PNG file"},
        {"menu 1\n  popup \"x\"\n  end\nend\n", file + ":2: a popup needs at least one item"},
        {"accelerators 1\n  \"n\" 5\nend\n",
         file + ":2: a quoted key is one of \"A\"..\"Z\" or \"0\"..\"9\""},
    };
    for (const Case& c : cases) {
        // Removes any output of an earlier run, so the check at the end of the loop speaks for
        // this input alone.
        std::filesystem::remove(dir.file("out.cpp"));
        const auto [code, output] = compile(dir, c.text);
        EXPECT_EQ(code, 1) << c.text;
        // The whole output is compared, so the compiler must stop after one message and print
        // nothing else.
        EXPECT_EQ(output, c.message + "\n") << c.text;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.cpp"))) << c.text;
    }
    // The counterpart with good input: it shows that the output file does appear on success, which
    // gives the checks for its absence their meaning.
    const auto [code, output] = compile(dir, "strings\n  1 \"fine\"\nend\n");
    EXPECT_EQ(code, 0) << output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.cpp")));
}

}  // namespace

namespace {

TEST(UiRescomp, EveryControlStyleOfTheInterfacesTemplatesHasItsName) {
    // The list and tree, trackbar, up-down and combo styles the dialogs and panes use.
    std::istringstream names(
        "CBS_AUTOHSCROLL CBS_DROPDOWN CBS_DROPDOWNLIST CBS_HASSTRINGS CBS_NOINTEGRALHEIGHT "
        "CBS_OWNERDRAWFIXED CBS_OWNERDRAWVARIABLE CBS_SIMPLE CBS_SORT "
        "LBS_EXTENDEDSEL LBS_HASSTRINGS LBS_MULTIPLESEL LBS_NOINTEGRALHEIGHT LBS_NOREDRAW "
        "LBS_NOTIFY LBS_OWNERDRAWFIXED LBS_OWNERDRAWVARIABLE LBS_SORT "
        "LVS_ICON LVS_NOCOLUMNHEADER LVS_NOSCROLL LVS_NOSORTHEADER LVS_REPORT LVS_SHOWSELALWAYS "
        "LVS_SINGLESEL LVS_SORTASCENDING LVS_SORTDESCENDING "
        "TBS_AUTOTICKS TBS_BOTH TBS_HORZ TBS_NOTICKS TBS_VERT "
        "TVS_CHECKBOXES TVS_DISABLEDRAGDROP TVS_EDITLABELS TVS_FULLROWSELECT TVS_HASBUTTONS "
        "TVS_HASLINES TVS_LINESATROOT TVS_NONEVENHEIGHT TVS_NOSCROLL TVS_NOTOOLTIPS "
        "TVS_SHOWSELALWAYS TVS_TRACKSELECT "
        "UDS_ALIGNLEFT UDS_ALIGNRIGHT UDS_ARROWKEYS UDS_AUTOBUDDY UDS_NOTHOUSANDS UDS_SETBUDDYINT "
        "UDS_WRAP ");
    TempDir dir;
    for (std::string name; names >> name;) {
        SCOPED_TRACE(name);
        // One run per name, so a failure points at a single style. The control is a Static
        // throughout, as the style names have to be accepted whatever the control class.
        const auto [code, output] =
            compile(dir, "dialog 1 0 0 100 50\n  control 2 Static \"\" 0 0 10 10 WS_VISIBLE | " +
                             name + "\nend\n");
        EXPECT_EQ(code, 0) << output;
    }
}

}  // namespace
