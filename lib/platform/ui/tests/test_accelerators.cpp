// Accelerators: a frame made by LoadFrame(128) takes the accelerator table and the menu of its
// id, and every key of the table reaches it as its command through PreTranslateMessage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/menu/accelerators.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

using test::Mod;

struct Case {
    const char* name;
    UINT vk;
    test::Mods mods;
    UINT command;  // 0: none
};

const Case kCases[] = {
    {"Ctrl+N", 'N', {Mod::Ctrl}, 32771},
    {"Ctrl+Shift+N", 'N', {Mod::Ctrl, Mod::Shift}, 32824},
    {"Ctrl+E", 'E', {Mod::Ctrl}, 32775},
    {"Ctrl+W", 'W', {Mod::Ctrl}, 57665},
    {"Ctrl+X", 'X', {Mod::Ctrl}, 57635},
    {"Ctrl+C", 'C', {Mod::Ctrl}, 57634},
    {"Ctrl+V", 'V', {Mod::Ctrl}, 57637},
    {"F2", VK_F2, {}, 32820},
    {"Ctrl+A", 'A', {Mod::Ctrl}, 32781},
    {"Ctrl+D", 'D', {Mod::Ctrl}, 32782},
    {"Ctrl+keypad Add", VK_ADD, {Mod::Ctrl}, 32789},
    {"Ctrl+=", VK_OEM_PLUS, {Mod::Ctrl}, 32789},
    {"Ctrl+keypad Subtract", VK_SUBTRACT, {Mod::Ctrl}, 32790},
    {"Ctrl+-", VK_OEM_MINUS, {Mod::Ctrl}, 32790},
    {"Ctrl+1", '1', {Mod::Ctrl}, 32787},
    {"Ctrl+2", '2', {Mod::Ctrl}, 32785},
    {"Ctrl+3", '3', {Mod::Ctrl}, 32786},
    {"Ctrl+4", '4', {Mod::Ctrl}, 32848},
    {"Ctrl+5", '5', {Mod::Ctrl}, 32935},
    {"Ctrl+6", '6', {Mod::Ctrl}, 32936},
    {"Ctrl+keypad 1", VK_NUMPAD1, {Mod::Ctrl}, 32787},
    {"Ctrl+keypad 2", VK_NUMPAD2, {Mod::Ctrl}, 32785},
    {"Ctrl+keypad 3", VK_NUMPAD3, {Mod::Ctrl}, 32786},
    {"Ctrl+keypad 4", VK_NUMPAD4, {Mod::Ctrl}, 32848},
    {"Ctrl+keypad 5", VK_NUMPAD5, {Mod::Ctrl}, 32935},
    {"Ctrl+keypad 6", VK_NUMPAD6, {Mod::Ctrl}, 32936},
    {"Ctrl+L", 'L', {Mod::Ctrl}, 32826},
    {"Ctrl+comma", VK_OEM_COMMA, {Mod::Ctrl}, 32799},
    {"F1", VK_F1, {}, 32800},
    {"Ctrl+K", 'K', {Mod::Ctrl}, 32796},
    {"Ctrl+Right", VK_RIGHT, {Mod::Ctrl}, 32793},
    {"Ctrl+Left", VK_LEFT, {Mod::Ctrl}, 32792},
    {"Ctrl+Shift+M", 'M', {Mod::Ctrl, Mod::Shift}, 32877},
    {"Ctrl+G", 'G', {Mod::Ctrl}, 32881},
    {"Ctrl+Backspace", VK_BACK, {Mod::Ctrl}, 32940},
    // Not accelerators: the views hand them on themselves.
    {"Delete", VK_DELETE, {}, 0},
    {"Ctrl+Tab", VK_TAB, {Mod::Ctrl}, 0},
    // A modifier more or less than the entry says is another key.
    {"N", 'N', {}, 0},
    {"Shift+F2", VK_F2, {Mod::Shift}, 0},
    {"Ctrl+Alt+N", 'N', {Mod::Ctrl, Mod::Alt}, 0},
};

TEST(Accelerators, EveryKeyOfTable128ReachesTheFrameAsItsCommand) {
    test::Desktop d;
    mfc_test::TestApp app;
    auto* frame = new CFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(128));
    frame->ShowWindow(SW_SHOW);
    frame->SetFocus();
    d.pumpUntilIdle();
    ASSERT_NE(frame->m_hAccelTable, nullptr);
    EXPECT_EQ(frame->m_hAccelTable, LoadAccelerators(nullptr, 128));  // loaded once, shared
    const HMENU menu = GetMenu(frame->m_hWnd);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, frame->m_hMenuDefault);
    EXPECT_EQ(MenuString(menu, 0, MF_BYPOSITION), u"&File");

    auto commands = d.spy(frame->m_hWnd, {WM_COMMAND});
    for (const Case& c : kCases) {
        commands->clear();
        d.key(c.vk, c.mods);
        if (c.command == 0) {
            EXPECT_EQ(commands->records().size(), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(commands->records().size(), 1u) << c.name;
        const auto& r = commands->records()[0];
        EXPECT_EQ(LOWORD(r.wParam), c.command) << c.name;
        EXPECT_EQ(HIWORD(r.wParam), 1u) << c.name;  // from an accelerator
        EXPECT_EQ(r.lParam, 0) << c.name;
    }
    // The frame destroys its menu with itself.
    frame->DestroyWindow();
    EXPECT_FALSE(IsMenu(menu));
}

TEST(Accelerators, ATableMadeFromEntriesTranslatesOnlyItsKeys) {
    test::Desktop d;
    CWnd target;
    ASSERT_TRUE(mfc_test::MakePopup(target, RECT{10, 10, 200, 200}));
    const ACCEL entries[] = {{FVIRTKEY | FCONTROL, 'Q', 7}, {FVIRTKEY, VK_F5, 8}};
    HACCEL table = CreateAcceleratorTable(entries, 2);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(CopyAcceleratorTable(table, nullptr, 0), 2);
    MSG f5{target.m_hWnd, WM_KEYDOWN, VK_F5, 1, 0, {}};
    MSG f6{target.m_hWnd, WM_KEYDOWN, VK_F6, 1, 0, {}};
    auto commands = d.spy(target.m_hWnd, {WM_COMMAND});
    EXPECT_EQ(TranslateAccelerator(target.m_hWnd, table, &f5), 1);
    EXPECT_EQ(TranslateAccelerator(target.m_hWnd, table, &f6), 0);
    ASSERT_EQ(commands->records().size(), 1u);
    EXPECT_EQ(commands->records()[0].wParam, MAKEWPARAM(8, 1));
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_EQ(TranslateAccelerator(target.m_hWnd, table, &f5), 0);
}

}  // namespace
