// libFuzzer entry: every input is read as an EXIF block's TIFF structure and written back.
#include "framework/log/vl_log.h"
#include "graphics/format/fuzz/jpg_exercise.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VlLogManager::instance().getLogger(u"graphics.bitmapopswithpictools")->setLevel(0);
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exerciseExifTiff(data, size);
    return 0;
}
