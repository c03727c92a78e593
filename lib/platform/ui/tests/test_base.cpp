#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/base/clock.h"
#include "platform/ui/base/handle_table.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/payload.h"
#include "platform/ui/base/registered.h"

using namespace ui;

namespace {

// Registered during static initialisation, as code that names its messages at namespace scope
// does.
const UINT kEarlyMessage = RegisterWindowMessage(u"VLM_TREE_SIZE");

TEST(UiRegisteredMessages, NamesMapToStableNumbersFrom0xC000) {
    EXPECT_GE(kEarlyMessage, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage(u"VLM_TREE_SIZE"), kEarlyMessage);
    EXPECT_EQ(RegisterWindowMessage(u"vlm_tree_size"), kEarlyMessage);
    const UINT other = RegisterWindowMessage(u"TaskbarCreated");
    EXPECT_GE(other, 0xC000u);
    EXPECT_NE(other, kEarlyMessage);
    EXPECT_EQ(RegisterWindowMessage(u""), 0u);
}

TEST(UiRegisteredMessages, ThreadsRegisteringTheSameNamesAgree) {
    constexpr int kThreads = 8;
    constexpr int kNames = 50;
    std::vector<std::vector<UINT>> seen(kThreads, std::vector<UINT>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kNames; ++n) {
                const int name = (n + t * 7) % kNames;
                const std::string text = "thread message " + std::to_string(name);
                seen[t][name] = RegisterWindowMessage(std::u16string(text.begin(), text.end()));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<UINT> distinct(seen[0].begin(), seen[0].end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
    }
}

TEST(UiMetrics, FixedTableGivesTheSkinnedAndMainFrameCaptionHeights) {
    ResetSystemTables();
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 21);
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), 4);
    EXPECT_EQ(GetSystemMetrics(SM_CXSIZEFRAME), 4);
    EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
    EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 19);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 16);
    EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);
    EXPECT_EQ(GetDoubleClickTime(), 500u);
    EXPECT_EQ(ScreenDpi(), 96);
    // The skinned caption (frame bitmaps) and the main frame's caption fill.
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CYCAPTION), 25);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CXFRAME) - 2, 23);

    SetSystemMetric(SM_CYCAPTION, 27);
    SetSysColor(COLOR_BTNFACE, RGB(1, 2, 3));
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 27);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(1, 2, 3));
    ResetSystemTables();
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 21);
    EXPECT_NE(GetSysColor(COLOR_BTNFACE), RGB(1, 2, 3));
    EXPECT_EQ(GetSystemMetrics(-1), 0);
    EXPECT_EQ(GetSystemMetrics(kSystemMetricCount), 0);
}

TEST(UiMetrics, SystemParametersGiveTheFixedAnswers) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    EXPECT_EQ(FaceName(metrics.lfMenuFont), u"Tahoma");
    EXPECT_EQ(metrics.lfMenuFont.lfHeight, -11);
    EXPECT_EQ(metrics.lfMenuFont.lfWeight, FW_NORMAL);
    EXPECT_EQ(FaceName(metrics.lfCaptionFont), u"Tahoma");
    EXPECT_EQ(metrics.lfCaptionFont.lfWeight, FW_BOLD);
    EXPECT_EQ(metrics.iMenuHeight, GetSystemMetrics(SM_CYMENUSIZE));
    metrics.cbSize = sizeof metrics - 1;
    EXPECT_FALSE(SystemParametersInfo(SPI_GETNONCLIENTMETRICS, 0, &metrics, 0));

    ANIMATIONINFO animation{sizeof animation, 1};
    ASSERT_TRUE(SystemParametersInfo(SPI_GETANIMATION, sizeof animation, &animation, 0));
    EXPECT_EQ(animation.iMinAnimate, 0);
    BOOL cues = FALSE;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETKEYBOARDCUES, 0, &cues, 0));
    EXPECT_TRUE(cues);
    UINT lines = 0;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    EXPECT_EQ(lines, 3u);

    // The work area is answered by whoever installs it.
    RECT area{};
    EXPECT_FALSE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
    SetSystemParameterHandler(SPI_GETWORKAREA, [](UINT, void* data) {
        *static_cast<RECT*>(data) = RECT{0, 0, 1280, 760};
        return TRUE;
    });
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_EQ(area.bottom, 760);
    SetSystemParameterHandler(SPI_GETWORKAREA, nullptr);
    EXPECT_FALSE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
}

