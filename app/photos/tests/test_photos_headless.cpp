// The headless host: its frame's lines, the finish of start-up once, instance requests, and the
// quit by command and by the end of the input.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "framework/task/vl_mfc_event_task_manager.h"
#include "headless/headless_host.h"

namespace {

// Starts the input and runs the host's loop on this thread until the quit handler ends it.
std::string runHost(HeadlessHost& host, std::ostringstream& out) {
    // Commands are read on a thread of their own while the loop runs on the caller's. The quit
    // handler has to be set before this call and must end the loop, or runLoop would not return.
    // The text is read after the loop has ended.
    host.startInput(false);
    host.runLoop();
    return out.str();
}

// Posts wait in a queue until the loop runs, while status text is written at once. That is why the
// status line comes first in the output although it is set after the three posts.
TEST(PhotosHeadlessHost, FinishStartupOnceAndEveryPostOnItsLine) {
    VlMFCEventTaskManager manager;
    std::istringstream in("quit\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    int finished = 0;
    // Returns true on its first call, which finishes start-up. The second 0x8002 still gets its
    // output line but does not call the handler again, so the count stays at 1.
    host.frame().setFinishStartupHandler([&] { return ++finished > 0; });
    ASSERT_TRUE(host.createMainWindow());
    MainFrameSink* frame = host.mainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->post(0x8002, 1, 0));
    EXPECT_TRUE(frame->post(0x8002, 0, 0, ui::MakePayload(std::u16string(u"owned"))));
    EXPECT_TRUE(frame->post(0x8017, 0, 7));
    frame->setStatusText(u"Uploading 2 photos");
    int quits = 0;
    // The quit command just calls this handler; ending the loop is left to it.
    host.setQuitHandler([&] {
        ++quits;
        host.endLoop(0);
    });
    EXPECT_EQ(runHost(host, out),
              "status Uploading 2 photos\n"
              "post 0x8002 1 0 finish start-up\n"
              "post 0x8002 0 0 finish start-up\n"
              "post 0x8017 0 7 store ready\n");
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(frame->isQuitting());
    EXPECT_FALSE(frame->post(0x8002, 1, 0));  // nothing is taken once quitting
}

// The last argument, 42, is the running user's tag. A request is accepted if its tag is 42, or 0
// with message 0x82A1, and the accepted answer is 0x82A1 even for message 0x8542. Tag 43 gets 0.
TEST(PhotosHeadlessHost, InstanceRequestsAnswerTheirOwnUserOnly) {
    VlMFCEventTaskManager manager;
    std::istringstream in("");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    host.createMainWindow();
    struct Case {
        uint32_t message;
        uint32_t tag;
        uint32_t answer;
    };
    const Case cases[] = {{0x82A1, 0, 0x82A1},
                          {0x82A1, 42, 0x82A1},
                          {0x8542, 42, 0x82A1},
                          {0x82A1, 43, 0},
                          {0x8542, 43, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(host.frame().handleInstanceRequest(c.message, c.tag, 42), c.answer);
    }
    // No loop runs in this test: the lines are written during the calls. The "front" line comes
    // before an accepted request and is absent for the refused ones.
    EXPECT_EQ(out.str(),
              "front\ninstance 0x82A1 tag 0 answer 0x82A1\n"
              "front\ninstance 0x82A1 tag 42 answer 0x82A1\n"
              "front\ninstance 0x8542 tag 42 answer 0x82A1\n"
              "instance 0x82A1 tag 43 answer 0x0000\n"
              "instance 0x8542 tag 43 answer 0x0000\n");
}

// Questions and commands share one input. The two questions and the dialog use up "yes", "no" and
// "1" in that order, so just "bogus" is left for the loop to treat as a command.
TEST(PhotosHeadlessHost, QuestionsTakeTheNextLineAndTheEndOfInputQuits) {
    VlMFCEventTaskManager manager;
    std::istringstream in("yes\nno\n1\nbogus\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    // The input has to be running before the first question, since the answers come from its
    // lines.
    host.startInput(false);
    EXPECT_TRUE(host.prompt().ask(u"Clear local database?", u"Photos"));
    EXPECT_FALSE(host.prompt().ask(u"Clear user login information?", u"Photos"));
    EXPECT_EQ(host.prompt().runNoQuotaDialog(), 1);
    // A message expects no answer and takes no line; otherwise "bogus" would vanish from the
    // output.
    host.prompt().message(u"Hello", u"Photos", UserPrompt::Icon::kError);
    int quits = 0;
    host.setQuitHandler([&] {
        ++quits;
        host.endLoop(3);
    });
    // The value given to endLoop comes back as the loop's result. The input holds no quit command,
    // so it is its end that calls the handler, once.
    EXPECT_EQ(host.runLoop(), 3);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(out.str(),
              "question Photos: Clear local database?\n"
              "question Photos: Clear user login information?\n"
              "dialog no-quota\n"
              "message Photos: Hello\n"
              "unknown command bogus (\"help\" lists the commands)\n");
    // Once the input has ended, a question is answered no.
    EXPECT_FALSE(host.prompt().ask(u"Again?", u"Photos"));
}

// Null text means no keys. Names match in either case and order, and may be separated by a comma,
// a space or both.
TEST(PhotosHeadlessHost, KeysFromTheEnvironmentText) {
    const auto none = UiHost::parseModifierKeys(nullptr);
    EXPECT_FALSE(none.ctrl || none.shift || none.alt);
    const auto two = UiHost::parseModifierKeys("Ctrl, shift");
    EXPECT_TRUE(two.ctrl && two.shift && !two.alt);
    const auto all = UiHost::parseModifierKeys("alt ctrl,shift");
    EXPECT_TRUE(all.ctrl && all.shift && all.alt);
}

}  // namespace

namespace {

TEST(PhotosHeadlessHost, ALoginBeforeAnyRequestIsKeptAndFailedLoginsShowTheirText) {
    VlMFCEventTaskManager manager;
    // The first login is complete. The second has a user name but no password, so it is refused
    // with the usage text.
    std::istringstream in("login alice@example.com pw\nlogin lonely\nquit\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    ASSERT_TRUE(host.createMainWindow());
    // A wrong password names its handler; the account dialog shows text 799.
    EXPECT_TRUE(host.mainFrame()->post(0x8005, 0, 0));
    host.setQuitHandler([&] { host.endLoop(0); });
    const std::string text = runHost(host, out);
    // The bad command is answered on the input's thread, the rest in the UI thread's order.
    const std::string uiLines =
        "post 0x8005 handler 0 login failed: wrong password\n"
        "account The password entered did not match any accounts on record.\n";
    const std::string refusal =
        "unknown command login lonely\nusage login <user name> <password...>\n";
    // Two threads write to the output, so the refusal may land before, between or after the other
    // lines. It is therefore searched for as one block and cut out, and the remaining lines are
    // compared in their fixed order.
    ASSERT_NE(text.find(refusal), std::string::npos) << text;
    std::string rest = text;
    rest.erase(rest.find(refusal), refusal.size());
    EXPECT_EQ(rest, uiLines + "login kept until the program asks for it\n");
}

}  // namespace

namespace {

TEST(PhotosHeadlessHost, StartupFinishesOnTheFirst0x8002ItsHandlerCanFinish) {
    VlMFCEventTaskManager manager;
    std::istringstream in("quit\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    // The first 0x8002 comes from a login while the store is still opening.
    int calls = 0;
    // Fails on the first call and succeeds on the second. A false result leaves start-up open, so
    // the next 0x8002 tries again; after the true result the third message no longer reaches the
    // handler, and the count stops at 2.
    host.frame().setFinishStartupHandler([&] { return ++calls == 2; });
    ASSERT_TRUE(host.createMainWindow());
    for (int i = 0; i < 3; ++i) {
        // The first parameter runs 0, 1, 0.
        host.mainFrame()->post(0x8002, i == 1 ? 1 : 0, 0);
    }
    host.setQuitHandler([&] { host.endLoop(0); });
    runHost(host, out);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(host.frame().isStartupFinished());
}

TEST(PhotosHeadlessHost, WaitReadyEndsAt0x8017OrItsDeadline) {
    VlMFCEventTaskManager manager;
    // Four ways to get the seconds wrong: not a number, negative, too large and missing. Each is
    // answered with the usage text instead of starting a wait.
    std::istringstream in("waitready x\nwaitready -1\nwaitready 4000\nwaitready\nquit\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    ASSERT_TRUE(host.createMainWindow());
    // A promise accepts one value and throws on a second, so each callback may run just once.
    std::promise<bool> early;
    std::promise<bool> waiting;
    // A wait of 0 seconds is over at once, and with no 0x8017 seen yet it reports false.
    host.frame().whenReady(0, [&](bool ready) { early.set_value(ready); });
    auto expired = early.get_future();
    // The limit of 10 seconds turns a callback that never comes into a failed test instead of a
    // hang.
    ASSERT_EQ(expired.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(expired.get());
    // A wait under way is released by the message, long before its deadline.
    host.frame().whenReady(600, [&](bool ready) { waiting.set_value(ready); });
    // This only queues the message. The wait registered above is released when the loop inside
    // runHost handles it.
    host.mainFrame()->post(0x8017, 0, 0);
    host.setQuitHandler([&] { host.endLoop(0); });
    EXPECT_EQ(runHost(host, out),
              "post 0x8017 0 0 store ready\n"
              "unknown command waitready x\n"
              "usage waitready <seconds>\n"
              "unknown command waitready -1\n"
              "usage waitready <seconds>\n"
              "unknown command waitready 4000\n"
              "usage waitready <seconds>\n"
              "unknown command waitready\n"
              "usage waitready <seconds>\n");
    auto released = waiting.get_future();
    ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(released.get());
    std::promise<bool> late;
    // Readiness is remembered: the same 0 second wait that reported false before now reports true.
    host.frame().whenReady(0, [&](bool ready) { late.set_value(ready); });
    auto answer = late.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

}  // namespace

namespace {

// The form of a command is checked before the state of the store. Complete commands get "store not
// ready", as no 0x8017 is posted here, while incomplete ones get their usage text. "import -r"
// lacks both album and folder, and "import /tmp" has one argument where two are needed.
TEST(PhotosHeadlessHost, ImportCommandsNeedTheStoreAndWholeArguments) {
    VlMFCEventTaskManager manager;
    std::istringstream in(
        "import - /tmp\n"
        "import -r - /tmp\n"
        "import -r\n"
        "import /tmp\n"
        "drop - a b.jpg\n"
        "drop x.jpg\n"
        "cancel\n"
        "waitidle soon\n"
        "waituploads 4000\n"
        "waitidle\n"
        "quit\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    ASSERT_TRUE(host.createMainWindow());
    host.setQuitHandler([&] { host.endLoop(0); });
    EXPECT_EQ(runHost(host, out),
              "store not ready\n"
              "store not ready\n"
              "unknown command import -r\n"
              "usage import [-r] <album|-> <folder...>\n"
              "unknown command import /tmp\n"
              "usage import [-r] <album|-> <folder...>\n"
              "store not ready\n"
              "unknown command drop x.jpg\n"
              "usage drop <album|-> <file...>\n"
              "store not ready\n"
              "unknown command waitidle soon\n"
              "usage waitidle <seconds>\n"
              "unknown command waituploads 4000\n"
              "usage waituploads <seconds>\n"
              "unknown command waitidle\n"
              "usage waitidle <seconds>\n");
}

// Each text is compared with the last one shown, not with all earlier ones. Five calls give three
// lines, and "Connected" appears again because another text came in between.
TEST(PhotosHeadlessHost, StatusLinesOnlyWhenTheirTextChanges) {
    VlMFCEventTaskManager manager;
    std::istringstream in("");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    ASSERT_TRUE(host.createMainWindow());
    for (const char16_t* text : {u"Connected", u"Connected", u"Creating thumbnails (2 remaining)",
                                 u"Creating thumbnails (2 remaining)", u"Connected"}) {
        host.mainFrame()->setStatusText(text);
    }
    EXPECT_EQ(out.str(),
              "status Connected\n"
              "status Creating thumbnails (2 remaining)\n"
              "status Connected\n");
}

}  // namespace
