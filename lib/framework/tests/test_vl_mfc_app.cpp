// The windowed application frame and the window side of the UI-thread task manager, on the
// test desktop.
#include "framework/mfc/vl_mfc_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/mfc/vl_mfc_task_window.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task.h"
#include "framework/tests/test_support.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_document.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/mfc/c_view.h"
#include "platform/ui/testing/desktop.h"

using namespace std::chrono_literals;

namespace {

// Binds a callable to the singleton UI-thread manager, so schedule() may be called on a worker
// while the body runs wherever that manager is drained. The tests own these objects and keep them
// alive until they have run.
class FunctionTask : public VlTask {
  public:
    explicit FunctionTask(std::function<void()> body)
        : VlTask(&VlMFCEventTaskManager::instance()), m_body(std::move(body)) {}
    void execute() override { m_body(); }

  private:
    std::function<void()> m_body;
};

// Counts its idle calls and knows when one is under way.
class TestApp : public VlMFCApp {
  public:
    TestApp() : VlMFCApp(1, 2, 3, 4) {}
    // The flag brackets the base call, which is where queued tasks run, so a task body can read
    // inIdle to prove it was started from idle processing. The base result is passed on unchanged
    // because it tells the loop whether more idle work is left.
    ui::BOOL OnIdle(ui::LONG count) override {
        ++idleCalls;
        inIdle = true;
        const ui::BOOL more = VlMFCApp::OnIdle(count);
        inIdle = false;
        return more;
    }
    // Returns at once with a preset code, so InitInstance can be tested without any real
    // application body.
    int run() override { return runResult; }

    int idleCalls = 0;
    bool inIdle = false;
    int runResult = 0;
};

// The result of RegisterClassEx is ignored: a test may call this twice on one desktop, and all
// that matters is that the class exists when the window is created.
ui::HWND makeFrame() {
    ui::WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ui::DefWindowProc;
    wc.lpszClassName = u"TestFrame";
    ui::RegisterClassEx(&wc);
    return ui::CreateWindowEx(0, u"TestFrame", u"Frame", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE,
                              10, 10, 400, 300, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(VlMFCTaskWindow, TasksFromAWorkerWakeTheLoopOnceAndRunInTheApplicationsIdleTime) {
    ui::test::Desktop d;
    TestApp app;
    const ui::HWND frame = makeFrame();
    VlMFCTaskWindow& window = VlMFCTaskWindow::instance();
    ASSERT_TRUE(window.init(frame));
    const ui::HWND child = window.hwnd();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ui::GetParent(child), frame);
    std::u16string className = ui::ClassNameOf(child);
    // Window class names are case-insensitive, so the name is folded to upper case before it is
    // compared.
    for (char16_t& c : className) {
        c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    EXPECT_EQ(className, u"STATIC");
    // An exact match on WS_CHILD also proves that WS_VISIBLE is absent. With the zero size checked
    // below, the window can receive messages without showing anything on the frame.
    EXPECT_EQ(ui::GetWindowLongPtr(child, ui::GWL_STYLE), static_cast<ui::LONG_PTR>(ui::WS_CHILD));
    EXPECT_EQ(ui::GetDlgCtrlID(child), 0);
    EXPECT_EQ(ui::WindowText(child), u"");
    ui::RECT r;
    ui::GetWindowRect(child, &r);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);

    // The spy has to be in place before the worker starts, or the single wake message could be
    // missed.
    auto wakes = d.spy(child, {VlMFCTaskWindow::wakeMessage()});
    std::vector<std::unique_ptr<FunctionTask>> tasks;
    int ran = 0;
    bool allOnUiThreadInIdle = true;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<FunctionTask>([&] {
            ++ran;
            allOnUiThreadInIdle = allOnUiThreadInIdle && ui::IsUiThread() && app.inIdle;
        }));
    }
    std::thread worker([&] {
        for (auto& task : tasks) {
            task->schedule();
        }
    });
    // Joining before pumping puts all three tasks in the queue before the loop can drain any. Only
    // the first finds the queue empty, so only one wake is posted; pumping earlier could empty the
    // queue between tasks and cause more.
    worker.join();
    d.pumpUntilIdle();
    EXPECT_EQ(wakes->count(VlMFCTaskWindow::wakeMessage()), 1);
    EXPECT_EQ(wakes->records()[0].wParam, 0u);
    EXPECT_EQ(wakes->records()[0].lParam, 0);
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(allOnUiThreadInIdle);
}

