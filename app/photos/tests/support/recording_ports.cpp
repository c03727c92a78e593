/*
 * Turns calls on the application's ports into entries a test can read back, with replies taken
 * from fields the test sets beforehand. Work queued on the host runs inside runLoop on the calling
 * thread.
 */
#include "support/recording_ports.h"

namespace photos_test {

void RecordingPrompt::message(const std::u16string& text, const std::u16string& caption,
                              Icon icon) {
    calls.push_back({"message", text, caption, icon});
}

bool RecordingPrompt::ask(const std::u16string& text, const std::u16string& caption) {
    calls.push_back({"ask", text, caption, Icon::kQuestion});
    if (answers.empty()) {
        return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

int RecordingPrompt::runNoQuotaDialog() {
    calls.push_back({"noQuota", {}, {}, Icon::kNone});
    return noQuotaAnswer;
}

bool RecordingFrame::post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                          std::unique_ptr<ui::MsgPayload> payload) {
    // A refused post leaves no entry in `posts`, and its payload is destroyed on return.
    if (quitting) {
        return false;
    }
    posts.push_back({msg, wParam, lParam, std::move(payload)});
    return true;
}

uint32_t RecordingFrame::handleInstanceRequest(uint32_t message, uint32_t tag, uint32_t ownTag) {
    // With ownTag 7, tags 0 and 7 activate the window, while tag 9 gets 0 and leaves frontCount
    // alone.
    const uint32_t answer = tag != 0 && tag != ownTag ? 0 : photos_msg::kActivateInstance;
    if (answer != 0) {
        bringToFront();
    }
    requests.push_back({message, tag, answer});
    return answer;
}

bool RecordingUiHost::createMainWindow() {
    ++createCount;
    created = true;
    return true;
}

int RecordingUiHost::runLoop() {
    while (!ended && !queued.empty()) {
        // Taken off the queue before it runs, so work may queue more work.
        auto work = std::move(queued.front());
        queued.pop_front();
        work();
    }
    return exitCode;
}

void RecordingUiHost::endLoop(int code) {
    ended = true;
    exitCode = code;
}

}  // namespace photos_test
