#include "c_photo_variant_maker.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_timestamp.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/format/vl_data_format.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_file_protocol.h"
#include "graphics/format/vl_image.h"
#include "photo/image/vl_img.h"

namespace {

VlLogger* variantLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.server.variants");
    return s_log;
}

// The interpolation the import uses for its downsized copy.
constexpr int32_t kResizeQuality = 2;

std::string osPath(const VlPath& path) {
    return wideToOsUtf8(path.getText());
}

}  // namespace

CPhotoVariantMaker& CPhotoVariantMaker::instance() {
    static CPhotoVariantMaker* const s_maker = new CPhotoVariantMaker();
    return *s_maker;
}

CPhotoVariantMaker::CPhotoVariantMaker()
    : VlConfigListener(u"CPhotoVariantMaker"),
      VlLifecycleListener(u"CPhotoVariantMaker"),
      m_watch(u"photoVariantMaker", u"photoVariants") {}

CPhotoVariantMaker::~CPhotoVariantMaker() = default;

void CPhotoVariantMaker::Configure(const VlConfigElement& root) {
    const VlConfigElement* element = root.getChild(u"photo_variants", false);
    m_bEnabled = element != nullptr && element->getBoolAttribute(u"enabled", false, true);
}

void CPhotoVariantMaker::start() {
    if (!m_bEnabled) {
        return;
    }
    m_watch.start(VlObjectType(u"VlImg"),
                  VlFileGroup::makeMemberOnServerTest(VlImg::kVariantDownsized),
                  [this](const VlPath& path) { makeVariant(path); });
    VL_LOG(variantLog(), kLogInfo, u"making the small copies of uploaded photos");
}

void CPhotoVariantMaker::stop() {
    m_watch.stop();
}

void CPhotoVariantMaker::smallSize(int32_t width, int32_t height, int32_t& outWidth,
                                   int32_t& outHeight) {
    outWidth = width;
    outHeight = height;
    const int64_t longSide = std::max(width, height);
    if (longSide <= kSmallLongSide) {
        return;
    }
    const int64_t shortSide = std::min(width, height);
    const auto scaled = static_cast<int32_t>(
        std::max<int64_t>(1, (shortSide * kSmallLongSide + longSide / 2) / longSide));
    if (width >= height) {
        outWidth = kSmallLongSide;
        outHeight = scaled;
    } else {
        outWidth = scaled;
        outHeight = kSmallLongSide;
    }
}

bool CPhotoVariantMaker::makeVariant(const VlPath& path) {
    std::unique_ptr<VlDatastoreObject> object;
    if (session() == nullptr || session()->getObject(path, object) != 0) {
        return false;
    }
    auto* photo = dynamic_cast<VlImg*>(object.get());
    if (photo == nullptr) {
        return false;
    }
    if (const VlFileInfo* small = photo->getFileInfo(VlImg::kVariantSmall);
        small != nullptr && small->isPresentOnServer()) {
        return true;
    }
    const VlFileInfo* downsized = photo->getFileInfo(VlImg::kVariantDownsized);
    if (downsized == nullptr || !downsized->isPresentOnServer()) {
        return false;
    }
    VlPath source;
    if (!photo->constructFilePath(source, VlImg::kVariantDownsized, session())) {
        return false;
    }
    if (photo->getFileInfo(VlImg::kVariantSmall) == nullptr) {
        VlFileInfo info;
        info.setExtension(u".jpg");
        info.setFileDataSynced(true);
        photo->addGlobalFile(VlImg::kVariantSmall, info);
    }
    VlPath target;
    if (!photo->constructFilePath(target, VlImg::kVariantSmall, session())) {
        return false;
    }
    if (!writeSmallCopy(source, target)) {
        return false;
    }
    return saveMember(*photo, target);
}

bool CPhotoVariantMaker::writeSmallCopy(const VlPath& source, const VlPath& target) {
    // Files only: the service has no thumbnail database, so the protocol table (which needs one
    // for its "db" protocol) is not used.
    const VlDataLocator input(u"file", source.getText());
    const VlDataLocator output(u"file", target.getText());
    const VlDataFormatManager& formats = VlDataFormatManager::instance();
    const VlDataFormatHandler* reading = formats.findHandler(input);
    const VlDataFormatHandler* writing = formats.findHandler(output);
    if (reading == nullptr || writing == nullptr) {
        VL_LOG_AT(variantLog(), kLogError, u"no JPEG format for " << source.getText());
        return false;
    }
    try {
        VlImage image;
        VlBitmap decoded;
        VlFileProtocolReader reader(input);
        if (const int32_t status = reading->newLoader()->run(reader, image, &decoded, nullptr);
            status != kFormatOk || decoded.width() <= 0 || decoded.height() <= 0) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"cannot decode " << source.getText() << u" (status " << status
                                        << u"): no small copy");
            return false;
        }
        int32_t width = 0;
        int32_t height = 0;
        smallSize(decoded.width(), decoded.height(), width, height);
        VlBitmap small;
        if (const int32_t status = resizeBitmap(width, decoded, height, small, kResizeQuality);
            status != 0) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"cannot scale " << source.getText() << u" (status " << status << u")");
            return false;
        }
        VlImage out;
        out.m_quality = kSmallQuality;
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(osPath(target)).parent_path(),
                                            ignored);
        // The writer replaces the file whole, so a reader never sees a part of it.
        VlFileProtocolWriter writer(output);
        if (const int32_t status = writing->newSaver()->run(writer, out, small);
            status != kFormatOk) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"cannot write " << target.getText() << u" (status " << status << u")");
            return false;
        }
        return true;
    } catch (const VlException& e) {
        VL_LOG_AT(variantLog(), kLogError, u"no small copy of " << source.getText() << u": " << e);
    } catch (const std::exception& e) {
        VL_LOG_AT(variantLog(), kLogError,
                  u"no small copy of " << source.getText() << u": " << e.what());
    }
    return false;
}

bool CPhotoVariantMaker::saveMember(VlImg& photo, const VlPath& target) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(osPath(target), error);
    if (error || size >= VlFileInfo::kNoSize) {
        VL_LOG_AT(variantLog(), kLogError, u"cannot measure " << target.getText());
        return false;
    }
    VlFileInfo* info = photo.getFileInfo(VlImg::kVariantSmall);
    info->setCbTotal(static_cast<uint32_t>(size));
    info->setCbLocal(static_cast<uint32_t>(size));
    info->setPresentOnServer(true);
    info->setFileDataSynced(true);
    info->setHaveLocalCopy(true);
    VlTimestamp now = VlTimestamp::now();
    now.microseconds = 0;
    info->setFileDataSyncTime(now);
    if (const int32_t status = session()->saveObject(photo); status != 0) {
        // The file stays; the next start finds the photo still without the member.
        VL_LOG_AT(variantLog(), kLogError,
                  u"cannot record the small copy of " << photo.getPath().getText() << u", status "
                                                      << status);
        return false;
    }
    VL_LOG(variantLog(), kLogInfo,
           u"made the small copy of " << photo.getPath().getText() << u" (" << size << u" bytes)");
    return true;
}
