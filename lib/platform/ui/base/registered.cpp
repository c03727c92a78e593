/*
 * Hands out one number per distinct message name, counting up from kFirstRegisteredMessage.
 * RegisterWindowMessage does the lookup and the insert under one lock, so threads registering the
 * same name get the same number.
 */
#include "platform/ui/base/registered.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/ui/base/messages.h"

namespace ui {
namespace {

struct RegisteredTable {
    std::mutex lock;
    std::unordered_map<std::u16string, UINT> numbers;
    UINT next = kFirstRegisteredMessage;
};

// Built on first use, so registrations from other static initialisers find it ready.
RegisteredTable& table() {
    static RegisteredTable instance;
    return instance;
}

// Folds just a to z; other letters stay distinct by case.
std::u16string foldCase(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return folded;
}

}  // namespace

UINT RegisterWindowMessage(std::u16string_view name) {
    if (name.empty()) {
        return 0;
    }
    RegisteredTable& t = table();
    std::lock_guard<std::mutex> lock(t.lock);
    auto [it, inserted] = t.numbers.try_emplace(foldCase(name), 0);
    if (inserted) {
        // Numbers end at 0xFFFF. The fresh entry is removed again, so no name stays stored with 0.
        if (t.next > 0xFFFF) {
            t.numbers.erase(it);
            return 0;
        }
        it->second = t.next++;
    }
    return it->second;
}

}  // namespace ui
