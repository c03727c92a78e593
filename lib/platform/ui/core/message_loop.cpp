// Sending, posting, retrieving and dispatching messages; payload ownership during dispatch;
// the quit message; modal loops and the application's hooks.
#include "platform/ui/core/message_loop.h"

#include <poll.h>

#include <algorithm>

#include "platform/ui/base/clock.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/message_queue.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"

namespace ui {
namespace core {
namespace {

// A message being handled, innermost last; owns the payload until the handler takes it.
struct Frame {
    MSG msg;
    std::unique_ptr<MsgPayload> payload;
};

// Lives on the stack of its RunModalLoop call, while LoopState::modal holds a pointer to it.
// Ending a loop only sets `ended`; the call itself notices and unwinds.
struct ModalLoop {
    HWND hwnd;
    const std::function<BOOL(MSG*)>* preTranslate = nullptr;  // empty: the application's hook
    bool ended = false;
    int result = 0;
};

struct LoopState {
    // Points at the frames on the stack of the running deliver calls, so entries must leave in the
    // reverse order of their arrival.
    std::vector<Frame*> frames;
    // The last message retrieved, with its payload until it is dispatched.
    MSG retrieved{};
    std::unique_ptr<MsgPayload> retrievedPayload;
    // A flag and not a queued item, so that retrieve can hold WM_QUIT back until no queued message
    // matches.
    bool quit = false;
    int quitCode = 0;
    std::vector<ModalLoop*> modal;
    // For each pre-translation under way, how many handlers ran around it: while it runs, the
    // message it looks at is the last one retrieved, also inside a handler's modal loop.
    std::vector<size_t> preTranslating;
    int depth = 0;
    std::function<void(const MSG&)> observer;
    std::function<BOOL(MSG*)> preTranslate;
    std::function<BOOL(LONG)> idle;
    std::function<BOOL()> modalIdle;
};

// Allocated once and never freed, so it can still be used while static objects are being
// destroyed.
LoopState& state() {
    static LoopState* s_state = new LoopState();
    return *s_state;
}

MessageQueue& queue() {
    return MessageQueue::instance();
}

// Marks a pre-translation of the last retrieved message while it runs (CurrentPayloadSlot).
struct PreTranslating {
    // The number of frames tells whose payload counts. Pre-translation inside one handler records
    // 1; if the hook then sends a message there are 2 frames, the numbers differ, and
    // CurrentPayloadSlot answers the sent message's own slot.
    PreTranslating() { state().preTranslating.push_back(state().frames.size()); }
    ~PreTranslating() { state().preTranslating.pop_back(); }
    PreTranslating(const PreTranslating&) = delete;
    PreTranslating& operator=(const PreTranslating&) = delete;
};

// Time and position are left out, so a MSG that agrees in these four fields counts as the
// retrieved one.
bool sameMessage(const MSG& a, const MSG& b) {
    return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam &&
           a.lParam == b.lParam;
}

// Every procedure call in this file goes through here, so that CurrentMessage and
// CurrentPayloadSlot see the right frame. A dead window answers 0, and the payload is freed.
LRESULT deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                std::unique_ptr<MsgPayload> payload) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || w->proc == nullptr) {
        return 0;
    }
    // Read before the observer and the procedure run: either may destroy the window, and the
    // record is not touched after this.
    const WNDPROC proc = w->proc;
    POINT cursor;
    GetCursorPos(&cursor);
    Frame frame{MSG{hwnd, message, wParam, lParam, GetTickCount(), cursor}, std::move(payload)};
    LoopState& s = state();
    s.frames.push_back(&frame);
    // Declared after `frame`, so it is destroyed first: the pointer leaves the list before the
    // frame and an untaken payload are freed.
    struct Pop {
        ~Pop() { state().frames.pop_back(); }
    } pop;
    if (s.observer) {
        s.observer(frame.msg);
    }
    return proc(hwnd, message, wParam, lParam);
}

