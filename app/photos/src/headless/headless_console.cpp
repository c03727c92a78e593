/*
 * Carries text between the host and its streams. A detached reader thread fills the queue in
 * Shared and calls onInput, and the host takes lines out with tryTakeLine or, blocking, with
 * takeLine. The reader holds its own shared_ptr to Shared, so the queue and locks outlive the
 * console. Shared::lock guards the queue and the flags, while callbackLock covers just the
 * callback, so onInput may itself take lines. Before the process is replaced, keepInput stops the
 * handing out and takeKeptInput then parks the reader and collects what is queued; start in the
 * next process queues that text again.
 */
#include "headless/headless_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <ostream>
#include <thread>

#include "framework/text/vl_text_encoding.h"
#include "ports/ui_host.h"

namespace {

// How long the descriptor reader waits in one poll: the bound on how late it notices that it
// is to stop reading.
constexpr int kPollMs = 50;

}  // namespace

HeadlessConsole::HeadlessConsole(std::istream& in, std::ostream& out) : m_in(in), m_out(out) {}

// Taking callbackLock waits for a running onInput, so stop must not be called from inside that
// callback. Afterwards a reader that is still alive finds onInput empty and merely queues.
void HeadlessConsole::stop() {
    if (!m_started) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_shared->lock);
        m_shared->changed.wait_for(lock, std::chrono::seconds(2),
                                   [this] { return m_shared->ended; });
    }
    std::lock_guard<std::mutex> guard(m_shared->callbackLock);
    m_shared->onInput = nullptr;
}

void HeadlessConsole::writeLine(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_outLock);
    m_out << text << '\n';
    m_out.flush();
}

void HeadlessConsole::writeLine(const std::u16string& text) {
    writeLine(wideToOsUtf8(text));
}

// With "ab" pending, the bytes "c\nde" queue "abc" and leave "de" pending. A carriage return
// before the line feed is dropped, even when the two arrive in separate reads, because the line is
// cut only once its feed is there. Once the reader runs, the caller must hold Shared::lock.
void HeadlessConsole::queueBytes(Shared& shared, const char* bytes, std::size_t size) {
    shared.partial.append(bytes, size);
    std::size_t begin = 0;
    for (std::size_t end = shared.partial.find('\n'); end != std::string::npos;
         end = shared.partial.find('\n', begin)) {
        std::string line = shared.partial.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        shared.lines.push_back(std::move(line));
        begin = end + 1;
    }
    shared.partial.erase(0, begin);
}

void HeadlessConsole::start(std::function<void()> onInput) {
    if (m_started) {
        return;
    }
    m_started = true;
    m_shared->onInput = std::move(onInput);
    // The variable is removed once read, so that a program inheriting this environment does not
    // queue the same input again.
    if (const char* kept = std::getenv(UiHost::kKeptInputVariable)) {
        const std::string text = kept;
        ::unsetenv(UiHost::kKeptInputVariable);
        queueBytes(*m_shared, text.data(), text.size());
    }
    const bool fromDescriptor = &m_in == &std::cin;
    std::thread([shared = m_shared, &in = m_in, fromDescriptor] {
        const auto notify = [&shared] {
            std::lock_guard<std::mutex> guard(shared->callbackLock);
            if (shared->onInput) {
                shared->onInput();
            }
        };
        // Lines from the kept input arrive without a read, so the host has to be told of them here
        // or they would wait for the next typed line.
        if (!shared->lines.empty()) {
            notify();
        }
        if (fromDescriptor) {
            char buffer[4096];
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(shared->lock);
                    if (shared->pauseRequested) {
                        // Everything read is queued: the process may be replaced now.
                        shared->paused = true;
                        shared->changed.notify_all();
                        // The wait releases the lock, which lets takeKeptInput empty the queue
                        // while the reader is parked and leaves unread bytes in the descriptor.
                        shared->changed.wait(lock, [&] { return !shared->pauseRequested; });
                        shared->paused = false;
                    }
                }
                // Polling first keeps the thread out of a blocking read, where it could not see a
                // pause request; a timeout leads back to that check.
                pollfd ready{STDIN_FILENO, POLLIN, 0};
                const int polled = ::poll(&ready, 1, kPollMs);
                if (polled == 0 || (polled < 0 && errno == EINTR)) {
                    continue;
                }
                ssize_t got = -1;
                do {
                    got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                } while (got < 0 && errno == EINTR);
                // End of input and a read error both end the loop, and the code below then marks
                // the input as ended.
                if (got <= 0) {
                    break;
                }
                {
                    std::lock_guard<std::mutex> guard(shared->lock);
                    queueBytes(*shared, buffer, static_cast<std::size_t>(got));
                }
                shared->changed.notify_all();
                notify();
            }
            std::lock_guard<std::mutex> guard(shared->lock);
            // A last line without its line feed is a line all the same.
            if (!shared->partial.empty()) {
                shared->lines.push_back(std::move(shared->partial));
                // A moved-from string has unspecified content, and takeKeptInput still appends
                // partial.
                shared->partial.clear();
            }
        } else {
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                {
                    std::lock_guard<std::mutex> guard(shared->lock);
                    shared->lines.push_back(line);
                }
                shared->changed.notify_all();
                notify();
            }
        }
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->ended = true;
        }
        shared->changed.notify_all();
        notify();
    }).detach();
}

bool HeadlessConsole::tryTakeLine(std::string& line, bool& ended) {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    if (m_shared->kept) {
        ended = false;
        return false;
    }
    // At the end of the input with one line left, this call hands out the line with ended false;
    // the next returns false with ended true.
    ended = m_shared->ended && m_shared->lines.empty();
    if (m_shared->lines.empty()) {
        return false;
    }
    line = std::move(m_shared->lines.front());
    m_shared->lines.pop_front();
    return true;
}

bool HeadlessConsole::takeLine(std::string& line) {
    std::unique_lock<std::mutex> lock(m_shared->lock);
    m_shared->changed.wait(
        lock, [this] { return m_shared->kept || !m_shared->lines.empty() || m_shared->ended; });
    // False also follows keepInput, even while lines are queued, since those belong to the next
    // start.
    if (m_shared->kept || m_shared->lines.empty()) {
        return false;
    }
    line = std::move(m_shared->lines.front());
    m_shared->lines.pop_front();
    return true;
}

void HeadlessConsole::keepInput() {
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->kept = true;
    }
    // Wakes a takeLine that is already waiting; it would otherwise sleep until the next input.
    m_shared->changed.notify_all();
}

std::string HeadlessConsole::takeKeptInput() {
    std::unique_lock<std::mutex> lock(m_shared->lock);
    if (m_started) {
        m_shared->pauseRequested = true;
        m_shared->changed.notify_all();
        // The reader notices within one poll; a reader of another stream never pauses.
        m_shared->changed.wait_for(lock, std::chrono::seconds(2),
                                   [this] { return m_shared->paused || m_shared->ended; });
    }
    // Queued "a" and "b" with "c" pending give "a\nb\nc", which queueBytes splits back into the
    // same two lines and pending part.
    std::string text;
    for (const std::string& line : m_shared->lines) {
        text += line + '\n';
    }
    text += m_shared->partial;
    m_shared->lines.clear();
    m_shared->partial.clear();
    return text;
}
