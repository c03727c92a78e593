// Recording fakes of the application's ports: each call is kept in order for the test to
// inspect, and questions are answered from a script.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/main_frame_sink.h"
#include "ports/ui_host.h"
#include "ports/user_prompt.h"

namespace photos_test {

class RecordingPrompt : public UserPrompt {
  public:
    struct Call {
        std::string kind;  // "message", "ask" or "noQuota"
        std::u16string text;
        std::u16string caption;
        Icon icon = Icon::kNone;
    };

    void message(const std::u16string& text, const std::u16string& caption, Icon icon) override;
    // Answers from `answers` in order; no when they have run out.
    bool ask(const std::u16string& text, const std::u16string& caption) override;
    int runNoQuotaDialog() override;

    std::vector<Call> calls;
    std::deque<bool> answers;
    int noQuotaAnswer = 0;
};

class RecordingFrame : public MainFrameSink {
  public:
    struct Post {
        ui::UINT msg;
        ui::WPARAM wParam;
        ui::LPARAM lParam;
        std::unique_ptr<ui::MsgPayload> payload;
    };
    struct Request {
        uint32_t message;
        uint32_t tag;
        uint32_t answer;
    };

    bool post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
              std::unique_ptr<ui::MsgPayload> payload = nullptr) override;
    // Answers as the real frame does: 0 for a foreign non-zero tag, else 0x82A1.
    uint32_t handleInstanceRequest(uint32_t message, uint32_t tag, uint32_t ownTag) override;
    void setImportFlag(bool import) override { importFlag = import; }
    void bringToFront() override { ++frontCount; }
    bool isQuitting() override { return quitting; }
    void setStatusText(const std::u16string& text) override { statusTexts.push_back(text); }

    std::vector<Post> posts;
    std::vector<Request> requests;
    std::vector<std::u16string> statusTexts;
    bool importFlag = false;
    int frontCount = 0;
    bool quitting = false;
};

// A host whose UI thread is the test's: work handed to runOnUiThread waits until runLoop, which
// runs it in order until endLoop.
class RecordingUiHost : public UiHost {
  public:
    bool createMainWindow() override;
    MainFrameSink* mainFrame() override { return created ? &frame : nullptr; }
    UserPrompt& prompt() override { return userPrompt; }
    int runLoop() override;
    void endLoop(int exitCode) override;
    void runOnUiThread(std::function<void()> work) override { queued.push_back(std::move(work)); }
    ui::SIZE screenSize() override { return {1280, 800}; }
    int colorDepth() override { return depth; }
    ModifierKeys modifierKeysAtStart() override { return keys; }

    RecordingFrame frame;
    RecordingPrompt userPrompt;
    std::deque<std::function<void()>> queued;
    ModifierKeys keys;
    int depth = 32;
    bool created = false;
    int createCount = 0;
    bool ended = false;
    int exitCode = 0;
};

}  // namespace photos_test