TEST(VlMFCTaskWindow, OneIdleCallRunsTasksForAHundredMillisecondsAndAsksForMore) {
    ui::test::Desktop d;
    TestApp app;
    ASSERT_TRUE(VlMFCTaskWindow::instance().init(makeFrame()));
    int ran = 0;
    std::vector<std::unique_ptr<FunctionTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<FunctionTask>([&] {
            d.clock().advance(60ms);  // each task takes 60 ms
            ++ran;
        }));
        tasks.back()->schedule();
    }
    // The clock stands at 60 ms after the first task, so a second may start; at 120 ms the 100 ms
    // limit has passed and the third stays queued. TRUE reports that remainder, and the next call
    // runs it and returns FALSE.
    EXPECT_TRUE(app.OnIdle(1));
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(app.OnIdle(1));
    EXPECT_EQ(ran, 3);
}

// A dialog shown from inside a task (the first-album offer at a start) holds up neither the
// tasks a worker schedules while it is open (a sign-in's result, the status line) nor those that
// were queued behind the task that shows it; they run inside the dialog's loop, in slices.
TEST(VlMFCTaskWindow, TasksRunInsideAModalLoopOpenedByATask) {
    ui::test::Desktop d;
    TestApp app;
    const ui::HWND frame = makeFrame();
    ASSERT_TRUE(VlMFCTaskWindow::instance().init(frame));
    std::vector<std::string> ran;
    FunctionTask fromWorker([&] { ran.push_back("from a worker"); });
    FunctionTask queuedBehind([&] { ran.push_back("queued behind"); });
    std::vector<std::unique_ptr<FunctionTask>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<FunctionTask>([&] {
            d.clock().advance(60ms);  // a queue longer than one 100 ms slice
            ran.push_back("slow");
        }));
    }
    std::vector<std::string> ranWhileOpen;
    FunctionTask showsDialog([&] {
        const ui::HWND dialog = ui::CreateWindowEx(
            0, u"TestFrame", u"Dialog", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_VISIBLE, 50, 50, 200,
            100, frame, nullptr, nullptr, nullptr);
        // The two handlers are taken in turn as the dialog's loop goes idle. The first queues a
        // task from another thread and joins that thread, so the task is certainly in the queue
        // before the loop continues.
        d.onModal(ui::test::Caption(u"Dialog"), [&](ui::HWND) {
            std::thread worker([&] { fromWorker.schedule(); });
            worker.join();
        });
        // The loop went idle again after the worker's task: whatever ran by now ran inside it.
        d.onModal(ui::test::Caption(u"Dialog"), [&](ui::HWND w) {
            // A copy is taken while the dialog is still open, because ran alone could not tell
            // tasks run inside the modal loop from tasks run after it closed.
            ranWhileOpen = ran;
            // Ends the loop with the code that RunModalLoop returns below; the window itself is
            // left for the task to destroy.
            ui::EndModalLoop(w, ui::IDOK);
        });
        EXPECT_EQ(ui::RunModalLoop(dialog), ui::IDOK);
        ui::DestroyWindow(dialog);
    });
    // This one must be scheduled first so that the other tasks are waiting behind it when it
    // blocks in the modal loop.
    showsDialog.schedule();
    queuedBehind.schedule();
    for (auto& task : slow) {
        task->schedule();
    }
    d.pumpUntilIdle();
    // Tasks run in the order they were queued, the worker's last. The three slow ones take 180 ms
    // together, more than one slice, so the dialog's loop must have come back for the rest.
    EXPECT_EQ(ranWhileOpen,
              (std::vector<std::string>{"queued behind", "slow", "slow", "slow", "from a worker"}));
}

