#include "headless/headless_console.h"

#include <chrono>
#include <istream>
#include <ostream>
#include <thread>

#include "framework/text/vl_text_encoding.h"

HeadlessConsole::HeadlessConsole(std::istream& in, std::ostream& out) : m_in(in), m_out(out) {}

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

void HeadlessConsole::start(std::function<void()> onInput) {
    if (m_started) {
        return;
    }
    m_started = true;
    m_shared->onInput = std::move(onInput);
    std::thread([shared = m_shared, &in = m_in] {
        const auto notify = [&shared] {
            std::lock_guard<std::mutex> guard(shared->callbackLock);
            if (shared->onInput) {
                shared->onInput();
            }
        };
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
    m_shared->changed.wait(lock, [this] { return !m_shared->lines.empty() || m_shared->ended; });
    if (m_shared->lines.empty()) {
        return false;
    }
    line = std::move(m_shared->lines.front());
    m_shared->lines.pop_front();
    return true;
}
