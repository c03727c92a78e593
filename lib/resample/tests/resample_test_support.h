// Helpers shared by the resampling library's tests: forcing a level, checking
// that calls leave the floating-point control register alone, and running the
// Python oracles.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "resample/resample.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace resample_test {

// A processor class that selects each level, in level order.
constexpr std::array<int32_t, 4> kTypeForLevel = {0, 5, 9, 8};
constexpr std::array<ResampleLevel, 4> kAllLevels = {levelGeneric, levelSse, levelSse2, levelSse3};

inline const char* levelName(ResampleLevel level) {
    static const char* const kNames[] = {"generic", "sse", "sse2", "sse3"};
    return kNames[level];
}

// Forces a level for the lifetime of the guard, then restores the previous one.
class ForcedLevel {
  public:
    explicit ForcedLevel(ResampleLevel level) : previous_(resampleLevelIndex()) {
        EXPECT_EQ(resampleInitForType(kTypeForLevel[level]), resampleOk);
        EXPECT_EQ(resampleLevelIndex(), level);
    }
    ~ForcedLevel() { resampleInitForType(kTypeForLevel[previous_]); }
    ForcedLevel(const ForcedLevel&) = delete;
    ForcedLevel& operator=(const ForcedLevel&) = delete;

  private:
    ResampleLevel previous_;
};

inline unsigned floatControl() {
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

// Runs `call` and fails the test when it changed the control settings of the
// SSE control register (rounding, flushing, exception masks). The sticky
// exception flags (bits 0 to 5) record inexact arithmetic and may be raised.
template <typename Call>
auto keepsFloatControl(Call&& call) {
    constexpr unsigned kControlBits = ~0x3Fu;
    unsigned before = floatControl() & kControlBits;
    auto result = call();
    EXPECT_EQ(floatControl() & kControlBits, before) << "the call changed the SSE control settings";
    return result;
}

// Runs a command and returns its standard output; `status` gets the exit code.
inline std::string runCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int rc = pclose(pipe);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

// Runs tests/oracles/<script> with Debian's Python and the given arguments.
inline std::string runOracle(const std::string& script, const std::string& args, int* status) {
    return runCommand(
        std::string(VL_PYTHON) + " " + VL_SOURCE_DIR + "/tests/oracles/" + script + " " + args,
        status);
}

}  // namespace resample_test
