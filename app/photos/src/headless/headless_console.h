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
    // Neither stream is owned; both must outlive the console (and its reader thread). Standard
    // input is read straight from its descriptor, so that nothing read ahead is lost when the
    // process is replaced.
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
    // joined: it may sit in a read until the process ends. Input a previous start kept for
    // this one (UiHost::kKeptInputVariable) is queued first.
    void start(std::function<void()> onInput);

    // The next queued line; false when none is queued (`ended` tells whether the input is at
    // its end).
    bool tryTakeLine(std::string& line, bool& ended);
    // Waits for the next line; false at the end of the input.
    bool takeLine(std::string& line);

    // From now on no line is handed out: what is queued and what is typed later is kept for
    // the next start of the program (takeKeptInput).
    void keepInput();
    // Stops reading and answers the kept input: the queued lines, each with its line feed, then
    // the start of a line not ended yet. Whatever was not read yet stays in the input. Call
    // after keepInput, just before the process is replaced.
    std::string takeKeptInput();

  private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::string> lines;
        std::string partial;  // the start of a line whose end has not been read
        bool ended = false;
        bool kept = false;            // keepInput: lines are no longer handed out
        bool pauseRequested = false;  // takeKeptInput: the reader is to stop reading
        bool paused = false;          // the reader holds nothing it has not queued
        std::mutex callbackLock;      // held while onInput runs
        std::function<void()> onInput;
    };
    // Queues the whole lines of `bytes` after the pending partial line; keeps the rest.
    static void queueBytes(Shared& shared, const char* bytes, std::size_t size);

    std::istream& m_in;
    std::ostream& m_out;
    std::mutex m_outLock;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    bool m_started = false;
};
