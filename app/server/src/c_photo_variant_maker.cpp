#include "c_photo_variant_maker.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_local_volume.h"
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
#include "platform/imaging/jpeg/jpeg_decoder.h"
#include "platform/imaging/jpeg/jpeg_frame.h"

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
    if (!m_bEnabled || m_worker.joinable()) {
        return;
    }
    // Before the first copy is made: what a killed service left half written goes.
    removeLeftovers();
    m_queue.reset();
    m_watch.start(VlObjectType(u"VlImg"),
                  VlFileGroup::makeMemberOnServerTest(VlImg::kVariantDownsized),
                  [this](const VlPath& path) { enqueue(path); });
    m_worker = std::thread([this] { runQueue(); });
    VL_LOG(variantLog(), kLogInfo, u"making the small copies of uploaded photos");
}

void CPhotoVariantMaker::stop() {
    m_queue.close();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_watch.stop();
}

void CPhotoVariantMaker::enqueue(const VlPath& path) {
    if (session() == nullptr) {
        return;
    }
    // Turns go by who uploaded the photo, wherever it is filed (a guest's photo in another's
    // album is hers); a record without a creator, or one the store could not read just now
    // (the copy's own attempt decides), goes by its bucket.
    auto user = static_cast<int32_t>(path.getBucketId());
    std::unique_ptr<VlDatastoreObject> object;
    if (session()->getObject(path, object) == 0 && object && object->getCreator() >= 0) {
        user = object->getCreator();
    }
    m_queue.push(user, path);
}

void CPhotoVariantMaker::runQueue() {
    int32_t user = 0;
    VlPath path;
    while (m_queue.take(user, path)) {
        Outcome outcome = Outcome::kNone;
        try {
            outcome = makeVariant(path);
        } catch (const VlException& e) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"no small copy of " << path.getText() << u": " << e);
        } catch (const std::exception& e) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"no small copy of " << path.getText() << u": " << osUtf8ToWide(e.what()));
        }
        if (outcome == Outcome::kFailedNow) {
            VL_LOG(variantLog(), kLogInfo,
                   u"the small copy of " << path.getText() << u" is to be made again later");
            m_queue.hold(user, path);
        } else if (outcome == Outcome::kMade) {
            m_queue.written();
        }
    }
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

CPhotoVariantMaker::Outcome CPhotoVariantMaker::makeVariant(const VlPath& path) {
    std::unique_ptr<VlDatastoreObject> object;
    if (session() == nullptr) {
        return Outcome::kNone;
    }
    if (const int32_t status = session()->getObject(path, object); status != 0) {
        // A photo removed meanwhile needs no copy; a store that failed to read it may not fail
        // again.
        return status == VlLocalVolume::kFailure ? Outcome::kFailedNow : Outcome::kNone;
    }
    auto* photo = dynamic_cast<VlImg*>(object.get());
    if (photo == nullptr) {
        return Outcome::kNone;
    }
    // Both files are the server's own for their members, under the owner's file folder: the
    // upload landed there, and GetFile serves the copy only from there.
    VlFileManager& files = VlFileManager::instance();
    if (const VlFileInfo* small = photo->getFileInfo(VlImg::kVariantSmall);
        small != nullptr && small->isPresentOnServer()) {
        VlPath own;
        if (files.servedFilePath(*photo, VlImg::kVariantSmall, own) && isWholeFile(own)) {
            if (small->getLocalPath().getText() == own.getText()) {
                return Outcome::kHeld;
            }
            // A server of an earlier version recorded no file for its copy, so GetFile refused
            // it: the file it wrote where the server keeps it is recorded now.
            return saveMember(*photo, own, u"recorded", Outcome::kHeld);
        }
        // The copy's file is gone: made again below.
    }
    const VlFileInfo* downsized = photo->getFileInfo(VlImg::kVariantDownsized);
    if (downsized == nullptr || !downsized->isPresentOnServer()) {
        return Outcome::kNone;
    }
    VlPath source;
    if (!files.servedFilePath(*photo, VlImg::kVariantDownsized, source)) {
        return Outcome::kNone;
    }
    if (photo->getFileInfo(VlImg::kVariantSmall) == nullptr) {
        VlFileInfo info;
        info.setExtension(u".jpg");
        info.setFileDataSynced(true);
        photo->addGlobalFile(VlImg::kVariantSmall, info);
    }
    VlPath target;
    if (!files.servedFilePath(*photo, VlImg::kVariantSmall, target, /*allocate=*/true)) {
        return Outcome::kNone;
    }
    if (const Outcome written = writeSmallCopy(source, target); written != Outcome::kMade) {
        return written;
    }
    return saveMember(*photo, target, u"made", Outcome::kMade);
}

bool CPhotoVariantMaker::isWholeFile(const VlPath& path) {
    std::error_code error;
    const std::filesystem::path file(osPath(path));
    // A link is never the server's own copy: the writer replaces the file whole.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(file, error);
    return !error && size > 0 && size < VlFileInfo::kNoSize;
}

