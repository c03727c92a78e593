// HeadlessFrame: the main frame of the headless host. Every posted message is dispatched on the
// UI thread and written as one line, "post 0x<msg> <wParam> <lParam>", followed by a few words
// on what the message means when it is one the frame knows ("post 0x8001 handler 1 login
// requested"); status texts as
// "status <text>" when the text differs from the last one; instance requests as
// "instance 0x<msg> tag <tag> answer 0x<answer>". On the first 0x8002 whose handler succeeds it
// finishes start-up; 0x8017 marks the store mirror ready.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ports/main_frame_sink.h"

class HeadlessConsole;
class VlTaskGroup;
class VlTaskManager;

class HeadlessFrame : public MainFrameSink {
  public:
    // Posted messages run as tasks of `uiManager`, one at a time, in the order posted.
    HeadlessFrame(HeadlessConsole& console, VlTaskManager& uiManager);
    ~HeadlessFrame() override;

    // Run on the UI thread when 0x8002 arrives until it answers true (the frame's finish of
    // start-up, once).
    void setFinishStartupHandler(std::function<bool()> handler);
    // Runs `work` on the UI thread, after what was posted before; any thread.
    void runOnUiThread(std::function<void()> work);
    void setQuitting() { m_quitting = true; }

    bool post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
              std::unique_ptr<ui::MsgPayload> payload = nullptr) override;
    uint32_t handleInstanceRequest(uint32_t message, uint32_t tag, uint32_t ownTag) override;
    void setImportFlag(bool import) override { m_import = import; }
    void bringToFront() override;
    bool isQuitting() override { return m_quitting; }
    void setStatusText(const std::u16string& text) override;

    // Hands the credentials to the login handler bound by the last request or login result (the
    // wParam of 0x8001 and 0x8003-0x8008), as the account dialog does, and answers true. When
    // none is bound yet (the program has not asked: it may still be waiting for the service),
    // keeps them, answers false, and hands them to the handler of the next credential request
    // (0x8001) instead, once, printing "login supplied" after that request's line. UI thread.
    bool supplyCredentials(const std::u16string& userName, const std::u16string& password);

    // Waits until 0x8017 (the store mirror is ready) has been dispatched or `seconds` have
    // passed, on a thread of its own, then calls `done` there with whether it was. Any thread;
    // the frame must outlive the wait.
    void whenReady(double seconds, std::function<void(bool ready)> done);

    bool getImportFlag() const { return m_import; }
    // The words printed after a message's numbers; none for a message the frame does not know.
    static const char* messageWords(ui::UINT message);
    bool isStartupFinished() const { return m_startupFinished; }

  private:
    void dispatch(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam);

    HeadlessConsole& m_console;
    std::unique_ptr<VlTaskGroup> m_uiWork;
    std::function<bool()> m_finishStartup;
    std::atomic<bool> m_quitting{false};
    std::atomic<bool> m_import{false};
    bool m_startupFinished = false;  // UI thread
    std::mutex m_readyLock;
    std::condition_variable m_readyChanged;
    bool m_ready = false;           // guarded by m_readyLock
    ui::WPARAM m_loginHandler = 0;  // UI thread
    // Credentials typed before the program asked (UI thread).
    bool m_loginKept = false;
    std::u16string m_keptUserName;
    std::u16string m_keptPassword;
    std::mutex m_statusLock;
    std::u16string m_lastStatus;  // guarded by m_statusLock
    bool m_statusShown = false;   // guarded by m_statusLock
};
