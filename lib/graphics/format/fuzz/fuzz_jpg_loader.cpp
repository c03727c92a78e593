// libFuzzer entry: every input goes through the JPEG loader's paths.
#include "framework/log/vl_log.h"
#include "graphics/format/fuzz/jpg_exercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are the normal case here; logging each throw would only slow the search.
    VlLogManager::instance().getLogger(u"graphics.bitmapopswithpictools")->setLevel(0);
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exerciseJpegLoader(data, size);
    return 0;
}