CPhotoVariantMaker::Outcome CPhotoVariantMaker::decodeDownsized(const VlPath& source,
                                                                VlBitmap& decoded, int32_t& width,
                                                                int32_t& height) {
    const std::string file = osPath(source);
    const auto refuse = [&](const std::u16string& why) {
        VL_LOG_AT(variantLog(), kLogError,
                  u"refused " << source.getText() << u": " << why << u"; no small copy");
        return Outcome::kNone;
    };
    const auto unreadable = [&](const std::error_code& why) {
        VL_LOG_AT(variantLog(), kLogError,
                  u"cannot read " << source.getText() << u" (" << osUtf8ToWide(why.message())
                                  << u"); no small copy for now");
        return Outcome::kFailedNow;
    };
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(file, error);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return refuse(u"cannot be read");
    }
    if (error) {
        return unreadable(error);
    }
    if (size == 0) {
        return refuse(u"empty file");
    }
    if (size > kMaxSourceBytes) {
        return refuse(u"larger than any " + std::u16string(VlImg::kVariantDownsized) + u" file");
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    {
        std::ifstream in(file, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
            // The file is there (its size was read): an I/O error of the moment.
            return unreadable(std::make_error_code(std::errc::io_error));
        }
    }
    // Only JPEG: a JPEG 2000, BMP or anything else named ".jpg" is not decoded at all.
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
        return refuse(u"not a JPEG file");
    }
    // The frame header, read without the codec, decides before any memory is asked for.
    vl_jpeg::JpegFrame frame;
    if (!vl_jpeg::readJpegFrame(data.data(), data.size(), frame)) {
        return refuse(u"no JPEG frame header");
    }
    if (frame.precision != 8 || (frame.components != 1 && frame.components != 3)) {
        return refuse(u"not an 8-bit grey or colour JPEG");
    }
    if (!fitsDownsized(frame.width, frame.height)) {
        VlLogMsg why;
        why << u"a frame of " << frame.width << u"x" << frame.height << u" exceeds "
            << kDownsizedLongSide << u" pixels";
        return refuse(why.str());
    }
    vl_jpeg::JpegDecoder decoder;
    if (!decoder.open(data.data(), data.size())) {
        return refuse(u"undecodable (" + osUtf8ToWide(decoder.error()) + u")");
    }
    // The codec's own reading of the header counts too (it may pass over junk before a frame).
    if (!fitsDownsized(decoder.width(), decoder.height()) ||
        (decoder.components() != 1 && decoder.components() != 3)) {
        return refuse(u"the codec reads another frame than its header");
    }
    const bool grey = decoder.components() == 1;
    const vl_jpeg::JpegOutput output =
        grey ? vl_jpeg::JpegOutput::kGrey : vl_jpeg::JpegOutput::kBgr;
    const int eighths = decodeScale(decoder.width(), decoder.height());
    int32_t scaledWidth = 0;
    int32_t scaledHeight = 0;
    if (!decoder.chooseOutput(output, eighths, scaledWidth, scaledHeight) || !decoder.start()) {
        return refuse(u"undecodable (" + osUtf8ToWide(decoder.error()) + u")");
    }
    decoded.allocate(-1, grey ? kBitmapFormatGrey : kBitmapFormat24Swapped, scaledWidth,
                     scaledHeight);
    if (!decoder.decode(decoded.bits(), decoded.stride())) {
        return refuse(u"undecodable (" + osUtf8ToWide(decoder.error()) + u")");
    }
    // Our own clients write whole, clean files: a truncated or damaged one is refused rather
    // than copied with its grey or smeared part.
    if (decoder.warnings() > 0) {
        return refuse(u"damaged or truncated (" + osUtf8ToWide(decoder.firstWarning()) + u")");
    }
    width = frame.width;
    height = frame.height;
    return Outcome::kMade;
}

bool CPhotoVariantMaker::fitsDownsized(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= kDownsizedLongSide && height <= kDownsizedLongSide;
}

int CPhotoVariantMaker::decodeScale(int32_t width, int32_t height) {
    const int64_t longSide = std::max(width, height);
    for (int eighths = 1; eighths < 8; ++eighths) {
        // The codec rounds a scaled side up.
        if ((longSide * eighths + 7) / 8 >= kSmallLongSide) {
            return eighths;
        }
    }
    return 8;
}

