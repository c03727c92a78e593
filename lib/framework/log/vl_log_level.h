// Log levels. A message of level N is written when the logger's effective level is N or more.
#pragma once

#include <string_view>

enum VlLogLevel : int {
    kLogUnset = -1,  // a logger's own level when its parent's applies
    kLogNone = 0,
    kLogCritical = 1,
    kLogSevere = 2,
    kLogWarning = 3,
    kLogNotice = 4,
    kLogError = 5,  // ranks below "notice": level 5 shows errors and everything up to notice
    kLogInfo = 6,
    kLogDebug1 = 7,
    kLogDebug2 = 8,
    kLogDebug3 = 9,
    kLogTrace = 10,
    kLogTraceTiming = 11,
};

// The printed and configured name of a level ("none" .. "trace_timing"); "undefined" for a
// value outside 0..11.
std::u16string_view logLevelName(int level);

// The level named `name`, or kLogUnset when no level has that name.
int logLevelFromName(std::u16string_view name);