void handleSentMessages() {
    // The shared pointer keeps the record alive even when the sender has timed out and gone. For a
    // dead window `result` stays empty, which the sender receives as no answer.
    for (const std::shared_ptr<SentMessage>& sent : queue().takeSent()) {
        std::optional<LRESULT> result;
        if (FindWindowRecord(sent->msg.hwnd) != nullptr) {
            result = deliver(sent->msg.hwnd, sent->msg.message, sent->msg.wParam, sent->msg.lParam,
                             nullptr);
        }
        // Locked only after the handler has run, so a sender whose time runs out can return while
        // the handler is still busy.
        std::lock_guard<std::mutex> guard(sent->lock);
        sent->result = result;
        sent->done = true;
        sent->doneSignal.notify_all();
    }
}

bool deadTarget(const MSG& msg) {
    return msg.hwnd != nullptr && FindWindowRecord(msg.hwnd) == nullptr;
}

bool inRange(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Routes raw input waiting at the front of the queue until a message is there.
void routeFrontInput() {
    // The routed message takes the place its input had, ahead of whatever was queued later. Input
    // that yields no message is used up and the next item is looked at. No filter is consulted, so
    // even a peek routes input.
    while (queue().frontIsInput()) {
        std::optional<QueueItem> item = queue().takeFront();
        if (!item || !item->input) {
            return;
        }
        if (std::optional<MSG> routed = RouteInput(*item->input)) {
            QueueItem message;
            message.msg = *routed;
            queue().pushFront(std::move(message));
            return;
        }
    }
}

void remember(const MSG& msg, std::unique_ptr<MsgPayload> payload) {
    LoopState& s = state();
    s.retrieved = msg;
    s.retrievedPayload = std::move(payload);  // an untaken earlier payload is freed here
}

// One turn of retrieval (see message_loop.h); false when there is nothing.
bool retrieve(MSG* out, HWND filter, UINT first, UINT last, bool remove) {
    // Done on every retrieval, also for a peek that finds nothing, so senders on other threads get
    // their answers whenever the UI thread looks for messages.
    handleSentMessages();
    ApplyVisibilityChanges();
    for (;;) {
        routeFrontInput();
        std::optional<QueueItem> item = queue().takeMatching(filter, first, last, remove);
        if (!item) {
            break;
        }
        if (deadTarget(item->msg)) {
            // A peek leaves the dead message in the queue; without this second call, which removes
            // it, the loop would find it again forever.
            if (!remove) {
                queue().takeMatching(filter, first, last, true);  // dropped, payload freed
            }
            continue;
        }
        *out = item->msg;
        // Only a removed message becomes the last retrieved one; a peek leaves GetMessageTime,
        // GetMessagePos and the kept payload as they were.
        if (remove) {
            remember(item->msg, std::move(item->payload));
        }
        return true;
    }
    LoopState& s = state();
    // Neither the window filter nor the range is looked at, so a restricted retrieval gets WM_QUIT
    // too. A peek leaves the flag set for the next call.
    if (s.quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0, GetTickCount(), {}};
        if (remove) {
            s.quit = false;
            remember(*out, nullptr);
        }
        return true;
    }
    if (inRange(WM_PAINT, first, last)) {
        while (HWND hwnd = NextWindowToPaint(filter)) {
            PaintFrameIfDue(hwnd);  // the frame first, as a window is shown or resized
            // Looked up again because painting the frame can run handlers that destroy the window
            // or leave it nothing to paint; then the next window is tried.
            Window* w = FindWindowRecord(hwnd);
            if (w == nullptr || (w->update.empty() && !w->erase)) {
                continue;
            }
            *out = MSG{hwnd, WM_PAINT, 0, 0, GetTickCount(), {}};
            if (remove) {
                remember(*out, nullptr);
            }
            return true;
        }
    }
    if (inRange(WM_TIMER, first, last)) {
        // A peek passes `remove` as false, so the timer stays due for the retrieval that takes it.
        if (std::optional<MSG> timer = TakeDueTimer(filter, remove)) {
            *out = *timer;
            if (remove) {
                remember(*out, nullptr);
            }
            return true;
        }
    }
    return false;
}

