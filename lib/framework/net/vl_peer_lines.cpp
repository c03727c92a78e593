/*
 * Collapses repeated lines per kind and key: tell() first sweeps every kind for counts due, then
 * tallies the key and writes the line only if it is the first. No timer runs here, so counts wait
 * for the next tell().
 */
#include "framework/net/vl_peer_lines.h"

namespace {

void tellCount(VlLogger* logger, int64_t count, const char16_t* what, std::u16string_view key) {
    if (count > 0) {
        VL_LOG(logger, kLogInfo, u"Counted " << count << u" more " << what << u" " << key);
    }
}

}  // namespace

VlPeerLines& VlPeerLines::instance() {
    // Never deleted, so callers running during static destruction can still use it.
    static VlPeerLines* const s_lines = new VlPeerLines();
    return *s_lines;
}

void VlPeerLines::tell(VlLogger* logger, const char16_t* what, const std::u16string& key, int level,
                       std::u16string_view line) {
    VlMutexLock hold(m_lock);
    sweep();
    Kind& kind = m_kinds[what];
    // Kept for sweep(), which has no caller's logger to write to.
    kind.logger = logger;
    const auto told = kind.tally.refuse(key);
    tellCount(logger, told.counted, what, key);
    if (told.first) {
        VL_LOG(logger, level, line);
    }
}

void VlPeerLines::sweep() {
    for (auto& [what, kind] : m_kinds) {
        // Plain copies, since lambdas cannot capture structured bindings before C++20.
        VlLogger* const logger = kind.logger;
        const char16_t* const counted = what;
        kind.tally.sweep([&](const std::u16string& key,
                             int64_t count) { tellCount(logger, count, counted, key); },
                         [&](int64_t count) {
                             tellCount(logger, count, counted, u"other users and addresses");
                         });
    }
}