CPhotoVariantMaker::Outcome CPhotoVariantMaker::writeSmallCopy(const VlPath& source,
                                                               const VlPath& target) {
    // Files only: the service has no thumbnail database, so the protocol table (which needs one
    // for its "db" protocol) is not used.
    const VlDataLocator output(u"file", target.getText());
    const VlDataFormatHandler* writing = VlDataFormatManager::instance().findHandler(output);
    if (writing == nullptr) {
        VL_LOG_AT(variantLog(), kLogError, u"no JPEG format for " << target.getText());
        return Outcome::kNone;
    }
    try {
        VlBitmap decoded;
        int32_t frameWidth = 0;
        int32_t frameHeight = 0;
        if (const Outcome read = decodeDownsized(source, decoded, frameWidth, frameHeight);
            read != Outcome::kMade) {
            return read;
        }
        // The copy's size follows the picture's own, whatever scale it was decoded at.
        int32_t width = 0;
        int32_t height = 0;
        smallSize(frameWidth, frameHeight, width, height);
        VlBitmap small;
        if (const int32_t status = resizeBitmap(width, decoded, height, small, kResizeQuality);
            status != 0) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"cannot scale " << source.getText() << u" (status " << status << u")");
            return Outcome::kNone;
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
            // A file that could not be opened, written or closed is the disk's failure (no
            // room, an I/O error), not the picture's; one out of memory, the moment's.
            return status == kFormatIoFailed || status == kFormatNoMemory ? Outcome::kFailedNow
                                                                          : Outcome::kNone;
        }
        return Outcome::kMade;
    } catch (const std::bad_alloc&) {
        VL_LOG_AT(variantLog(), kLogError,
                  u"no small copy of " << source.getText() << u" for now: out of memory");
        return Outcome::kFailedNow;
    } catch (const VlException& e) {
        VL_LOG_AT(variantLog(), kLogError, u"no small copy of " << source.getText() << u": " << e);
    } catch (const std::exception& e) {
        VL_LOG_AT(variantLog(), kLogError,
                  u"no small copy of " << source.getText() << u": " << e.what());
    }
    return Outcome::kNone;
}

void CPhotoVariantMaker::removeLeftovers() {
    for (const VlPath& folder : VlDatastoreAllocator::instance().getFileServerPaths()) {
        removeLeftoversIn(std::filesystem::path(osPath(folder)));
    }
}

bool CPhotoVariantMaker::isLeftoverName(const std::string& name) {
    static constexpr std::string_view kOwn = ".jpg400x400.jpg.tmp";
    static constexpr size_t kDigits = 8;
    if (name.size() <= kOwn.size() + kDigits) {
        return false;
    }
    const std::string_view view(name);
    const size_t stem = name.size() - kOwn.size() - kDigits;
    if (view.substr(stem, kOwn.size()) != kOwn) {
        return false;
    }
    return std::all_of(view.end() - kDigits, view.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void CPhotoVariantMaker::removeLeftoversIn(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Symbolic links are not followed: only the store's own folders are walked.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    if (error) {
        return;  // no file store yet
    }
    uint32_t removed = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"cannot walk " << osUtf8ToWide(folder.string()) << u": "
                                      << osUtf8ToWide(error.message()));
            return;
        }
        const fs::directory_entry& entry = *it;
        if (!entry.is_regular_file(error) || entry.is_symlink(error) ||
            !isLeftoverName(entry.path().filename().string())) {
            continue;
        }
        if (fs::remove(entry.path(), error)) {
            ++removed;
            VL_LOG(variantLog(), kLogInfo,
                   u"removed the unfinished copy " << osUtf8ToWide(entry.path().string()));
        } else if (error) {
            VL_LOG_AT(variantLog(), kLogError,
                      u"cannot remove " << osUtf8ToWide(entry.path().string()) << u": "
                                        << osUtf8ToWide(error.message()));
        }
    }
    if (removed > 0) {
        VL_LOG(variantLog(), kLogInfo, u"removed " << removed << u" unfinished small copies");
    }
}

CPhotoVariantMaker::Outcome CPhotoVariantMaker::saveMember(VlImg& photo, const VlPath& target,
                                                           const char16_t* done, Outcome recorded) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(osPath(target), error);
    if (error || size >= VlFileInfo::kNoSize) {
        VL_LOG_AT(variantLog(), kLogError, u"cannot measure " << target.getText());
        return error ? Outcome::kFailedNow : Outcome::kNone;
    }
    VlFileInfo* info = photo.getFileInfo(VlImg::kVariantSmall);
    info->setCbTotal(static_cast<uint32_t>(size));
    info->setCbLocal(static_cast<uint32_t>(size));
    info->setPresentOnServer(true);
    info->setFileDataSynced(true);
    info->setHaveLocalCopy(true);
    // The file this server wrote: a local-only field, which no peer's record brings in.
    info->setLocalPath(target);
    VlTimestamp now = VlTimestamp::now();
    now.microseconds = 0;
    info->setFileDataSyncTime(now);
    if (const int32_t status = session()->saveObject(photo); status != 0) {
        VL_LOG_AT(variantLog(), kLogError,
                  u"cannot record the small copy of " << photo.getPath().getText() << u", status "
                                                      << status);
        if (status == VlLocalVolume::kFailure) {
            return Outcome::kFailedNow;  // the file stays, to be recorded when the store takes it
        }
        if (status == VlLocalVolume::kNotFound) {
            // A photo removed meanwhile keeps no copy: its removal found none recorded to
            // remove. A save refused otherwise leaves the file, which the record may still
            // name; a removal takes it later.
            std::filesystem::remove(osPath(target), error);
        }
        return Outcome::kNone;
    }
    VL_LOG(
        variantLog(), kLogInfo,
        done << u" the small copy of " << photo.getPath().getText() << u" (" << size << u" bytes)");
    return recorded;
}
