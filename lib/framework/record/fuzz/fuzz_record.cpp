// libFuzzer entry: every input goes through the record reader, the field getters and the writer.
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
    exerciseRecordBytes(data, size);
    return 0;
}
