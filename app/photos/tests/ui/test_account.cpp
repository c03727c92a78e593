// The sign-in dialog on the headless desktop: its states over the template, the credentials it
// hands to a waiting login handler, the status text's place and colour, the connectivity test,
// the ways it ends the program, the update offer and its reminder, and the progress of a
// download.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/event_loop/vl_event_loop.h"
#include "framework/tests/test_net_support.h"
#include "framework/tests/test_process_util.h"
#include "login/vl_win_login_handler.h"
#include "photos_ui_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/message_box.h"
#include "ports/ui_post_target.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/stub_opener.h"
#include "ui/account/c_manage_account_dialog.h"
#include "ui/account/login_net_status_functor.h"
#include "web_test_support.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// Runs the sign-in dialog inside a shown frame, with the network check, connection test, program
// exit and clock replaced by functions that the fixture controls or records. A typical test calls
// open, sets a state or presses a control, pumps the desktop and then reads controls, exitCode or
// tests. Timers move only through desktop.advance, while work on other threads is awaited with
// pumpUntil and a real time limit. CredentialsTest adds a login request blocked on a second
// thread, and DownloadTest adds a local web host that serves the installer.
constexpr char kHost[] = "photos.example.com";

// Tests flip the flag by hand; while it is false, Cancel ends the program instead of going
// offline.
class StartupFlag : public StartupProgress {
  public:
    bool startupFinished() const override { return finished; }
    bool finished = false;
};

// The main frame's side of the login handler: it records what the handler posts.
class FramePosts : public UiPostTarget {
  public:
    // The lock is needed because the handler posts while its login runs on another thread and the
    // test polls has. Only the message number is kept; a payload is freed on return.
    bool post(UINT msg, WPARAM, LPARAM, std::unique_ptr<MsgPayload>) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(msg);
        return true;
    }
    bool has(UINT msg) {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::find(m_messages.begin(), m_messages.end(), msg) != m_messages.end();
    }

  private:
    std::mutex m_lock;
    std::vector<UINT> m_messages;
};

// The main frame's part: the sign-in dialog is its child, and the frame hands the keys to the
// dialog's manager, so Enter and Escape reach it while it is shown.
class TestFrame : public CDialog {
  public:
    // Keys go to the dialog only while its window exists and is visible. Otherwise the frame
    // handles the message itself, so a hidden dialog does not swallow Enter or Escape.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (account != nullptr && account->m_hWnd != nullptr && account->IsWindowVisible() &&
            ui::IsDialogMessage(account->m_hWnd, msg)) {
            return TRUE;
        }
        return CDialog::PreTranslateMessage(msg);
    }
    CWnd* account = nullptr;
};

// The controls whose visibility the states decide.
constexpr int kWatched[] = {1030, 1036, 1126, 1127, 1046, 1047, 32834, 1, 1172, 1168, 2};

// The services are prepared in the constructor and handed over in open, so a test or a derived
// SetUp can replace them in between.
class AccountTest : public photos_ui_test::UiFixture {
  protected:
    AccountTest() {
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        // Three minutes of reminder time are the 180 seconds that the postponement test expects.
        configureLogin(3);
        // The flag is read at each call, so a test may set network at any time before the dialog
        // asks.
        services.isNetworkAvailable = [this] { return network; };
        // Nothing is answered here. The callback is kept, and the test decides when to answer and
        // what.
        services.testConnection = [this](const std::u16string& host, int32_t port,
                                         VlTestConnectionCallback* callback) {
            tests.push_back({host, port});
            pending = callback;
        };
        // Ending the program is only recorded, so the test process and the dialog live on and can
        // be examined afterwards.
        services.fastExit = [this] { ++fastExits; };
        services.endLoop = [this](int code) { exitCode = code; };
        services.now = [] { return kNow; };
        frameTemplate = photos_ui_test::dialogTemplate({}, 400, 260);
    }
    ~AccountTest() override {
        // The callback frees itself after its one call, so one that a test left unanswered is
        // called here, while the dialog still exists.
        if (pending != nullptr) {
            (*pending)(false);
        }
        // The dialog is a child of the frame and goes first.
        dialog.reset();
        if (frame.m_hWnd != nullptr) {
            frame.DestroyWindow();
        }
        VlLoginManager::instance().resetForTesting();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    static void configureLogin(int reminderMinutes) {
        VlLoginManager& manager = VlLoginManager::instance();
        // The manager is shared by the whole process, so what an earlier test configured is
        // cleared before the new document is applied.
        manager.resetForTesting();
        auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"test", 1, 1);
        VlConfigReader reader(VlConfigManager::instance());
        reader.readDocument(*root,
                            std::string("<vl_conf><login_manager admin_hostname=\"") + kHost +
                                "\" update_reminder_time=\"" + std::to_string(reminderMinutes) +
                                "\"/></vl_conf>",
                            u"test");
        manager.Configure(*root);
    }

