// HeadlessConsole: the headless host's text channel: one line per event on the output stream,
// commands and answers read line by line from the input stream.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

class HeadlessConsole {
  public:
    // Neither stream is owned; both must outlive the console (and its reader thread).
    HeadlessConsole(std::istream& in, std::ostream& out);
    HeadlessConsole(const HeadlessConsole&) = delete;
    HeadlessConsole& operator=(const HeadlessConsole&) = delete;
    ~HeadlessConsole() { stop(); }

    // Waits briefly for a reader at the end of a finite input, then stops calling `onInput`
    // (a call under way is waited for).
    void stop();

    // Writes `text` and a line feed and flushes; whole lines from any thread.
    void writeLine(const std::string& text);
    void writeLine(const std::u16string& text);

    // Starts the reader thread once: each line read is queued and then `onInput` is called on
    // that thread; at the end of the input `onInput` is called once more. The thread is never
    // joined: it may sit in a read until the process ends.
    void start(std::function<void()> onInput);

    // The next queued line; false when none is queued (`ended` tells whether the input is at
    // its end).
    bool tryTakeLine(std::string& line, bool& ended);
    // Waits for the next line; false at the end of the input.
    bool takeLine(std::string& line);

  private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::string> lines;
        bool ended = false;
        std::mutex callbackLock;  // held while onInput runs
        std::function<void()> onInput;
    };

    std::istream& m_in;
    std::ostream& m_out;
    std::mutex m_outLock;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    bool m_started = false;
};