// Waits until the queue's descriptor wakes it or the next timer is due. With a timer due at 1250
// ms and the clock at 1200 the timeout is 50; an overdue timer would give a negative number, which
// poll takes as forever, so it is raised to 0. Without timers it stays −1, no limit.
void waitForWork() {
    int timeout = -1;
    if (std::optional<std::chrono::milliseconds> due = NextTimerDue()) {
        timeout = static_cast<int>(std::max<long long>(0, (*due - CurrentClock().now()).count()));
    }
    if (IsBackendOpen()) {
        CurrentBackend().wait(queue().wakeFd(), timeout);
    } else {
        pollfd fd{queue().wakeFd(), POLLIN, 0};
        ::poll(&fd, 1, timeout);
    }
    // Clears the wake-up, or the next wait would return at once. Callers must look at the queue
    // again before they wait again.
    queue().consumeWake();
}

}  // namespace

LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return deliver(hwnd, message, wParam, lParam, nullptr);
}

void SetDeliveryObserver(std::function<void(const MSG&)> observer) {
    state().observer = std::move(observer);
}

int QueueWakeFd() {
    return queue().wakeFd();
}

bool HasPendingWork() {
    ApplyVisibilityChanges();
    if (!queue().empty() || state().quit) {
        return true;
    }
    if (NextWindowToPaint(nullptr) != nullptr) {
        return true;
    }
    // Only looks: the timer is not used up by asking.
    return TakeDueTimer(nullptr, false).has_value();
}

void PushFront(const MSG& msg) {
    QueueItem item;
    item.msg = msg;
    queue().pushFront(std::move(item));
}

// Leaves the modal list, the loop depth and the hooks alone: RunModalLoop calls still on the stack
// take their own entries out as they return.
void ResetMessages() {
    queue().clear();
    LoopState& s = state();
    s.retrievedPayload.reset();
    s.retrieved = MSG{};
    s.quit = false;
    s.quitCode = 0;
    s.observer = nullptr;
}

void ResetLoops() {
    // The entries stay in the list, since each belongs to a call that has yet to return; that call
    // removes it and answers −1.
    for (ModalLoop* loop : state().modal) {
        loop->ended = true;
        loop->result = -1;
    }
}

}  // namespace core

using namespace core;

// ---- Any thread --------------------------------------------------------------------------------

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 std::unique_ptr<MsgPayload> payload) {
    QueueItem item;
    item.msg = MSG{hwnd, message, wParam, lParam, GetTickCount(), {}};
    item.payload = std::move(payload);
    queue().post(std::move(item));
    return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<MsgPayload> payload) {
    // 0 is refused by itself because UiThreadId can be 0 as well, and the two would then compare
    // equal.
    if (threadId == 0 || threadId != UiThreadId()) {
        return FALSE;
    }
    return PostMessage(nullptr, message, wParam, lParam, std::move(payload));
}

std::optional<LRESULT> SendMessageFromThread(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             std::chrono::milliseconds timeout) {
    // The UI thread must not wait here: it is the one that would have to handle the message, so it
    // calls the procedure directly.
    if (IsUiThread()) {
        if (!IsWindow(hwnd)) {
            return std::nullopt;
        }
        return SendMessage(hwnd, message, wParam, lParam);
    }
    if (UiThreadId() == 0 || !IsWindow(hwnd)) {
        return std::nullopt;
    }
    // Shared with the queue, since this call may time out and return before the UI thread reaches
    // the message.
    auto sent = std::make_shared<SentMessage>();
    sent->msg = MSG{hwnd, message, wParam, lParam, GetTickCount(), {}};
    queue().send(sent);
    std::unique_lock<std::mutex> lock(sent->lock);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    if (!sent->doneSignal.wait_for(lock, timeout, [&] { return sent->done; })) {
        return std::nullopt;
    }
    return sent->result;
}

// ---- UI thread ---------------------------------------------------------------------------------

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!CheckUiThread("SendMessage")) {
        return 0;
    }
    return deliver(hwnd, message, wParam, lParam, nullptr);
}