    // The frame shown, the dialog made in it (state 0, as the main frame leaves it).
    void open() {
        // The frame must exist before the dialog, which is created as its child. A failed
        // assertion here leaves open but not the calling test.
        ASSERT_TRUE(frame.CreateIndirect(&frameTemplate));
        frame.ShowWindow(SW_SHOW);
        // Changes to services belong before this line, where the dialog receives them.
        dialog = std::make_unique<CManageAccountDialog>(startup, &frame, services);
        ASSERT_TRUE(dialog->Create(CManageAccountDialog::IDD, &frame));
        frame.account = dialog.get();
        // Room for the whole template inside the skin's frame, as the main frame gives it.
        photos_ui_test::sizeWindow(dialog->m_hWnd, 476 + 5, 329 + 28);
        desktop.pumpUntilIdle();
    }

    // The dialog and its frame gone, for the next open.
    void close() {
        // The child goes before its parent. The frame object itself stays, and the next open
        // creates a new window for it.
        dialog->DestroyWindow();
        dialog.reset();
        frame.DestroyWindow();
    }

    bool visible(int id) const {
        CWnd* control = dialog->GetDlgItem(id);
        // This reads the control's own visibility bit, which does not depend on the dialog being
        // shown. States that hide the dialog can therefore still be checked for the controls they
        // select.
        return control != nullptr && (control->GetStyle() & WS_VISIBLE) != 0;
    }
    bool enabled(int id) const {
        CWnd* control = dialog->GetDlgItem(id);
        return control != nullptr && (control->GetStyle() & WS_DISABLED) == 0;
    }
    // Only the controls in kWatched are looked at, so one outside that list can change without any
    // state test noticing.
    std::set<int> visibleSet() const {
        std::set<int> out;
        for (int id : kWatched) {
            if (visible(id)) {
                out.insert(id);
            }
        }
        return out;
    }
    std::u16string text(int id) const { return dialog->GetDlgItem(id)->GetWindowText(); }
    std::u16string status() const { return text(CManageAccountDialog::kStatus); }
    bool dialogShown() const { return (dialog->GetStyle() & WS_VISIBLE) != 0; }
    RECT clientRect(int id) const {
        // GetWindowRect answers in screen coordinates; the conversion makes the result independent
        // of where the frame stands.
        RECT r{};
        dialog->GetDlgItem(id)->GetWindowRect(&r);
        dialog->ScreenToClient(&r);
        return r;
    }

    // A fixed time makes stored dates exact: with the three-minute reminder the expected date is
    // 1,700,000,180.
    static constexpr int64_t kNow = 1'700'000'000;

    vl_test_process::TempDir dir;
    StartupFlag startup;
    AccountDialogServices services;
    bool network = false;
    struct Dial {
        std::u16string host;
        int32_t port;
    };
    std::vector<Dial> tests;
    // Set by testConnection. Tests take it out with std::exchange before calling it, so the
    // destructor does not call it a second time.
    VlTestConnectionCallback* pending = nullptr;
    int fastExits = 0;
    // Empty means that the loop was not ended, which an exit code of 0 could not express.
    std::optional<int> exitCode;
    res::DialogTemplate frameTemplate;
    TestFrame frame;
    std::unique_ptr<CManageAccountDialog> dialog;
};

// ---- Template and states --------------------------------------------------------------------

struct StateCase {
    int state;
    // The exact set of kWatched controls that must be visible; the test also requires each of them
    // to be enabled.
    std::set<int> visible;
    bool shown;
    UINT statusId;  // 0: unchanged from loading
    const char16_t* cancel;
};

// Row 2 reads: OK and Cancel visible, dialog shown, status text from resource 803, and Cancel
// labelled "Quit". Rows 9 and 10 select controls although the dialog itself is hidden.
const StateCase kStates[] = {
    {0, {2}, false, 182, u"Cancel"},
    {1, {1030, 1036, 1126, 1127, 1046, 1047, 1, 2}, true, 183, u"Cancel"},
    {2, {1, 2}, true, 803, u"Quit"},
    {3, {1, 1168}, true, 186, u"Cancel"},
    {4, {1030, 1036, 1126, 1127, 1046, 1047, 1, 2}, true, 182, u"Cancel"},
    {5, {2}, false, 182, u"Cancel"},
    {6, {2}, true, 32976, u"Quit"},
    {7, {2}, true, 32977, u"Quit"},
    {8, {1172, 2}, true, 184, u"Cancel"},
    {9, {1172, 2}, false, 804, u"Cancel"},
    {10, {1172, 2}, false, 805, u"Cancel"},
    {12, {2}, false, 182, u"Quit"},
};

