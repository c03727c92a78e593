#include "graphics/format/vl_jp2_format.h"

std::unique_ptr<VlDataFormatLoader> VlJP2FormatHandler::newLoader() const {
    return std::make_unique<VlJP2Loader>();
}

std::unique_ptr<VlDataFormatSaver> VlJP2FormatHandler::newSaver() const {
    return std::make_unique<VlJP2Saver>();
}

// No JPEG 2000 codec yet: every picture is data this format does not handle.
int32_t VlJP2Loader::run(VlDataProtocolReader&, VlImage&, VlBitmap*, const VlImageRegion*) {
    return kFormatUnsupported;
}

int32_t VlJP2Saver::run(VlDataProtocolWriter&, VlImage&, const VlBitmap&) {
    return kFormatUnsupported;
}