BOOL PeekMessage(MSG* msg, HWND filter, UINT first, UINT last, UINT remove) {
    if (!CheckUiThread("PeekMessage") || msg == nullptr) {
        return FALSE;
    }
    return retrieve(msg, filter, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND filter, UINT first, UINT last) {
    if (!CheckUiThread("GetMessage") || msg == nullptr) {
        return FALSE;
    }
    // A wake-up does not promise a message that fits the filter, so retrieval is tried again after
    // each wait.
    while (!retrieve(msg, filter, first, last, true)) {
        waitForWork();
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
    if (!CheckUiThread("WaitMessage")) {
        return FALSE;
    }
    // Waits at most once and may return with nothing to retrieve, for example after a wake-up for
    // a sent message; callers loop, as RunModalLoop does.
    handleSentMessages();
    if (!HasPendingWork()) {
        waitForWork();
    }
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!CheckUiThread("DispatchMessage") || msg == nullptr) {
        return 0;
    }
    LoopState& s = state();
    std::unique_ptr<MsgPayload> payload;
    // The payload goes along only when `msg` is the message last retrieved; a MSG built by the
    // caller is delivered without one. Once moved here, it is freed on every return below that
    // does not pass it on.
    if (s.retrievedPayload && sameMessage(*msg, s.retrieved)) {
        payload = std::move(s.retrievedPayload);
    }
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // The procedure is called without a frame, so CurrentMessage inside it answers the handler
        // around it, if any. A timer whose window has died is dropped.
        if (msg->hwnd == nullptr || FindWindowRecord(msg->hwnd) != nullptr) {
            reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam,
                                                     GetTickCount());
        }
        return 0;
    }
    if (msg->hwnd == nullptr) {
        return 0;  // a thread message nobody took; its payload is freed
    }
    return deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam, std::move(payload));
}

void PostQuitMessage(int exitCode) {
    if (!CheckUiThread("PostQuitMessage")) {
        return;
    }
    // Only notes the request; retrieve makes the message from it. A second call before that
    // replaces the exit code.
    state().quit = true;
    state().quitCode = exitCode;
}

LONG GetMessageTime() {
    return static_cast<LONG>(state().retrieved.time);
}

DWORD GetMessagePos() {
    const POINT& pt = state().retrieved.pt;
    // x goes into the low word and y into the high one: (100, 50) becomes 0x00320064.
    return MAKELONG(static_cast<unsigned>(pt.x), static_cast<unsigned>(pt.y));
}

const MSG* CurrentMessage() {
    LoopState& s = state();
    // The pointer is into the frame of a running deliver call, so it is good only until that
    // handler returns.
    return s.frames.empty() ? nullptr : &s.frames.back()->msg;
}

std::unique_ptr<MsgPayload>& CurrentPayloadSlot() {
    LoopState& s = state();
    // Equal counts mean no handler has started since the pre-translation began, so the retrieved
    // message is the one being looked at, even though an outer handler's frame is on the list.
    if (!s.preTranslating.empty() && s.preTranslating.back() == s.frames.size()) {
        return s.retrievedPayload;
    }
    return s.frames.empty() ? s.retrievedPayload : s.frames.back()->payload;
}

// ---- Modal loops -------------------------------------------------------------------------------

LoopScope::LoopScope() {
    ++state().depth;
}

LoopScope::~LoopScope() {
    --state().depth;
}

int LoopDepth() {
    return state().depth;
}

HWND CurrentModalWindow() {
    const auto& modal = state().modal;
    return modal.empty() ? nullptr : modal.back()->hwnd;
}

BOOL EndModalLoop(HWND window, int result) {
    if (!CheckUiThread("EndModalLoop")) {
        return FALSE;
    }
    auto& modal = state().modal;
    // Searched from the innermost out, passing over loops already ended, so a second call for the
    // same window reaches its next loop outward. RunModalLoop sees the flag once the current
    // handler returns.
    for (auto it = modal.rbegin(); it != modal.rend(); ++it) {
        if ((*it)->hwnd == window && !(*it)->ended) {
            (*it)->ended = true;
            (*it)->result = result;
            return TRUE;
        }
    }
    return FALSE;
}