TEST_F(AccountTest, EachStateShowsItsControlsTextsAndStatus) {
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.state);
        // Each state gets a new dialog, because the outcome of SetState can depend on the state
        // before: 12 is never left, and 4 does not give way to 1.
        open();
        EXPECT_EQ(dialog->GetState(), 0);
        EXPECT_EQ(status(), u"Loading...");
        dialog->SetState(c.state);
        desktop.pumpUntilIdle();
        EXPECT_EQ(dialog->GetState(), c.state);
        EXPECT_EQ(visibleSet(), c.visible);
        for (int id : c.visible) {
            EXPECT_TRUE(enabled(id)) << id;
        }
        EXPECT_EQ(dialogShown(), c.shown);
        EXPECT_EQ(status(), loadResWString(c.statusId));
        EXPECT_EQ(text(IDCANCEL), c.cancel);
        close();
    }
}

TEST_F(AccountTest, TheTemplateMapsAtTheDialogFontsBaseUnits) {
    open();
    EXPECT_EQ(CRect(clientRect(CManageAccountDialog::kEmail)), CRect(77, 229, 275, 250));
    int controls = 0;
    // The walk covers direct children only and includes hidden ones, so the count does not depend
    // on the state.
    for (HWND c = GetWindow(dialog->m_hWnd, GW_CHILD); c != nullptr;
         c = GetWindow(c, GW_HWNDNEXT)) {
        ++controls;
    }
    EXPECT_EQ(controls, 13);
    EXPECT_EQ(text(1047), u"Need an account?  Sign up");
    EXPECT_EQ(text(1046), u"Forgot your password? Click here");
    EXPECT_EQ(dialog->m_title, loadResWString(253));
}

TEST_F(AccountTest, TheFinalStateIsLeftByNoCallButStatusTextsStillReplaceTheMessage) {
    open();
    dialog->SetState(12);
    const std::set<int> before = visibleSet();
    for (int state : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        dialog->SetState(state);
        EXPECT_EQ(dialog->GetState(), 12);
        EXPECT_EQ(visibleSet(), before);
    }
    // Only the state is frozen; the message can still be replaced.
    dialog->SetStatusText(797);
    EXPECT_EQ(status(), loadResWString(797));
}

// ---- Credentials ----------------------------------------------------------------------------

class CredentialsTest : public AccountTest {
  protected:
    void SetUp() override {
        open();
        // The request needs a thread of its own, since getLogin blocks until credentials are
        // supplied. A deferred launch would not start it until the result was asked for.
        asked = std::async(std::launch::async, [this] {
            VlLoginInfo login;
            login.setUsername(u"previous@example.com");
            handler.getLogin(login, 0, u"velmorant");
            return login;
        });
        // The handler's post shows that the request is under way. Only then is the handler given
        // to the dialog and the state for typing credentials set.
        ASSERT_TRUE(desktop.pumpUntil([this] { return posts.has(0x8001); }, 10s));
        dialog->SetLoginHandler(&handler);
        dialog->SetState(1);
        desktop.pumpUntilIdle();
    }
    void TearDown() override {
        // The destructor of a future from std::async waits for its thread, so a request still
        // blocked would hang the test. Empty credentials release it. After get the future is no
        // longer valid and must not be waited on, hence the first condition.
        if (asked.valid() && asked.wait_for(0s) != std::future_status::ready) {
            handler.supplyCredentials(VlLoginInfo());
            asked.wait();
        }
    }

    // Members are destroyed in reverse order: the future first, then the handler its thread uses,
    // then the posts the handler writes to.
    FramePosts posts;
    VlWinLoginHandler handler{posts, std::make_shared<VlCountdown>(1)};
    std::future<VlLoginInfo> asked;
};