// Two monitors side by side on a 3200 x 1080 screen, the primary one on the right; a third
// lying off the screen and an empty one are dropped.
TEST(UiMetrics, ADisplaysMonitorsGiveTheScreenAndTheMonitorOfARectangle) {
    EXPECT_EQ(MonitorRects().size(), 1u);
    EXPECT_EQ(MonitorRects().front().right, 1280);
    const RECT left{0, 0, 1280, 1024};
    const RECT primary{1280, 0, 3200, 1080};
    SetScreenLayout(SIZE{3200, 1080},
                    {primary, left, RECT{4000, 0, 5000, 800}, RECT{10, 10, 10, 500}});
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 3200);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    ASSERT_EQ(MonitorRects().size(), 2u);
    const struct {
        RECT rect;
        RECT monitor;
    } cases[] = {
        {RECT{100, 100, 900, 700}, left},       // wholly on one
        {RECT{1000, 100, 1900, 700}, primary},  // more of it on the primary one
        {RECT{900, 100, 1500, 700}, left},      // more on the left one
        {RECT{-500, 2000, -400, 2100}, left},   // off the screen: the nearest
        {RECT{3300, 500, 3300, 500}, primary},  // empty, off to the right
    };
    for (const auto& c : cases) {
        const RECT got = MonitorRectOf(c.rect);
        EXPECT_TRUE(EqualRect(&got, &c.monitor)) << c.rect.left << "," << c.rect.top;
    }
    // No monitor on the screen: the screen is the one monitor.
    SetScreenLayout(SIZE{1366, 768}, {});
    ASSERT_EQ(MonitorRects().size(), 1u);
    EXPECT_EQ(MonitorRects().front().right, 1366);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    ResetSystemTables();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(MonitorRects().front().bottom, 800);
}

TEST(UiMetrics, VersionIsNt51) {
    const DWORD version = GetVersion();
    EXPECT_EQ(LOBYTE(LOWORD(version)), 5);  // the tray's "4 or more" test
    EXPECT_EQ(HIBYTE(LOWORD(version)), 1);
    EXPECT_EQ(HIWORD(version), 2600);
    EXPECT_EQ(version & 0x80000000u, 0u);  // NT

    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionEx(reinterpret_cast<OSVERSIONINFOW*>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 5u);
    EXPECT_EQ(ex.dwMinorVersion, 1u);
    EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    OSVERSIONINFOW plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_TRUE(GetVersionEx(&plain));
    plain.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionEx(&plain));
}

TEST(UiClock, FakeClockDrivesTheTickCount) {
    FakeClock clock(std::chrono::milliseconds(1000));
    SetCurrentClock(&clock);
    EXPECT_EQ(GetTickCount(), 1000u);
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(GetTickCount(), 1250u);
    clock.set(std::chrono::milliseconds(100));  // never backwards
    EXPECT_EQ(GetTickCount(), 1250u);
    SetCurrentClock(nullptr);
    const DWORD real = GetTickCount();
    EXPECT_EQ(&CurrentClock() == &clock, false);
    EXPECT_GE(GetTickCount(), real);
}

TEST(UiPayload, ValueTravelsAndIsTypeChecked) {
    std::unique_ptr<MsgPayload> payload = MakePayload(std::u16string(u"products"));
    ASSERT_NE(PayloadValue<std::u16string>(payload.get()), nullptr);
    EXPECT_EQ(*PayloadValue<std::u16string>(payload.get()), u"products");
    EXPECT_EQ(PayloadValue<int>(payload.get()), nullptr);
}

TEST(UiWinTypes, MulDivRoundsHalfAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {{85, 96, 720, 11}, {-85, 96, 720, -11}, {85, 120, 720, 14}, {68, 120, 720, 11},
                 {3, 1, 2, 2},      {-3, 1, 2, -2},      {3, 1, -2, -2},     {1, 1, 0, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
    }
}

TEST(UiHandleTable, RemovedHandlesStayDeadAfterTheirSlotIsReused) {
    HandleTable<int> table(kGdiObjectTag);
    HandleTable<int> other(kDcTag);
    const std::uintptr_t first = table.add(std::make_unique<int>(1));
    EXPECT_EQ(*table.find(first), 1);
    EXPECT_EQ(other.find(first), nullptr);
    EXPECT_NE(table.remove(first), nullptr);
    const std::uintptr_t second = table.add(std::make_unique<int>(2));
    EXPECT_NE(second, first);
    EXPECT_EQ(table.find(first), nullptr);
    EXPECT_EQ(table.remove(first), nullptr);
    EXPECT_EQ(*table.find(second), 2);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.size(), 1u);
}

}  // namespace
