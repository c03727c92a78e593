#include "framework/log/vl_log_level.h"

#include <array>

namespace {
// Indexed by level value; the names are those of configuration documents and log lines.
constexpr std::array<std::u16string_view, 12> kLevelNames = {
    u"none", u"critical", u"severe", u"warning", u"notice", u"error",
    u"info", u"debug1",   u"debug2", u"debug3",  u"trace",  u"trace_timing"};
}  // namespace

std::u16string_view logLevelName(int level) {
    if (level < 0 || level >= static_cast<int>(kLevelNames.size())) {
        return u"undefined";
    }
    return kLevelNames[level];
}

int logLevelFromName(std::u16string_view name) {
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (kLevelNames[i] == name) {
            return static_cast<int>(i);
        }
    }
    return kLogUnset;
}
