// libFuzzer entry: every input is read as a configuration document; a crash, a refusal without
// its place or a read that differs the second time stops the search.
#include <cstdio>
#include <cstdlib>

#include "framework/config/fuzz/config_exercise.h"
#include "framework/log/vl_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are the normal case here; logging each throw would only slow the search.
    VlLogManager::instance().getLogger(u"framework.config_manager")->setLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const VlConfigExercise result = exerciseConfigBytes(data, size);
    if (!result.fault.empty()) {
        std::fprintf(stderr, "configuration reader fault: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
