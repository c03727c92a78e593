// libFuzzer entry: every input goes through the JPEG 2000 loader as a .jp2 file.
#include "framework/log/vl_log.h"
#include "graphics/format/fuzz/jp2_exercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Rejections are the normal case here; logging each one would only slow the search.
    VlLogManager::instance().getLogger(u"graphics.dataformatmanager")->setLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exerciseJp2Bytes(data, size);
    return 0;
}
