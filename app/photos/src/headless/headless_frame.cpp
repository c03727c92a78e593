/*
 * Turns messages posted from other parts of the program into tasks that run on the UI thread,
 * where each is printed as a console line and then acted on. Login messages bind a handler that
 * later receives typed credentials, one message runs the start-up handler, and another releases
 * the threads waiting for the store. State used by the dispatch needs no lock because it stays on
 * the UI thread; the ready flag and the last status text are reached from elsewhere and have a
 * mutex each.
 */
#include "headless/headless_frame.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "framework/auth/vl_login_info.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "headless/headless_console.h"
#include "login/login_messages.h"
#include "login/vl_win_login_handler.h"
#include "platform/res_lookup.h"

namespace {

// Pads to at least four digits, so 0x1F gives "0x001F". The longest result, "0xFFFFFFFF", takes 11
// bytes with its terminator and fits the buffer.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// What each message the frame gets means, in a few words after its numbers.
struct MessageWords {
    ui::UINT message;
    const char* words;
};
// Searched from the top for an exact match, so the order of entries doesn't matter, but a repeated
// number would hide the later entry.
constexpr MessageWords kMessageWords[] = {
    {0x8001, "login requested"},
    {0x8002, "finish start-up"},
    {0x8003, "login failed: account disabled"},
    {0x8004, "login failed: unknown address or password"},
    {0x8005, "login failed: wrong password"},
    {0x8006, "login failed: account not registered"},
    {0x8007, "login failed"},
    {0x8008, "login needs an update"},
    {0x8009, "update required"},
    {0x800A, "update available"},
    {0x800B, "offer the update"},
    {0x800C, "proxy settings needed"},
    {0x800D, "proxy authentication needed"},
    {0x800E, "proxy user name needed"},
    {0x800F, "main view ready"},
    {0x8013, "uploads finished"},
    {0x8017, "store ready"},
    {0x801E, "sign-in notice"},
    {0x8018, "account upgraded"},
    {0x8019, "account downgraded"},
    {0x8043, "update download started"},
    {0x8044, "update download progress"},
    {0x804A, "update failed"},
    {0x80A0, "cart items added"},
    {0x80A4, "cart products"},
};

}  // namespace

const char* HeadlessFrame::messageWords(ui::UINT message) {
    for (const MessageWords& entry : kMessageWords)
        if (entry.message == message)
            return entry.words;
    return nullptr;
}

namespace {}  // namespace

// The task group is started here, so work can be queued as soon as the frame exists. The console
// is held by reference and must outlive the frame.
HeadlessFrame::HeadlessFrame(HeadlessConsole& console, VlTaskManager& uiManager)
    : m_console(console), m_uiWork(std::make_unique<VlTaskGroup>(true, true, &uiManager)) {
    m_uiWork->start();
}

// Defined here because the header only forward-declares VlTaskGroup, and the unique_ptr needs the
// complete type to delete it.
HeadlessFrame::~HeadlessFrame() = default;

// Must be set before the finish message is dispatched: without a handler, that message marks
// start-up as finished and a handler set later is not run.
void HeadlessFrame::setFinishStartupHandler(std::function<bool()> handler) {
    m_finishStartup = std::move(handler);
}

void HeadlessFrame::runOnUiThread(std::function<void()> work) {
    m_uiWork->addTask(new VlInvokeFunctionTask(m_uiWork.get(), std::move(work)));
}

bool HeadlessFrame::post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                         std::unique_ptr<ui::MsgPayload> payload) {
    // Checked only when posting: messages queued before quitting began are still dispatched if
    // their tasks run.
    if (m_quitting) {
        return false;
    }
    // The payload lives until the message has been dispatched; no handler here takes it.
    std::shared_ptr<ui::MsgPayload> owned(std::move(payload));
    // The payload is shared rather than uniquely owned because std::function requires a callable
    // that can be copied.
    runOnUiThread([this, msg, wParam, lParam, owned] { dispatch(msg, wParam, lParam); });
    return true;
}

