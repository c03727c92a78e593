// applyExif: orientation, EXIF record and caption of a decoded picture handed to a photo, and a
// photo rendered from a JPEG with EXIF orientation against ImageMagick's -auto-orient.
#include "graphics/format/vl_photo_io.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_format.h"
#include "graphics/format/vl_image.h"
#include "graphics/tests/bitmap_test_support.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_img.h"

namespace {

TEST(ApplyExif, OrientationBecomesTheRotationAndTheRecordMoves) {
    const struct {
        uint8_t orientation;
        int32_t rotation;
    } cases[] = {{1, 0}, {2, 0}, {3, 2}, {4, 2}, {5, 1}, {6, 1}, {7, 3}, {8, 3}, {0, 0}, {9, 0}};
    // The rotation counts quarter turns, and the mirrored orientations 2, 4, 5 and 7 give the same
    // rotation as 1, 3, 6 and 8. The values 0 and 9, outside the EXIF range of 1 to 8, give no
    // rotation.
    for (const auto& c : cases) {
        VlPhoto photo;
        // Starting from 1 shows that the cases expecting 0 really write it.
        photo.setRotation(1, false);
        photo.setExif(std::make_unique<VlExifData>());
        VlImage image;
        image.m_exif = std::make_unique<VlExifData>();
        image.m_exif->values().m_orient = c.orientation;
        // Taken before the call, because the record changes owner: the photo must end up with this
        // very object, not a copy.
        const VlExifData* record = image.m_exif.get();
        applyExif(photo, image);
        EXPECT_EQ(photo.getRotation(), c.rotation) << int(c.orientation);
        EXPECT_EQ(photo.getExif(), record);
        EXPECT_EQ(image.m_exif, nullptr);
        EXPECT_EQ(photo.getMasterEditHash(), photo.computeEditHash());
    }

    // Without EXIF data the rotation stays.
    VlPhoto photo;
    // A rotation other than 0, so that a reset would be noticed.
    photo.setRotation(3, false);
    VlImage image;
    applyExif(photo, image);
    EXPECT_EQ(photo.getRotation(), 3);
}

TEST(ApplyExif, CaptionsAreTrimmedAndAnEmptyOneIsNotStored) {
    VlLogger* logger = VlLogManager::instance().getLogger(u"graphics.vlimage");
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    // The logger owns the appender from here on; `lines` is only valid until removeAppenders.
    vl_test::CaptureAppender* lines = capture.get();
    logger->addAppender(std::move(capture));
    logger->setLevel(kLogDebug2);

    const struct {
        std::u16string caption;
        std::u16string stored;
    } cases[] = {
        {u"\r\n  word\r\n", u"word"}, {u"   ", u""}, {u"", u"before"}, {u"\ta\r b\t", u"a b"}};
    // A caption of blanks is stored as an empty text, while one that is empty from the start
    // leaves "before" in place: it is the untrimmed caption that decides. A carriage return inside
    // the text is dropped as well, so "\ta\r b\t" becomes "a b".
    for (const auto& c : cases) {
        VlPhoto photo;
        photo.setCaption(u"before");
        VlImage image;
        image.m_caption = c.caption;
        applyExif(photo, image);
        EXPECT_EQ(photo.getCaption(), c.stored);
    }
    // The log shows the caption before trimming: 2 line-end characters, 2 spaces, 4 letters and 2
    // line-end characters make 10.
    EXPECT_TRUE(lines->contains(u"applyExif: setting caption to \"\r\n  word\r\n\" of length 10"));
    // The line is logged for the empty caption too, although nothing is stored then.
    EXPECT_TRUE(lines->contains(u"applyExif: setting caption to \"\" of length 0"));
    logger->removeAppenders();
}

// The picture as the camera held it: a JPEG with orientation 6, loaded, given to a photo and
// rendered, is ImageMagick's -auto-orient of the file pixel for pixel.
TEST(ApplyExif, ARenderedPhotoStandsAsImageMagickOrientsIt) {
    vl_test_process::TempDir dir;
    const std::string jpeg = dir.file("f.jpg");
    vl_test::runOracle("exif_fixtures.py jpeg " + jpeg + " II", "");
    ASSERT_EQ(vl_gfx_test::run("convert " + jpeg + " -auto-orient " + dir.file("oriented.ppm")), 0);

    VlImage image;
    image.m_extractExif = true;
    auto bitmap = std::make_unique<VlBitmap>();
    ASSERT_EQ(loadImageFromLocator({u"file", osUtf8ToWide(jpeg)}, bitmap.get(), nullptr, image),
              kFormatOk);
    ASSERT_NE(image.m_exif, nullptr);
    VlPhoto photo;
    // The size is that of the bitmap as loaded, before the quarter turn that applyExif sets and
    // applyPhotoEdits carries out.
    photo.setSourceSize(bitmap->width(), bitmap->height());
    applyExif(photo, image);
    EXPECT_EQ(photo.getRotation(), 1);
    EXPECT_EQ(photo.getCaption(), u"Hello caption");

    const std::unique_ptr<VlBitmap> rendered = applyPhotoEdits(std::move(bitmap), photo, kPassAll);
    VlBitmap oriented;
    // Read in the format of the rendered bitmap, so that the packed rows can be compared byte for
    // byte.
    vl_gfx_test::readNetpbm(dir.file("oriented.ppm"), rendered->format(), oriented);
    ASSERT_EQ(rendered->width(), 480);
    EXPECT_EQ(vl_gfx_test::packedRows(*rendered), vl_gfx_test::packedRows(oriented));
}

}  // namespace