TEST_F(CredentialsTest, TypedCredentialsReleaseTheWaitingLoginAndLockTheFields) {
    desktop.click(desktop.centerOf(dialog->m_hWnd, CManageAccountDialog::kEmail));
    desktop.type(u"a@b.c");
    desktop.key(VK_TAB);
    desktop.type(u"pw");
    // Enter reaches the dialog as its OK button through TestFrame's PreTranslateMessage.
    desktop.key(VK_RETURN);
    // Checking for readiness first keeps a login that was never released from blocking get without
    // limit.
    ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
    const VlLoginInfo login = asked.get();
    EXPECT_EQ(login.getUsername(), u"a@b.c");
    EXPECT_EQ(login.getPassword(), u"pw");
    desktop.pumpUntilIdle();
    EXPECT_FALSE(enabled(CManageAccountDialog::kEmail));
    EXPECT_FALSE(enabled(CManageAccountDialog::kPassword));
    EXPECT_FALSE(enabled(IDOK));
    // The fields are locked while the state stays 1, so the lock is not part of the state number.
    EXPECT_EQ(dialog->GetState(), 1);
}

TEST_F(CredentialsTest, AFailedSignInLeavesTheKeyboardInThePasswordWithItsTextSelected) {
    desktop.click(desktop.centerOf(dialog->m_hWnd, CManageAccountDialog::kEmail));
    desktop.type(u"a@b.c");
    desktop.key(VK_TAB);
    desktop.type(u"wrong");
    desktop.key(VK_RETURN);
    ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
    desktop.pumpUntilIdle();
    // The main frame reports the refusal; what is typed next replaces the password alone.
    dialog->SetState(4);
    desktop.pumpUntilIdle();
    // Nothing is clicked before typing. Focus elsewhere would leave "wrong" in place, and an
    // unselected text would not be replaced as a whole.
    desktop.type(u"right");
    desktop.pumpUntilIdle();
    EXPECT_EQ(text(CManageAccountDialog::kEmail), u"a@b.c");
    EXPECT_EQ(text(CManageAccountDialog::kPassword), u"right");
}

TEST_F(CredentialsTest, MissingFieldsAreAskedForAndNothingIsSent) {
    desktop.clickControl(dialog->m_hWnd, IDOK);
    EXPECT_EQ(status(), u"Please enter your email address.");
    dialog->GetDlgItem(CManageAccountDialog::kEmail)->SetWindowText(u"a@b.c");
    desktop.clickControl(dialog->m_hWnd, IDOK);
    EXPECT_EQ(status(), u"Please enter a password.");
    desktop.pumpUntilIdle();
    // The timeout shows that getLogin is still blocked, so neither press of OK supplied anything.
    // TearDown releases it afterwards.
    EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(enabled(IDOK));
}

TEST_F(CredentialsTest, ARequestDuringAFailedLoginKeepsItsMessage) {
    dialog->SetState(4);
    dialog->SetStatusText(797);
    // State 4 does not give way to 1, so a new request for credentials cannot wipe out the reason
    // for the failure.
    dialog->SetState(1);
    EXPECT_EQ(dialog->GetState(), 4);
    EXPECT_EQ(status(), loadResWString(797));
}

// ---- Status text ----------------------------------------------------------------------------

