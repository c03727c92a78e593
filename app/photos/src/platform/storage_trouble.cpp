#include "platform/storage_trouble.h"

#include <chrono>
#include <mutex>

#include "framework/text/vl_text_encoding.h"

namespace storage_trouble {

namespace {

using Clock = std::chrono::steady_clock;

// A refusal this long after the failure is taken as its consequence.
constexpr std::chrono::seconds kRecent{10};

std::mutex s_lock;
std::u16string s_why;      // guarded by the lock above
Clock::time_point s_when;  // guarded by the lock above

}  // namespace

void note(const std::u16string& why) {
    const std::lock_guard<std::mutex> guard(s_lock);
    s_why = why;
    s_when = Clock::now();
}

std::u16string recent() {
    const std::lock_guard<std::mutex> guard(s_lock);
    return !s_why.empty() && Clock::now() - s_when < kRecent ? s_why : std::u16string();
}

std::string suffix() {
    const std::u16string why = recent();
    return why.empty() ? std::string() : ": " + wideToOsUtf8(why);
}

}  // namespace storage_trouble
