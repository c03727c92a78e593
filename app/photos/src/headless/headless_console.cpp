#include "headless/headless_console.h"

#include <istream>
#include <ostream>
#include <thread>

#include "framework/text/vl_text_encoding.h"

HeadlessConsole::HeadlessConsole(std::istream& in, std::ostream& out) : m_in(in), m_out(out) {}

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
    std::thread([shared = m_shared, &in = m_in, onInput = std::move(onInput)] {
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
            onInput();
        }
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->ended = true;
        }
        shared->changed.notify_all();
        onInput();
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