TEST_F(AccountTest, TheStatusTextTakesTheRoomItNeedsAboveTheFieldsAndFailuresAlternateTheirRed) {
    open();
    // The words of a sign-in that waits wrap to three lines of the dialog's font, and a longer
    // text to five: with the fields shown the box ends above the Email field (at 229) and
    // grows upwards; without them it keeps its place and grows downwards.
    const std::u16string wait = loadResWString(3402) + u"  Waited 12 seconds so far.";
    const std::u16string longer = loadResWString(3405) + u" " + loadResWString(3402);
    // In state 1 the two long texts share the bottom 229 while the top moves up from 184 to 164.
    // In state 8 they share the top 189 and the bottom moves down from 234 to 254. The unbroken
    // run of 80 letters keeps a box 20 pixels high.
    const struct {
        int state;
        std::u16string text;
        int top, bottom;
    } cases[] = {
        {1, std::u16string(80, u'x'), 198, 218},
        {1, wait, 184, 229},
        {1, longer, 164, 229},
        {8, wait, 189, 234},
        {8, longer, 189, 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.text.size());
        dialog->SetState(c.state);
        dialog->SetStatusMessage(c.text);
        desktop.pumpUntilIdle();
        const RECT r = clientRect(CManageAccountDialog::kStatus);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.bottom, c.bottom);
        // With the fields hidden there is no border to compare.
        if (!visible(CManageAccountDialog::kEmail)) {
            continue;
        }
        // The Email field's top border is drawn whole, as its bottom one.
        const RECT email = clientRect(CManageAccountDialog::kEmail);
        const test::Image image = desktop.snapshot(dialog->m_hWnd);
        RECT window{};
        RECT client{};
        dialog->GetWindowRect(&window);
        dialog->GetClientRect(&client);
        dialog->ClientToScreen(&client);
        // The picture covers the whole window but the field's rectangle is in client coordinates,
        // so the frame's width and height are added to each point.
        const int dx = client.left - window.left;
        const int dy = client.top - window.top;
        // The top and bottom rows must match pixel for pixel, so a status box reaching over the
        // field's top edge shows up as a difference. The corner pixels are left out.
        for (int x = email.left + 1; x < email.right - 1; ++x) {
            ASSERT_EQ(image.pixel(dx + x, dy + email.top),
                      image.pixel(dx + x, dy + email.bottom - 1))
                << "x " << x;
        }
    }
    dialog->SetState(1);

    // Smoothed glyph edges mix the text colour with the lighter background, so the pixel with the
    // smallest channel sum is the closest to the text colour itself. An entirely white picture
    // returns white.
    auto darkest = [&] {
        desktop.pumpUntilIdle();
        const test::Image image =
            desktop.snapshot(dialog->GetDlgItem(CManageAccountDialog::kStatus)->m_hWnd);
        COLORREF best = RGB(255, 255, 255);
        int bestSum = 3 * 255;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const COLORREF p = image.pixel(x, y);
                const int sum = GetRValue(p) + GetGValue(p) + GetBValue(p);
                if (sum < bestSum) {
                    bestSum = sum;
                    best = p;
                }
            }
        }
        return best;
    };
    // Glyph cores come out of the rasteriser within one level of the text colour.
    auto near = [](COLORREF a, COLORREF b) {
        return std::abs(GetRValue(a) - GetRValue(b)) <= 1 &&
               std::abs(GetGValue(a) - GetGValue(b)) <= 1 &&
               std::abs(GetBValue(a) - GetBValue(b)) <= 1;
    };
    dialog->SetStatusText(183);
    EXPECT_PRED2(near, darkest(), RGB(0, 0, 0));
    dialog->SetState(4);
    dialog->SetStatusText(797);
    EXPECT_PRED2(near, darkest(), RGB(150, 0, 0));
    // Neither the state nor the words change here, yet the red goes from 150 to 255, so a repeated
    // failure looks different from the one before.
    dialog->SetState(4);
    dialog->SetStatusText(797);
    EXPECT_PRED2(near, darkest(), RGB(255, 0, 0));
}

// ---- Connectivity ---------------------------------------------------------------------------

TEST_F(AccountTest, TwoMinutesOfLoadingWithoutNetworkGoOffline) {
    open();
    // The limit is tested on both sides: one millisecond short of 120,000 nothing happens, and the
    // next one changes the state. With network false the dialog goes to 7 without starting a
    // connection test.
    desktop.advance(119'999ms);
    EXPECT_EQ(dialog->GetState(), 0);
    desktop.advance(1ms);
    EXPECT_EQ(dialog->GetState(), 7);
    EXPECT_EQ(status(), loadResWString(32977));
    EXPECT_TRUE(tests.empty());
}

TEST_F(AccountTest, TheConnectivityTestsAnswerPicksTheState) {
    network = true;
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable);
        open();
        desktop.advance(120'000ms);
        ASSERT_EQ(tests.size(), 1u);
        EXPECT_EQ(tests[0].host, AccountDialogServices::kTestHost);
        EXPECT_EQ(tests[0].port, 443);
        // Clearing pending before the call matters, because the callback frees itself and the
        // destructor would otherwise use it again.
        std::exchange(pending, nullptr)->operator()(reachable);
        desktop.pumpUntilIdle();
        EXPECT_EQ(dialog->GetState(), reachable ? 6 : 8);
        EXPECT_EQ(status(), loadResWString(reachable ? 32976 : 184));
        EXPECT_EQ(visible(1172), !reachable);
        // Each round expects exactly one recorded test, so the first round's entry has to go.
        tests.clear();
        close();
    }
}

