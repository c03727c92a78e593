// The JPEG 2000 format ("jp2": extensions jp2 and jp2000).
//
// The handler is registered among the built-in formats; VlJP2Loader and VlJP2Saver are where
// the JPEG 2000 codec plugs in. Until it does, both answer kFormatUnsupported for every picture.
#pragma once

#include <memory>

#include "graphics/format/vl_data_format.h"

class VlJP2FormatHandler : public VlDataFormatHandler {
  public:
    VlJP2FormatHandler() : VlDataFormatHandler(u"jp2", {u"jp2", u"jp2000"}) {}

    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    std::unique_ptr<VlDataFormatLoader> newLoader() const override;
    std::unique_ptr<VlDataFormatSaver> newSaver() const override;
};

class VlJP2Loader : public VlDataFormatLoader {
  public:
    int32_t run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                const VlImageRegion* sizeHint) override;
};

class VlJP2Saver : public VlDataFormatSaver {
  public:
    int32_t run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) override;
};
