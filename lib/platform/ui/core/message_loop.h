// Messages: sending, posting (from any thread, with owned payloads), retrieving and
// dispatching, the quit message, modal loops and the hooks of the application's loop.
//
// One turn of retrieval takes, in order: messages sent from other threads (handled inside the
// call), posted and input messages (first in, first out; input is routed when it reaches the
// front), WM_QUIT once PostQuitMessage was called and the queue is empty, WM_PAINT for a
// window with something to paint (parents before children; one message however often it was
// invalidated), then WM_TIMER for a due timer. Messages for windows that died meanwhile are
// dropped with their payloads. The queue's lock is never held while a message is handled, so
// a post never waits for the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/base/payload.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

// ---- Any thread --------------------------------------------------------------------------------

// Queues the message for `hwnd` (null: a thread message) with an optional payload, which the
// handler may take (TakeMessagePayload) and which is freed otherwise. Never blocks; answers
// TRUE (a dead window is found out at dispatch).
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 std::unique_ptr<MsgPayload> payload = nullptr);
// A message without a window for the UI thread; FALSE for any other thread id.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<MsgPayload> payload = nullptr);
// Has the UI thread handle the message and waits for its answer, at most `timeout`: nothing
// when the time ran out (the message is still handled, once, later) or the window is dead.
// On the UI thread itself it is SendMessage.
std::optional<LRESULT> SendMessageFromThread(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             std::chrono::milliseconds timeout);

// ---- UI thread ---------------------------------------------------------------------------------

// Calls the window's procedure and answers its result (0 for a dead window).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for the next message; FALSE for WM_QUIT (its wParam is the exit code), −1 never.
// `filter` and the range (0, 0: all) restrict what is taken.
BOOL GetMessage(MSG* msg, HWND filter, UINT first, UINT last);
// As GetMessage without waiting: FALSE when there is nothing. PM_NOREMOVE leaves a posted
// message in place (input is routed all the same).
BOOL PeekMessage(MSG* msg, HWND filter, UINT first, UINT last, UINT remove);
// Returns when there is something to retrieve (the backend's wait; the test desktop's scripts).
BOOL WaitMessage();
// For WM_KEYDOWN/WM_SYSKEYDOWN posts the character (WM_CHAR/WM_SYSCHAR) to be retrieved next:
// the key's text, Ctrl+A…Z as control codes 1…26, a US layout otherwise. TRUE when it did.
BOOL TranslateMessage(const MSG* msg);
// Delivers a retrieved message (WM_TIMER with a procedure calls the procedure). A thread
// message or a dead window is dropped. The payload is the handler's to take.
LRESULT DispatchMessage(const MSG* msg);
// WM_QUIT with `exitCode` once the queue is empty; it ends every loop.
void PostQuitMessage(int exitCode);
// Time (GetTickCount) and cursor position of the last retrieved message.
LONG GetMessageTime();
DWORD GetMessagePos();
// The message being handled (innermost), or null outside any handler.
const MSG* CurrentMessage();

// The payload of the message being handled (or of the last one retrieved, while it is not yet
// dispatched or while it is being pre-translated, also in a modal loop inside a handler) when
// it is a T; the caller owns it. Null when there is none, it is not a T, or
// it was taken already. A message sent during the handler has none of its own.
std::unique_ptr<MsgPayload>& CurrentPayloadSlot();
template <class T>
std::unique_ptr<T> TakeMessagePayload() {
    std::unique_ptr<MsgPayload>& slot = CurrentPayloadSlot();
    if (auto* typed = dynamic_cast<T*>(slot.get())) {
        slot.release();
        return std::unique_ptr<T>(typed);
    }
    return nullptr;
}

// ---- Modal loops -------------------------------------------------------------------------------

// Runs the turns until EndModalLoop(window) or WM_QUIT (which is posted again for the loops
// around it, and answers −1). The window's owner is disabled meanwhile. Each message goes to
// `preTranslate` (default: the application's hook) and, unless it answers TRUE, is translated
// and dispatched. When the queue is empty the owner gets WM_ENTERIDLE once and the window
// WM_KICKIDLE until it answers 0; then the application's modal idle hook runs while it answers
// TRUE and nothing arrives (the application's OnIdle does not run). Ends as well when the
// window dies.
int RunModalLoop(HWND window, const std::function<BOOL(MSG*)>& preTranslate = {});
// What the innermost running modal loop does with a message before it is translated: its own
// function, else (and outside modal loops) the application's hook; a thread message its own
// function leaves goes to the application's hook as well. A pump inside a modal loop
// (a test's script) handles messages with it as the loop would.
BOOL CallModalPreTranslate(MSG* msg);
// Ends the innermost modal loop of `window` with `result`; FALSE when none runs.
BOOL EndModalLoop(HWND window, int result);
// The window of the innermost running modal loop, or null.
HWND CurrentModalWindow();
// Loops running on the stack: modal loops and the application's Run (LoopScope).
int LoopDepth();
class LoopScope {
  public:
    LoopScope();
    ~LoopScope();
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;
};

// ---- The application's hooks -------------------------------------------------------------------

// Messages go through `PreTranslateMessage` before they are translated (TRUE: consumed); the
// outermost loop calls `OnIdle(count)` when idle. The application object installs them.
void SetPreTranslateHook(std::function<BOOL(MSG*)> hook);
BOOL CallPreTranslateHook(MSG* msg);
void SetIdleHook(std::function<BOOL(LONG)> hook);
// FALSE when no hook is installed.
BOOL CallIdleHook(LONG count);
// The application's work that must go on while a modal loop runs (a dialog, a message box, a
// tracked menu), as posted work goes on under a modal loop that dispatches it: called when the
// loop has nothing to retrieve, once per call a slice of that work; TRUE while more remains.
// FALSE when no hook is installed.
void SetModalIdleHook(std::function<BOOL()> hook);
BOOL CallModalIdleHook();

namespace core {
// Test hook: called with every message a procedure receives, before it does (spies).
void SetDeliveryObserver(std::function<void(const MSG&)> observer);
// The descriptor the loop waits on; readable when something was posted.
int QueueWakeFd();
// Whether a retrieval would find something now (no side effects beyond sent messages).
bool HasPendingWork();
// Puts a routed message at the front of the queue (the router and TranslateMessage).
void PushFront(const MSG& msg);
}  // namespace core

}  // namespace ui