TEST_F(AccountTest, AnAnswerAfterThePatienceTimerCorrectsTheEarlyNoConnection) {
    network = true;
    open();
    // The first step starts the test, and 16 ms more without an answer are enough for state 8. The
    // late positive answer then moves the dialog on to 6.
    desktop.advance(120'000ms);
    desktop.advance(16ms);
    EXPECT_EQ(dialog->GetState(), 8);
    std::exchange(pending, nullptr)->operator()(true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(dialog->GetState(), 6);
}

TEST_F(AccountTest, AnAnswerAfterTheDialogIsGoneIsDropped) {
    network = true;
    open();
    desktop.advance(120'000ms);
    // Without a test under way the rest would prove nothing, so this is asserted before the dialog
    // is closed.
    ASSERT_NE(pending, nullptr);
    close();
    // The answer's functor outlives the dialog and frees itself after its one call.
    std::exchange(pending, nullptr)->operator()(true);
    desktop.pumpUntilIdle();
}

TEST_F(AccountTest, NoTestRunsWhileTheCredentialsAreAskedFor) {
    network = true;
    open();
    dialog->SetState(1);
    // The same two minutes that start a test from state 0 start none from state 1, even with the
    // network present.
    desktop.advance(120'000ms);
    EXPECT_TRUE(tests.empty());
    EXPECT_EQ(dialog->GetState(), 1);
}

TEST_F(AccountTest, TheConnectionManagersTestReachesALoopbackListenerAndMissesAClosedPort) {
    // The real connection test is used here, so the event loop has to be open before the dialog
    // dials and is closed only after the last round.
    VlEventLoop::instance().setNumThreads(1);
    VlEventLoop::instance().open();
    // This replaces the recording functions with the program's own; just the network check, the
    // host and the port are overridden, before open hands them over.
    services = AccountDialogServices::programDefaults();
    services.isNetworkAvailable = [] { return true; };
    services.testHost = u"127.0.0.1";
    web_test::SilentListener listener;
    const std::string host = listener.host();
    // The listener names itself as address and port, so the port is what follows the colon.
    const int openPort = std::stoi(host.substr(host.find(':') + 1));
    const int closedPort = net_test::freePort();
    for (const auto& [port, state] : {std::pair{openPort, 6}, std::pair{closedPort, 8}}) {
        SCOPED_TRACE(port);
        services.testPort = port;
        open();
        desktop.advance(120'000ms);
        // The fake clock stands still, so only the answer can change the state.
        EXPECT_TRUE(desktop.pumpUntil([&] { return dialog->GetState() != 0; }, 10s));
        EXPECT_EQ(dialog->GetState(), state);
        close();
    }
    VlEventLoop::instance().close();
}

// ---- Leaving --------------------------------------------------------------------------------

TEST_F(AccountTest, CancellingARequiredUpdateAsksAndYesEndsTheProgram) {
    open();
    dialog->SetState(2);
    // The answer is queued before the click, because the message box opens and closes while the
    // click is being handled.
    desktop.answerMessageBox(test::TextHas(u"Are you sure you want to cancel the update process?"),
                             IDNO);
    desktop.clickControl(dialog->m_hWnd, IDCANCEL);
    EXPECT_FALSE(exitCode.has_value());
    EXPECT_EQ(dialog->GetState(), 2);
    desktop.answerMessageBox(test::TextHas(u"Are you sure you want to cancel the update process?"),
                             IDYES);
    desktop.clickControl(dialog->m_hWnd, IDCANCEL);
    // The count covers both clicks, so it also shows that answering No did not call fastExit.
    EXPECT_EQ(fastExits, 1);
    EXPECT_EQ(exitCode, 0);
}

TEST_F(AccountTest, CancelEndsTheProgramBeforeStartUpFinishedAndGoesOfflineAfter) {
    open();
    dialog->SetState(1);
    desktop.clickControl(dialog->m_hWnd, IDCANCEL);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(desktop.messageBoxes().empty());

    // The first Cancel left 0 here. Clearing it lets the second half show that going offline does
    // not end the program.
    exitCode.reset();
    startup.finished = true;
    dialog->SetState(1);
    desktop.answerMessageBox(test::TextHas(u"offline mode"), IDOK);
    desktop.clickControl(dialog->m_hWnd, IDCANCEL);
    EXPECT_FALSE(exitCode.has_value());
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text, loadResWString(807));
    EXPECT_EQ(dialog->GetState(), 5);
    EXPECT_FALSE(dialogShown());
}

TEST_F(AccountTest, TheLinksOpenTheirPagesAndEndTheProgram) {
    photos_test::StubOpener opener(dir.path());
    const std::string base = std::string("http://") + kHost + "/redirect/desktop/1.0/";
    for (const auto& [id, page] : {std::pair{1047, "signUp"}, std::pair{1046, "forgotPassword"}}) {
        SCOPED_TRACE(page);
        // Clearing the recorded calls and the exit code keeps the second link from passing on the
        // first one's results.
        opener.clear();
        exitCode.reset();
        open();
        dialog->SetState(1);
        desktop.pumpUntilIdle();
        desktop.click(desktop.centerOf(dialog->m_hWnd, id));
        ASSERT_TRUE(opener.waitForCalls(1));
        EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{base + page}}));
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(dialog->GetState(), 5);
        close();
    }
}

// ---- Update offer ---------------------------------------------------------------------------

TEST_F(AccountTest, RemindMeLaterPostponesTheOfferByTheReminderTime) {
    // The postponement is kept in the desktop preferences, so the store is set up before the
    // dialog runs.
    mirror();
    open();
    dialog->SetState(3);
    EXPECT_FALSE(visible(IDCANCEL));
    EXPECT_EQ(dialog->m_title, loadResWString(231));
    RECT ok = clientRect(IDOK);
    RECT later = clientRect(1168);
    // With Cancel hidden, OK stands 5 pixels to the left of the reminder button.
    EXPECT_EQ(ok.right, later.left - 5);

    desktop.answerMessageBox(test::TextHas(u"remind you to update"), IDOK);
    desktop.clickControl(dialog->m_hWnd, 1168);
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text, u"We will remind you to update in one week.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, loadResWString(231));
    EXPECT_EQ(dialog->GetState(), 5);
    EXPECT_FALSE(dialogShown());
    VlPhotosDesktopPreferences* prefs = DsCache::instance()->getDesktopPreferences();
    ASSERT_NE(prefs, nullptr);
    // The configured three minutes give 1,700,000,000 + 3 × 60.
    EXPECT_EQ(prefs->updateDate, (VlTimestamp{kNow + 180, 0}));
    // Saved with the record, the date reads back from the store as seconds.microseconds.
    mirror().session.saveObject(*prefs);
    auto stored = DsCache::loadOrCreateDesktopPreferences(mirror().session, prefs->getPath());
    ASSERT_NE(stored, nullptr);
    VlRecord record;
    stored->save(record);
    record.serialize();
    const std::string file = dir.file("prefs.rec");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the outside reader opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.getBuffer()->data()),
               static_cast<std::streamsize>(record.getBuffer()->size()));
    const std::string tree = vl_test::runOracle("record_format.py tree " + file, "");
    // The field's name is written as hexadecimal text.
    std::string name;
    // Each byte becomes two digits, high half first: 'P' is 0x50 and gives "50", 'R' is 0x52 and
    // gives "52".
    for (unsigned char c : std::string("PREF_UPDATE_DATE")) {
        static const char digits[] = "0123456789abcdef";
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    const std::size_t at = tree.find("field " + name + " ");
    ASSERT_NE(at, std::string::npos) << tree;
    const std::string line = tree.substr(at, tree.find('\n', at) - at);
    // The value is whatever follows the last " 4 " on the field's line, here 1700000180.0.
    EXPECT_EQ(line.substr(line.rfind(" 4 ") + 3), std::to_string(kNow + 180) + ".0") << line;

    // Later offers of the run stay postponed, and so does a new dialog on the stored date.
    dialog->SetState(3);
    EXPECT_FALSE(dialogShown());
    // A new dialog remembers nothing of the click, so it can stay hidden only because of the date
    // in the preferences. It still enters state 3.
    dialog->DestroyWindow();
    dialog.reset();
    frame.DestroyWindow();
    open();
    dialog->SetState(3);
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(dialog->GetState(), 3);
}

