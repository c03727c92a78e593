// The error manager shared by the decoder and the encoder: errors end the library's call by
// longjmp with the library's text kept; warnings are counted and the first one's text kept.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vl_jpeg {

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first: the library sees only this part
    std::jmp_buf jump;
    int warnings;
    char firstWarning[JMSG_LENGTH_MAX];
    char error[JMSG_LENGTH_MAX];
};

// Installs the manager into the codec's error field and clears its texts.
jpeg_error_mgr* installErrorManager(JpegErrorManager& manager);

}  // namespace vl_jpeg