void HeadlessFrame::dispatch(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) {
    const char* words = messageWords(msg);
    const bool namesHandler =
        msg == photos_msg::kAskCredentials || msg == photos_msg::kSignInNotice ||
        (msg >= photos_msg::kUserDisabled && msg <= photos_msg::kMandatoryUpdate);
    // A handler's address means nothing to a reader: the line says that one is named.
    m_console.writeLine("post " + hex(msg) + " " +
                        (namesHandler ? std::string("handler") : std::to_string(wParam)) + " " +
                        std::to_string(lParam) +
                        (words != nullptr ? std::string(" ") + words : ""));
    // Bound before the kept credentials are looked at, so the request that names the handler can
    // be answered at once. A zero wParam unbinds it, and credentials typed after that are kept
    // again.
    if (namesHandler) {
        // The account dialog is bound to the handler the message names.
        m_loginHandler = wParam;
    }
    // The flag is cleared and both strings are emptied by the exchange, so a second request
    // doesn't resend the same login.
    if (msg == photos_msg::kAskCredentials && m_loginKept && m_loginHandler != 0) {
        m_loginKept = false;
        supplyCredentials(std::exchange(m_keptUserName, {}), std::exchange(m_keptPassword, {}));
        m_console.writeLine("login supplied");
    }
    // The account dialog's status text for a failed login.
    static const std::pair<ui::UINT, ui::UINT> kFailureTexts[] = {
        {photos_msg::kUserDisabled, 797},
        {photos_msg::kUserNotFound, 798},
        {photos_msg::kWrongPassword, 799},
        {photos_msg::kUnregisteredUser, 800},
        {photos_msg::kLoginError, 801}};
    for (const auto& [failure, textId] : kFailureTexts) {
        if (msg == failure) {
            m_console.writeLine(u"account " + loadResString(textId));
        }
    }
    // Here lParam is the string resource to show, unlike the failures above, whose texts are fixed
    // by message.
    if (msg == photos_msg::kSignInNotice) {
        m_console.writeLine(u"account " + loadResString(static_cast<ui::UINT>(lParam)));
    }
    if (msg == photos_msg::kFinishStartup && !m_startupFinished) {
        // Start-up finishes once, whether the start-up thread or a login posted first; a
        // handler that cannot finish yet (the store is still opening) waits for the next.
        m_startupFinished = !m_finishStartup || m_finishStartup();
    }
    if (msg == photos_msg::kStoreReady) {
        {
            // Set under the lock so that a waiter can't check the flag, miss the notification and
            // then sleep until its deadline. It is not reset, so later waits succeed at once.
            std::lock_guard<std::mutex> guard(m_readyLock);
            m_ready = true;
        }
        m_readyChanged.notify_all();
    }
}

void HeadlessFrame::whenReady(double seconds, std::function<void(bool ready)> done) {
    // Taken before the thread starts, so its start-up time counts against the wait. The steady
    // clock keeps the deadline unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    std::thread([this, deadline, done = std::move(done)] {
        bool ready = false;
        {
            std::unique_lock<std::mutex> lock(m_readyLock);
            // Returns the flag's value even on timeout, so a wait of 0 seconds simply reports the
            // current state.
            ready = m_readyChanged.wait_until(lock, deadline, [this] { return m_ready; });
        }
        done(ready);
    }).detach();
}

// A tag of 0 addresses whichever instance receives it; otherwise the tags must match. With ownTag
// 7, a request tagged 5 is answered 0. An import activation gets the same answer as a plain one.
uint32_t HeadlessFrame::handleInstanceRequest(uint32_t message, uint32_t tag, uint32_t ownTag) {
    uint32_t answer = 0;
    if (tag == 0 || tag == ownTag) {
        if (message == photos_msg::kActivateInstance || message == photos_msg::kActivateImport) {
            bringToFront();
            answer = photos_msg::kActivateInstance;
        }
    }
    m_console.writeLine("instance " + hex(message) + " tag " + std::to_string(tag) + " answer " +
                        hex(answer));
    return answer;
}

bool HeadlessFrame::supplyCredentials(const std::u16string& userName,
                                      const std::u16string& password) {
    // Only one login is kept: a second call before the request replaces the first.
    if (m_loginHandler == 0) {
        m_loginKept = true;
        m_keptUserName = userName;
        m_keptPassword = password;
        return false;
    }
    VlLoginInfo login;
    login.setUsername(userName);
    login.setPassword(password);
    reinterpret_cast<VlWinLoginHandler*>(m_loginHandler)->supplyCredentials(login);
    return true;
}

void HeadlessFrame::bringToFront() {
    m_console.writeLine("front");
}

void HeadlessFrame::setStatusText(const std::u16string& text) {
    // The status manager rebuilds its line on every change of a photo's files; a reader of the
    // output wants the line only when it reads differently.
    std::lock_guard<std::mutex> guard(m_statusLock);
    // The flag lets an empty first text through, which would otherwise equal the initial
    // m_lastStatus and go unprinted.
    if (m_statusShown && text == m_lastStatus)
        return;
    m_statusShown = true;
    m_lastStatus = text;
    m_console.writeLine(u"status " + text);
}