TEST(VlMFCTaskWindow, AfterTheFrameIsDestroyedTasksWaitForTheNextInit) {
    ui::test::Desktop d;
    TestApp app;
    const ui::HWND frame = makeFrame();
    VlMFCTaskWindow& window = VlMFCTaskWindow::instance();
    ASSERT_TRUE(window.init(frame));
    ui::DestroyWindow(frame);
    // Destroying the parent destroys the child window, and the task window must forget its handle
    // so that later tasks are not announced to a dead window.
    EXPECT_EQ(window.hwnd(), nullptr);

    bool ran = false;
    FunctionTask task([&] { ran = true; });
    std::thread worker([&] { task.schedule(); });
    worker.join();
    ui::MSG msg;
    // PM_NOREMOVE only looks, so the check leaves the queue as it was for the pump that follows.
    EXPECT_FALSE(ui::PeekMessage(&msg, nullptr, 0, 0, ui::PM_NOREMOVE)) << "nothing was posted";
    d.pumpUntilIdle();
    EXPECT_FALSE(ran);

    // The drain happens inside init itself: ran is checked with no pumping in between. Without it
    // the waiting task would get no wake, since the queue was already non-empty.
    ASSERT_TRUE(window.init(makeFrame()));  // drains the queue once
    EXPECT_TRUE(ran);
}

TEST(VlMFCApp, InitInstanceRunsAppMainAndKeepsItsExitCode) {
    ui::test::Desktop d;
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    // The logger takes ownership of the appender, so this raw pointer is valid only until
    // removeAppenders is called at the end.
    vl_test::CaptureAppender* lines = capture.get();
    VlLogger* perf = VlLogManager::instance().getLogger(u"perf.framework.app");
    perf->setLevel(kLogDebug1);
    perf->addAppender(std::move(capture));

    struct Case {
        std::vector<std::string> arguments;
        bool initialised;
        int exitCode;
        // An empty string is found in any text, so the rows with "" make no demand on the
        // information stream.
        const char* output;
    };
    const Case cases[] = {
        {{"photos"}, true, 0, ""},
        {{"photos", "--help"}, false, 0, "Usage: "},
        {{"photos", "--version"}, false, 0, "Copyright"},
        {{"photos", "--nonsense"}, false, 1, ""},
    };
    for (const Case& c : cases) {
        TestApp app;
        std::ostringstream info;
        std::ostringstream error;
        app.setStreams(info, error);
        std::vector<char*> argv;
        // InitInstance gets writable char pointers, as main would, so the arguments are copied.
        // The strings must stay put while argv points into them, and argc leaves out the closing
        // null pointer.
        std::vector<std::string> storage = c.arguments;
        for (std::string& a : storage) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        app.setCommandLine(static_cast<int>(storage.size()), argv.data());
        EXPECT_EQ(app.InitInstance() != FALSE, c.initialised) << c.arguments.back();
        EXPECT_EQ(app.getExitCode(), c.exitCode) << c.arguments.back();
        EXPECT_NE(info.str().find(c.output), std::string::npos) << info.str();
    }
    EXPECT_TRUE(lines->contains(u"InitInstance"));
    // The logger is shared by the whole process, so its appender and level are put back for the
    // tests that follow.
    perf->removeAppenders();
    perf->setLevel(kLogUnset);
}

TEST(VlMFCApp, OnceAWindowIsOnTheDisplayTextsGoToMessageBoxes) {
    ui::test::Desktop d;
    TestApp app;
    std::ostringstream info;
    std::ostringstream error;
    app.setStreams(info, error);
    app.showInfo(u"Before any window");
    EXPECT_NE(info.str().find("Before any window"), std::string::npos);
    EXPECT_TRUE(d.messageBoxes().empty());

    ASSERT_NE(makeFrame(), nullptr);
    // The answer has to be arranged before the call, because showError does not return until its
    // message box is closed.
    d.answerMessageBox(ui::test::TextHas(u"Sync stopped"), ui::IDOK);
    app.showError(u"Sync stopped");
    d.answerMessageBox(ui::test::TextHas(u"All done"), ui::IDOK);
    app.showInfo(u"All done");
    ASSERT_EQ(d.messageBoxes().size(), 2u);
    EXPECT_EQ(d.messageBoxes()[0].text, u"Sync stopped");
    // The type also carries the button bits, so the mask isolates the icon, which is what tells an
    // error from an information box.
    EXPECT_EQ(d.messageBoxes()[0].type & ui::MB_ICONMASK, ui::MB_ICONERROR);
    EXPECT_EQ(d.messageBoxes()[1].type & ui::MB_ICONMASK, ui::MB_ICONINFORMATION);
    EXPECT_NE(error.str().find("Sync stopped"), std::string::npos);  // still written and logged
    // Information takes one route or the other, whereas an error goes to both the stream and the
    // box.
    EXPECT_EQ(info.str().find("All done"), std::string::npos);
}