// ---- Download progress ----------------------------------------------------------------------

TEST_F(AccountTest, ProgressShowsThePercentageAndBothSizes) {
    open();
    struct Case {
        UpdateProgress progress;
        int position;
        const char16_t* text;
    };
    // The position is the share in percent, so 0.5 of 2.0 gives 25. A total of zero must give 0,
    // not a division by zero.
    const Case cases[] = {
        {{1.43f, 1.43f}, 100, u"Downloaded 1.43 MB of 1.43 MB."},
        {{0.5f, 2.0f}, 25, u"Downloaded 0.50 MB of 2.00 MB."},
        {{0, 0}, 0, u"Downloaded 0.00 MB of 0.00 MB."},
    };
    for (const Case& c : cases) {
        // The progress travels as the payload of a posted message, so it takes effect only when
        // the desktop is pumped.
        PostMessage(dialog->m_hWnd, 0x8044, 0, 0, MakePayload(c.progress));
        desktop.pumpUntilIdle();
        EXPECT_EQ(dialog->GetDlgItem(32834)->SendMessage(PBM_GETPOS), c.position);
        EXPECT_EQ(status(), c.text);
    }
}

TEST_F(AccountTest, AFailureOfAGivenUpDownloadDoesNotEndTheSignIn) {
    open();
    // A failure without a download of the dialog's own changes nothing either.
    PostMessage(dialog->m_hWnd, 0x804A, 0, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(dialog->GetState(), 0);
}

// ---- Download ---------------------------------------------------------------------------------

class DownloadTest : public AccountTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(webHost.running());
        // The settings are made when the dialog asks for them, so they pick up the web host's
        // address at that time. The empty exitProgram keeps the updater from ending the test
        // process.
        services.updaterSettings = [this] {
            AutoUpdaterSettings s;
            s.updatePath = web_test::w("http://" + webHost.host() + "/installer");
            s.downloadParent = dir.file("downloads");
            s.trustAnchors = dir.file("no-anchors.pem");
            s.exitProgram = [] {};
            return s;
        };
    }
    void writeInstaller(std::size_t size) {
        std::ofstream(webHost.file("installer"), std::ios::binary) << std::string(size, '#');
    }
    // The dialog offering the update, its OK pressed.
    void startDownload() {
        open();
        dialog->SetState(3);
        desktop.pumpUntilIdle();
        desktop.clickControl(dialog->m_hWnd, IDOK);
    }
    // Of the buttons, fields and links only Cancel, now "Quit", is left.
    bool onlyQuitLeft() const {
        std::set<int> shown = visibleSet();
        // The progress bar is taken out because it may be visible or not, depending on how far the
        // download got.
        shown.erase(32834);
        return shown == std::set<int>{2} && text(IDCANCEL) == u"Quit";
    }

    web_test::WebHost webHost;
    web_test::ShortHttpLimits limits;
};