int RunModalLoop(HWND window, const std::function<BOOL(MSG*)>& preTranslate) {
    if (!CheckUiThread("RunModalLoop") || !IsWindow(window)) {
        return -1;
    }
    // Keeps a pointer to the caller's function, not a copy; an argument, even the default one,
    // outlives the call.
    ModalLoop loop{window, &preTranslate};
    LoopScope scope;
    state().modal.push_back(&loop);
    const HWND owner = GetWindow(window, GW_OWNER);
    // Only an owner that was enabled is disabled here and enabled again at the end. A nested loop
    // with the same owner finds it disabled and leaves it so for the outer loop.
    const bool disabledOwner = owner != nullptr && IsWindowEnabled(owner);
    if (disabledOwner) {
        EnableWindow(owner, FALSE);
    }
    // Set again after each message handled, so the idle messages go out once each time the queue
    // runs dry.
    bool idle = true;
    while (!loop.ended && IsWindow(window)) {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (idle) {
                idle = false;
                if (owner != nullptr) {
                    SendMessage(owner, WM_ENTERIDLE, MSGF_DIALOGBOX,
                                reinterpret_cast<LPARAM>(window));
                }
                // The count goes 0, 1, 2… in lParam until the window answers 0. A window destroyed
                // meanwhile also answers 0, which ends the round.
                for (LONG count = 0;
                     !loop.ended && SendMessage(window, WM_KICKIDLE, MSGF_DIALOGBOX, count) != 0;
                     ++count) {
                }
                // Back to the top first, since the idle handlers may have posted messages, ended
                // the loop or destroyed the window.
                continue;
            }
            // The application's own work goes on under the dialog, a slice at a time with the
            // queue looked at in between.
            if (!loop.ended && CallModalIdleHook()) {
                continue;
            }
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Retrieval cleared the quit flag, so it is set again for the loop outside; the break
            // keeps this loop from retrieving it a second time.
            PostQuitMessage(static_cast<int>(msg.wParam));
            loop.result = -1;
            break;
        }
        const BOOL consumed = CallModalPreTranslate(&msg);
        if (!consumed) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        idle = true;
    }
    // A message handled in the loop may have destroyed the owner.
    if (disabledOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    auto& modal = state().modal;
    // Must happen before returning, as the entry points at this call's local variable.
    modal.erase(std::find(modal.begin(), modal.end(), &loop));
    return loop.result;
}

BOOL CallModalPreTranslate(MSG* msg) {
    PreTranslating scope;
    const auto& modal = state().modal;
    // A loop that has ended but not yet returned is passed over, so the next one outward decides.
    // If the first running loop has no function of its own, the search stops there and the
    // application's hook is asked.
    for (auto it = modal.rbegin(); it != modal.rend(); ++it) {
        if (!(*it)->ended) {
            if ((*it)->preTranslate != nullptr && *(*it)->preTranslate) {
                if ((*(*it)->preTranslate)(msg)) {
                    return TRUE;
                }
                // A thread message has no window to be dispatched to: unless the application
                // takes it, work another thread posted to this one would be lost whenever a
                // dialog or message box happens to be open.
                return msg->hwnd == nullptr ? CallPreTranslateHook(msg) : FALSE;
            }
            break;
        }
    }
    return CallPreTranslateHook(msg);
}

// ---- Hooks -------------------------------------------------------------------------------------

void SetPreTranslateHook(std::function<BOOL(MSG*)> hook) {
    state().preTranslate = std::move(hook);
}

BOOL CallPreTranslateHook(MSG* msg) {
    // Called from CallModalPreTranslate this marks the same number of frames a second time, which
    // leaves the payload slot the same.
    PreTranslating scope;
    return state().preTranslate ? state().preTranslate(msg) : FALSE;
}

void SetIdleHook(std::function<BOOL(LONG)> hook) {
    // An empty function removes the hook; CallIdleHook then answers FALSE.
    state().idle = std::move(hook);
}

BOOL CallIdleHook(LONG count) {
    return state().idle ? state().idle(count) : FALSE;
}

void SetModalIdleHook(std::function<BOOL()> hook) {
    state().modalIdle = std::move(hook);
}

// While this answers TRUE, RunModalLoop goes round without waiting, so the hook must answer FALSE
// once its work is done or the loop never sleeps.
BOOL CallModalIdleHook() {
    return state().modalIdle ? state().modalIdle() : FALSE;
}

}  // namespace ui