TEST(VlMFCApp, RunReturnsTheQuitCodeAndDrainsTasksInItsIdleTime) {
    ui::test::Desktop d;
    TestApp app;
    ASSERT_TRUE(VlMFCTaskWindow::instance().init(makeFrame()));
    bool ran = false;
    FunctionTask task([&] {
        ran = true;
        // Nothing else in this test ends the loop, so Run can return 5 only if the task was
        // drained from inside it.
        ui::PostQuitMessage(5);
    });
    std::thread worker([&] { task.schedule(); });
    worker.join();
    EXPECT_EQ(app.Run(), 5);
    EXPECT_TRUE(ran);
}

namespace {

// The template creates documents from a runtime class object rather than by type, so the class has
// to describe itself. The function-local static gives one object with a lasting address, and
// GetRuntimeClass returns that same one.
class StartDoc : public ui::CDocument {
  public:
    static const ui::CRuntimeClass* GetThisClass() {
        static const ui::CRuntimeClass c =
            ui::DynamicClass<StartDoc>("StartDoc", ui::CDocument::GetThisClass());
        return &c;
    }
    const ui::CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
};

class StartView : public ui::CView {
  public:
    static const ui::CRuntimeClass* GetThisClass() {
        static const ui::CRuntimeClass c =
            ui::DynamicClass<StartView>("StartView", ui::CView::GetThisClass());
        return &c;
    }
    const ui::CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    // CView leaves OnDraw pure virtual, so even a view that paints nothing must define it to be
    // creatable.
    void OnDraw(ui::CDC*) override {}
};

// Starts as the program does: appMain, then the document template with a hidden main frame,
// which the UI-thread task manager's window joins.
class TemplateApp : public TestApp {
  public:
    ui::BOOL InitInstance() override {
        if (!TestApp::InitInstance()) {
            return FALSE;
        }
        // The application keeps the template and deletes it, so it is allocated here and not
        // freed.
        AddDocTemplate(new ui::CSingleDocTemplate(128, StartDoc::GetThisClass(),
                                                  ui::CFrameWnd::GetThisClass(),
                                                  StartView::GetThisClass()));
        // Must be set before ProcessShellCommand, which creates the main frame and shows it with
        // this value.
        m_nCmdShow = ui::SW_HIDE;
        ui::CCommandLineInfo info;
        ParseCommandLine(info);
        if (!ProcessShellCommand(info)) {
            return FALSE;
        }
        // Comes last because m_pMainWnd is set only once the shell command has opened a document
        // in its frame.
        return VlMFCTaskWindow::instance().init(m_pMainWnd->m_hWnd) ? TRUE : FALSE;
    }
};

}  // namespace

TEST(VlMFCApp, AnApplicationStartedFromItsTemplateRunsTasksInItsIdleTime) {
    ui::test::Desktop d;
    TemplateApp app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(app.m_pMainWnd->IsWindowVisible());
    int ran = 0;
    bool allInIdle = true;
    std::vector<std::unique_ptr<FunctionTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<FunctionTask>([&] {
            allInIdle = allInIdle && app.inIdle;
            // Only the third task quits, so Run cannot return before all of them have run. The
            // exit code 4 then shows that the quit came from here.
            if (++ran == 3) {
                ui::PostQuitMessage(4);
            }
        }));
    }
    std::thread worker([&] {
        for (auto& task : tasks) {
            task->schedule();
        }
    });
    worker.join();
    EXPECT_EQ(app.Run(), 4);
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(allInIdle);
}