TEST_F(DownloadTest, AnUnsignedInstallerIsDownloadedWholeThenRefused) {
    writeInstaller(1'500'000);
    startDownload();
    EXPECT_FALSE(enabled(IDOK));
    EXPECT_FALSE(visible(1168));
    // State 12 comes only after the copy is complete, as the bar at 100 shows, so the refusal
    // concerns the content and not the transfer. Its message, 819, differs from the 818 of a
    // failed download.
    ASSERT_TRUE(desktop.pumpUntil([&] { return dialog->GetState() == 12; }, 20s));
    EXPECT_TRUE(visible(32834));
    EXPECT_EQ(dialog->GetDlgItem(32834)->SendMessage(PBM_GETPOS), 100);
    EXPECT_EQ(status(), loadResWString(819));
    EXPECT_TRUE(onlyQuitLeft());
}

TEST_F(DownloadTest, AnAnswerWithoutLengthFailsTheDownload) {
    writeInstaller(5000);
    webHost.configure(R"({"installer": {"no_length": true}})");
    startDownload();
    ASSERT_TRUE(desktop.pumpUntil([&] { return dialog->GetState() == 12; }, 20s));
    EXPECT_EQ(status(), loadResWString(818));
    EXPECT_TRUE(onlyQuitLeft());
}

TEST_F(DownloadTest, GivingUpAStalledDownloadHidesAtOnceAndTheSignInGoesOn) {
    writeInstaller(1'500'000);
    // The host stops after 200,000 of 1,500,000 bytes, so the copy is under way and cannot finish
    // before it is cancelled.
    webHost.configure(R"({"installer": {"stall_after": 200000}})");
    startDownload();
    ASSERT_TRUE(desktop.pumpUntil([&] { return visible(32834); }, 20s));
    desktop.answerMessageBox(test::TextHas(u"cancel the update process"), IDYES);
    // Watched from before the click: the copy can see the cancel and report while the click's
    // own pumping still runs.
    auto failures = desktop.spy(dialog->m_hWnd, {0x804A});
    const auto before = std::chrono::steady_clock::now();
    desktop.clickControl(dialog->m_hWnd, IDCANCEL);
    // Real time is measured because the click must return without waiting for the stalled copy to
    // notice the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_EQ(dialog->GetState(), 5);
    EXPECT_FALSE(dialogShown());
    EXPECT_FALSE(exitCode.has_value());

    // The cancelled copy reports its failure; the dialog no longer listens to it.
    ASSERT_TRUE(desktop.pumpUntil([&] { return failures->count(0x804A) == 1; }, 20s));
    EXPECT_EQ(dialog->GetState(), 5);
    // State 12 would refuse this change, so reaching 1 proves that the late failure did not end
    // the sign-in.
    dialog->SetState(1);
    EXPECT_EQ(dialog->GetState(), 1);
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(visible(CManageAccountDialog::kEmail));
}

}  // namespace
