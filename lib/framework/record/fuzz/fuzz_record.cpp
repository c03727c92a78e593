// libFuzzer entry: every input goes through the record reader, the field getters, the dumps, the
// conflict merge and the writer; a record that was accepted and then broke stops the search.
#include <cstdio>
#include <cstdlib>

#include "framework/log/vl_log.h"
#include "framework/record/fuzz/record_exercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Rejections are the normal case here; logging each throw would only slow the search.
    for (const char16_t* name : {u"framework.record", u"framework.contigbuf", u"framework.value"}) {
        VlLogManager::instance().getLogger(name)->setLevel(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const VlRecordExercise result = exerciseRecordBytes(data, size);
    if (!result.fault.empty()) {
        std::fprintf(stderr, "accepted record broke: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
