#include "graphics/format/vl_jpg_format.h"

std::unique_ptr<VlDataFormatLoader> VlJPGFormatHandler::newLoader() const {
    return std::make_unique<VlJPGLoader>();
}

std::unique_ptr<VlDataFormatSaver> VlJPGFormatHandler::newSaver() const {
    return std::make_unique<VlJPGSaver>();
}

// No JPEG codec yet: every picture is data this format does not handle.
int32_t VlJPGLoader::run(VlDataProtocolReader&, VlImage&, VlBitmap*, const VlImageRegion*) {
    return kFormatUnsupported;
}

int32_t VlJPGSaver::run(VlDataProtocolWriter&, VlImage&, const VlBitmap&) {
    return kFormatUnsupported;
}
