/*
 * Passes a decoded picture's EXIF record and caption to a photo, and reads or copies the thumbnail
 * records kept under "db" locators. applyExif moves the record, so it works once per decoded
 * image. Copying and testing a thumbnail share readThumbnail, which loads the whole record into
 * memory.
 */
#include "graphics/format/vl_photo_io.h"

#include <memory>
#include <utility>

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_img.h"

namespace {

VlLogger* imageLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.vlimage");
    return s_log;
}

}  // namespace

// In EXIF, 2, 4, 5 and 7 are mirrored forms; they get just the turn.
int32_t quarterTurnsOfOrientation(uint32_t orientation) {
    switch (orientation) {
        case 3:
        case 4:
            return 2;
        case 5:
        case 6:
            return 1;
        case 7:
        case 8:
            return 3;
        default:  // 1 and 2 stand upright; other values are not orientations
            return 0;
    }
}

namespace {

std::u16string cleanedCaption(const std::u16string& caption) {
    std::u16string text;
    for (const char16_t c : caption) {
        if (c != u'\r') {
            text += c;
        }
    }
    // Carriage returns inside the text are already gone, so "\r\n Sea\r\nside \n" becomes
    // "Sea\nside".
    constexpr const char16_t* kBlank = u" \n\t\r";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::u16string::npos) {
        return std::u16string();
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Reads the whole thumbnail record at `path` into `chunk`.
bool readThumbnail(const VlPath& path, VlBufChunk& chunk) {
    const VlDataLocator locator(u"db", thumbnailRecordPath(path));
    std::unique_ptr<VlDataProtocolReader> reader =
        VlDataProtocolManager::instance().openReader(locator);
    if (!reader || !reader->open()) {
        return false;
    }
    const bool read = reader->readAll(chunk);
    reader->close();
    return read;
}

}  // namespace

void applyExif(VlImg& photo, VlImage& image) {
    if (image.m_exif) {
        // The orientation must be read before the move below empties m_exif.
        photo.setRotation(quarterTurnsOfOrientation(image.m_exif->values().m_orient), false);
        photo.setExif(std::move(image.m_exif));
    }
    VL_LOG(imageLog(), kLogDebug2,
           u"applyExif: setting caption to \"" << image.m_caption << u"\" of length "
                                               << image.m_caption.size());
    // A caption of blanks passes this test and sets an empty caption on the photo.
    if (!image.m_caption.empty()) {
        photo.setCaption(cleanedCaption(image.m_caption));
    }
}

std::u16string thumbnailRecordPath(const VlPath& photoPath) {
    return photoPath.getText() + u".jpg";
}

bool copyThumbnail(const VlPath& sourcePath, const VlPath& targetPath) {
    VlBufChunk chunk;
    if (!readThumbnail(sourcePath, chunk)) {
        return false;
    }
    const VlDataLocator target(u"db", thumbnailRecordPath(targetPath));
    std::unique_ptr<VlDataProtocolWriter> writer =
        VlDataProtocolManager::instance().openWriter(target);
    if (!writer || !writer->open()) {
        return false;
    }
    const bool written = writer->write(chunk);
    // close stands first so that it also runs after a failed write.
    return writer->close() && written;
}

bool hasThumbnail(const VlPath& path) {
    VlBufChunk chunk;
    // Costs a full read of the record, not a mere lookup.
    return readThumbnail(path, chunk);
}
