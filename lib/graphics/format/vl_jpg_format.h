// The JPEG format ("jpg": extensions jpg and jpeg).
//
// The handler is registered among the built-in formats; VlJPGLoader and VlJPGSaver are where
// the JPEG codec plugs in. Until it does, both answer kFormatUnsupported for every picture.
#pragma once

#include <memory>

#include "graphics/format/vl_data_format.h"

class VlJPGFormatHandler : public VlDataFormatHandler {
  public:
    VlJPGFormatHandler() : VlDataFormatHandler(u"jpg", {u"jpg", u"jpeg"}) {}

    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    std::unique_ptr<VlDataFormatLoader> newLoader() const override;
    std::unique_ptr<VlDataFormatSaver> newSaver() const override;
};

class VlJPGLoader : public VlDataFormatLoader {
  public:
    int32_t run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                const VlImageRegion* sizeHint) override;
};

class VlJPGSaver : public VlDataFormatSaver {
  public:
    int32_t run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) override;
};
