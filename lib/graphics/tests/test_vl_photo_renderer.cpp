// The photo edit renderer: the calls and arguments of every pass through a recording double,
// coordinates carried between resolutions, untrusted records through the real operations,
// ownership of the input, and saturation against Pillow.
#include "graphics/edit/vl_photo_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/record/vl_record.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/tests/bitmap_test_support.h"
#include "photo/image/vl_img.h"

namespace {

using vl_gfx_test::naturalBitmap;
using vl_gfx_test::packedRows;

// The corners come out as left, top, right, bottom, the layout the expected call strings of the
// tests spell out; a change here must be made in those strings too.
std::string rectText(const VlRect& r) {
    std::ostringstream text;
    text << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
    return text.str();
}

// Records every call as a line of its arguments and gives each result the size the operation
// would: the rectangle's for a crop, width and height exchanged for quarter turns 0 and 2.
class RecordingOps : public VlPhotoEditOps {
  public:
    // One entry per operation, in the order of the calls. Tests compare the whole vector, so a
    // missing, repeated or reordered call fails as surely as a wrong argument.
    std::vector<std::string> calls;

    void redEyeRemoval(const VlBitmap& s, VlBitmap& d, int32_t method, int32_t glare,
                       int32_t darkness, const VlRect& rect) override {
        record(s, d, "redEye " + numbers({method, glare, darkness}) + " " + rectText(rect));
    }
    void deskew(const VlBitmap& s, VlBitmap& d, int32_t angle, bool scaleBack) override {
        // The flag passes through a list of int32_t and so prints as 1 or 0: "deskew 37 1" in the
        // full pass, "deskew 37 0" in the red-eye and deskew pass.
        record(s, d, "deskew " + numbers({angle, scaleBack}));
    }
    void autoColorLightness(const VlBitmap& s, VlBitmap& d, int32_t mode) override {
        record(s, d, "autoColorLightness " + numbers({mode}));
    }
    void autoLevels(const VlBitmap& s, VlBitmap& d, int32_t mode, double low,
                    double high) override {
        // A stream prints doubles in their short form, 1.0 as "1" and 0.8 as "0.8", where
        // std::to_string would give "1.000000". The expected strings rely on this.
        std::ostringstream text;
        text << "autoLevels " << mode << " " << low << " " << high;
        record(s, d, text.str());
    }
    void manualColor(const VlBitmap& s, VlBitmap& d, int32_t color, int32_t r, int32_t g,
                     int32_t b) override {
        record(s, d, "manualColor " + numbers({color, r, g, b}));
    }
    void manualLightness(const VlBitmap& s, VlBitmap& d, int32_t shadows,
                         int32_t highlights) override {
        record(s, d, "manualLightness " + numbers({shadows, highlights}));
    }
    void manualBCGAdjust(const VlBitmap& s, VlBitmap& d, int32_t brightness, int32_t contrast,
                         int32_t curve, double gamma) override {
        std::ostringstream text;
        text << "manualBCGAdjust " << numbers({brightness, contrast, curve}) << " " << gamma;
        record(s, d, text.str());
    }
    void saturate(const VlBitmap& s, VlBitmap& d, double x) override {
        std::ostringstream text;
        text << "saturate " << x;
        record(s, d, text.str());
    }
    void sharpen(const VlBitmap& s, VlBitmap& d) override { record(s, d, "sharpen"); }
    void crop(const VlBitmap&, const VlRect& rect, VlBitmap& d) override {
        calls.push_back("crop " + rectText(rect));
        // The result has the size of the rectangle, not of the source, so an operation given this
        // result works on the cropped dimensions.
        d.allocate(-1, kBitmapFormatGrey, static_cast<int32_t>(rect.width()),
                   static_cast<int32_t>(rect.height()));
    }
    void toGrayscale(const VlBitmap& s, VlBitmap& d) override { record(s, d, "toGrayscale"); }
    void rotate(const VlBitmap& s, VlBitmap& d, int32_t increment) override {
        calls.push_back("rotate " + std::to_string(increment));
        // Increment 1 is the half turn, the one value here that keeps width and height as they
        // are. A 400 x 300 source becomes 300 x 400 for increment 2.
        const bool quarter = increment != 1;
        d.allocate(-1, kBitmapFormatGrey, quarter ? s.height() : s.width(),
                   quarter ? s.width() : s.height());
    }

  private:
    static std::string numbers(std::initializer_list<int32_t> values) {
        std::string text;
        for (const int32_t v : values) {
            // The separator is left out while the text is still empty, so {1, 2, 0} becomes "1 2
            // 0" with no space at either end.
            text += (text.empty() ? "" : " ") + std::to_string(v);
        }
        return text;
    }
    // Shared by the operations that keep the picture's size. The result must be allocated, though
    // its pixels are never set here, because it can be the input of the next operation, whose own
    // result takes its size from it.
    void record(const VlBitmap& s, VlBitmap& d, const std::string& call) {
        calls.push_back(call);
        d.allocate(-1, kBitmapFormatGrey, s.width(), s.height());
    }
};

std::unique_ptr<VlBitmap> greyBitmap(int32_t width, int32_t height) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(-1, kBitmapFormatGrey, width, height);
    // Fills all byteSize() bytes with one value, so comparisons of pixels read defined data.
    std::fill(bitmap->bits(), bitmap->bits() + bitmap->byteSize(), uint8_t{7});
    return bitmap;
}

// The edit type is named by the caller and its constructor arguments are deduced. The hash is
// refreshed after each edit, so the photo's edits and its master hash agree before it is rendered.
template <class Edit, class... Args>
void give(VlImg& photo, Args... args) {
    photo.setEdit(std::make_unique<Edit>(args...));
    photo.updateMasterEditHash();
}

// Every record, rotation 3, at the source's own size.
void giveEverything(VlPhoto& photo) {
    // The same size as the default bitmap of callsOf, so the coordinates below reach the
    // operations unscaled and can be compared as written.
    photo.setSourceSize(400, 300);
    auto redEye = std::make_unique<VlPhotoEditRedEye>(1, 2, 0);
    redEye->addRegion(10, 20, 50, 60);
    redEye->addRegion(5, 100, 40, 140);  // first in the record: its key orders first
    photo.setEdit(std::move(redEye));
    give<VlPhotoEditDeskew>(photo, 37);
    give<VlPhotoEditAutoColor>(photo);
    give<VlPhotoEditAutoLightness>(photo);
    give<VlPhotoEditAutoLevels>(photo, 1, 2);
    give<VlPhotoEditAutoContrast>(photo, 3, 4);
    give<VlPhotoEditManualColor>(photo, 5u, 10, -20, 30);
    give<VlPhotoEditManualShadows>(photo, 12u);
    give<VlPhotoEditManualHighlights>(photo, 14u);
    give<VlPhotoEditManualBrightness>(photo, -20, 2u);
    give<VlPhotoEditManualContrast>(photo, 25, 1u);
    give<VlPhotoEditManualSaturation>(photo, -10);
    give<VlPhotoEditSharpen>(photo, 3u);
    give<VlPhotoEditCrop>(photo, 10u, 20u, 199u, 149u);
    give<VlPhotoEditToGrayscale>(photo);
    // Rotation 3 is expected as "rotate 2": the increment passed to the operation is the rotation
    // less one.
    photo.setRotation(3, false);
}

// Renders a plain grey bitmap and returns only the log, as the picture does not matter here. A
// width and height other than the photo's source size make the renderer scale the edit
// coordinates.
std::vector<std::string> callsOf(const VlImg& photo, int32_t pass, int32_t width = 400,
                                 int32_t height = 300) {
    RecordingOps ops;
    auto input = greyBitmap(width, height);
    applyPhotoEdits(*input, photo, pass, ops);
    return ops.calls;
}

TEST(PhotoRenderer, EveryPassCallsItsOperationsInOrder) {
    VlPhoto photo;
    giveEverything(photo);
    const std::vector<std::string> redEyeCalls = {"redEye 1 2 0 (5,100,40,140)",
                                                  "redEye 1 2 0 (10,20,50,60)"};
    // Some records share an operation and differ only in its arguments: automatic colour and
    // lightness in the mode, levels and contrast in the leading 1 or 2, shadows and highlights in
    // which of the two values is 0. Saturation -10 arrives as the factor 0.8, which fits 1 + value
    // / 50.
    const std::vector<std::string> others = {"autoColorLightness 2",
                                             "autoColorLightness 3",
                                             "autoLevels 1 1 2",
                                             "autoLevels 2 3 4",
                                             "manualColor 5 10 -20 30",
                                             "manualLightness 12 0",
                                             "manualLightness 0 14",
                                             "manualBCGAdjust -20 0 2 1",
                                             "manualBCGAdjust 0 25 1 1",
                                             "saturate 0.8",
                                             "sharpen",
                                             "crop (10,20,199,149)",
                                             "toGrayscale",
                                             "rotate 2"};
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // The four passes differ in which groups they run and in the deskew flag, 1 in the full pass
    // and 0 in the red-eye and deskew pass. The last pass keeps both other groups and leaves the
    // deskew out.
    EXPECT_EQ(callsOf(photo, kPassAll), join({redEyeCalls, {"deskew 37 1"}, others}));
    EXPECT_EQ(callsOf(photo, kPassRedEyeDeskew), join({redEyeCalls, {"deskew 37 0"}}));
    EXPECT_EQ(callsOf(photo, kPassOtherEdits), others);
    EXPECT_EQ(callsOf(photo, kPassAllButDeskew), join({redEyeCalls, others}));

    RecordingOps ops;
    // A number that names no pass must be refused before the first operation runs, hence the check
    // that the log is still empty after the exception.
    EXPECT_THROW(applyPhotoEdits(*greyBitmap(4, 4), photo, 4, ops), VlGraphicsException);
    EXPECT_TRUE(ops.calls.empty());
}

TEST(PhotoRenderer, RedEyeAloneInPassOneIsACopyAndRotationTwoTurnsOnce) {
    VlPhoto photo;
    photo.setSourceSize(400, 300);
    auto redEye = std::make_unique<VlPhotoEditRedEye>(1, 0, 1);
    redEye->addRegion(10, 20, 50, 60);
    photo.setEdit(std::move(redEye));
    photo.updateMasterEditHash();
    RecordingOps ops;
    auto input = greyBitmap(400, 300);
    // The photo has a red-eye edit, but this pass leaves it out, so there is no work to do. The
    // caller still gets a bitmap of its own, with equal pixels and a different address from the
    // borrowed input.
    const std::unique_ptr<VlBitmap> copy = applyPhotoEdits(*input, photo, kPassOtherEdits, ops);
    EXPECT_TRUE(ops.calls.empty());
    ASSERT_NE(copy.get(), input.get());
    EXPECT_EQ(packedRows(*copy), packedRows(*input));

    VlPhoto turned;
    turned.setRotation(2, false);
    // A half turn has to arrive as one call with increment 1, not as two quarter turns.
    EXPECT_EQ(callsOf(turned, kPassOtherEdits), std::vector<std::string>{"rotate 1"});
}

// Edit coordinates are source pixels: at another resolution each is scaled and truncated.
TEST(PhotoRenderer, CoordinatesFollowTheBitmapsResolution) {
    VlPhoto photo;
    photo.setSourceSize(4000, 3000);
    // At 1000 of 4000 pixels the scale is 0.25: 100 gives 25, 200 gives 50, 2099 gives 524.75 and
    // so 524, 1399 gives 349.75 and so 349. At half size 2099 gives 1049.5, cut to 1049; rounding
    // to nearest would fail both cases.
    give<VlPhotoEditCrop>(photo, 100u, 200u, 2099u, 1399u);
    EXPECT_EQ(callsOf(photo, kPassOtherEdits, 1000, 750),
              std::vector<std::string>{"crop (25,50,524,349)"});
    EXPECT_EQ(callsOf(photo, kPassOtherEdits, 2000, 1500),
              std::vector<std::string>{"crop (50,100,1049,699)"});

    // Regions 1 and 2 source pixels wide at a quarter and at full size (400 x 400 source);
    // at full size only a scaled width of 2 is applied.
    const struct {
        uint32_t width;
        int32_t side;
        bool applied;
    } regions[] = {{1, 100, false}, {2, 100, false}, {1, 400, false},
                   {2, 400, true},  {2, 300, false}, {3, 300, true}};
    // The edges are scaled and truncated one by one, and the width is their difference. At side
    // 300 the left edge 40 becomes 30; a right edge of 42 becomes 31.5, cut to 31, which leaves 1
    // and is skipped, while 43 becomes 32.25, cut to 32, which leaves 2 and is applied.
    for (const auto& r : regions) {
        VlPhoto eyes;
        eyes.setSourceSize(400, 400);
        auto redEye = std::make_unique<VlPhotoEditRedEye>(1, 1, 1);
        // The height of 40 source pixels is still 10 at quarter size, so the width alone decides
        // whether the region is applied.
        redEye->addRegion(40, 40, 40 + r.width, 80);
        eyes.setEdit(std::move(redEye));
        EXPECT_EQ(callsOf(eyes, kPassAll, r.side, r.side).size(), r.applied ? 1u : 0u)
            << r.width << " wide at " << r.side;
    }
}

VlRecord saved(VlImg& image) {
    VlRecord record;
    image.save(record);
    return record;
}

// A photo whose record holds `rotation` as it arrived, not normalised by setRotation.
std::unique_ptr<VlPhoto> photoWithStoredRotation(int32_t rotation) {
    VlPhoto plain;
    // Starting from the saved record of a fresh photo keeps its other fields as save wrote them,
    // so the stored rotation is the one thing that differs on load.
    VlRecord record = saved(plain);
    record.getOrCreateField("Rotation").setInt32(rotation);
    auto photo = std::make_unique<VlPhoto>();
    photo->load(record);
    return photo;
}

std::string croppedRows(const VlBitmap& source, const VlRect& rect) {
    VlBitmap result;
    // Calls the crop operation directly with a rectangle already inside the bitmap, so the
    // expected rows do not depend on the clipping and scaling done by the renderer.
    cropWithPictools(source, rect, result);
    return packedRows(result);
}

// Records synced from elsewhere, through the real operations: nothing reads outside a bitmap,
// nothing throws, and each gives the sound result.
TEST(PhotoRenderer, UntrustedRecordsGiveSoundResults) {
    const auto input = naturalBitmap(kBitmapFormat24Swapped, 120, 100, 5);
    // Rectangles as the records' unsigned numbers: -1 is read as 4294967295.
    struct Case {
        const char* name;
        // Only the width varies, as the source height is 100 in all cases. With 120 the source
        // matches the bitmap and coordinates are not scaled; with 0 there is no ratio to form, and
        // the case expects them to be used as they stand.
        int32_t sourceWidth;
        std::optional<VlRect> crop;
        std::optional<VlRect> redEye;
        std::string expected;  // packed rows of the expected result
    };
    const std::nullopt_t none = std::nullopt;
    const std::string unchanged = packedRows(*input);
    // Two outcomes are expected. A rectangle that overlaps the picture is cut to its last pixel,
    // so right 500 becomes 119 and bottom 400 becomes 99; one that is reversed or lies wholly
    // outside leaves the picture as it was.
    const Case cases[] = {
        {"source width 0", 0, VlRect(10, 10, 59, 49), none,
         croppedRows(*input, VlRect(10, 10, 59, 49))},
        {"left beyond right", 120, VlRect(80, 10, 20, 50), none, unchanged},
        {"crop reaching beyond", 120, VlRect(100, 80, 500, 400), none,
         croppedRows(*input, VlRect(100, 80, 119, 99))},
        {"crop wholly outside", 120, VlRect(300, 10, 400, 50), none, unchanged},
        {"right and bottom -1", 120, VlRect(10, 10, -1, -1), none,
         croppedRows(*input, VlRect(10, 10, 119, 99))},
        {"all -1", 120, VlRect(-1, -1, -1, -1), none, unchanged},
        {"red eye wholly outside", 120, none, VlRect(500, 500, 600, 600), unchanged},
    };
    for (const Case& c : cases) {
        VlPhoto photo;
        photo.setSourceSize(c.sourceWidth, 100);
        if (c.crop) {
            give<VlPhotoEditCrop>(
                photo, static_cast<uint32_t>(c.crop->left), static_cast<uint32_t>(c.crop->top),
                static_cast<uint32_t>(c.crop->right), static_cast<uint32_t>(c.crop->bottom));
        }
        if (c.redEye) {
            auto redEye = std::make_unique<VlPhotoEditRedEye>(1, 1, 1);
            redEye->addRegion(c.redEye->left, c.redEye->top, c.redEye->right, c.redEye->bottom);
            photo.setEdit(std::move(redEye));
        }
        // Without an operations argument the renderer uses the real operations, so the expected
        // rows are compared with true pixels.
        const std::unique_ptr<VlBitmap> result = applyPhotoEdits(*input, photo, kPassAll);
        EXPECT_EQ(packedRows(*result), c.expected) << c.name;
    }

    // A red-eye region reaching past the picture is cut to it: only pixels inside change.
    VlPhoto eyes;
    eyes.setSourceSize(120, 100);
    auto redEye = std::make_unique<VlPhotoEditRedEye>(1, 1, 1);
    redEye->addRegion(60, 50, VlPhotoEditRedEye::kMaxCoordinate, VlPhotoEditRedEye::kMaxCoordinate);
    eyes.setEdit(std::move(redEye));
    VlBitmap expected;
    // The same settings as the edit, applied directly to the region already cut to the last column
    // 119 and the last row 99.
    redEyeRemovalWithPictools(*input, expected, 1, 1, 1, VlRect(60, 50, 119, 99));
    EXPECT_EQ(packedRows(*applyPhotoEdits(*input, eyes, kPassAll)), packedRows(expected));

    // Rotations outside 0 ... 3 as stored: 7 and -1 both turn as 3.
    VlBitmap threeQuarters;
    // Increment 2 is the turn for rotation 3, as in the recorded calls.
    rotateWithPictools(*input, threeQuarters, 2);
    // Both values are 3 modulo 4: 7 - 4 = 3 and -1 + 4 = 3. The negative one matters because % in
    // C++ would leave it at -1.
    for (const int32_t rotation : {7, -1}) {
        const std::unique_ptr<VlPhoto> photo = photoWithStoredRotation(rotation);
        // Shows that the load kept the raw number; had it been normalised there, the checks below
        // would not reach the renderer's own handling.
        ASSERT_EQ(photo->getRotation(), rotation);
        const std::unique_ptr<VlBitmap> result = applyPhotoEdits(*input, *photo, kPassAll);
        // The quarter turn exchanges the sides of the 120 x 100 input.
        EXPECT_EQ(result->width(), 100);
        EXPECT_EQ(packedRows(*result), packedRows(threeQuarters)) << rotation;
    }
}

// Counts its destruction, to show the renderer frees a consumed input exactly once.
class CountedBitmap : public VlBitmap {
  public:
    explicit CountedBitmap(int* destroyed) : m_destroyed(destroyed) {}
    // The bitmaps are held and deleted as VlBitmap, so the count depends on the base destructor
    // being virtual.
    ~CountedBitmap() override { ++*m_destroyed; }

  private:
    // Borrowed: the counter must outlive the bitmap, whose destructor writes to it.
    int* m_destroyed;
};

std::unique_ptr<VlBitmap> countedCopy(const VlBitmap& source, int* destroyed) {
    auto bitmap = std::make_unique<CountedBitmap>(destroyed);
    source.copyTo(*bitmap);
    return bitmap;
}

TEST(PhotoRenderer, ConsumedInputIsFreedOnceAndAKeptOneStaysAsItWas) {
    const auto source = naturalBitmap(kBitmapFormat24Swapped, 64, 48, 9);
    VlPhoto edited;
    give<VlPhotoEditManualSaturation>(edited, 20);
    // Saturation and a quarter turn together make the renderer chain two operations, so there is
    // an intermediate result as well as the input to manage.
    edited.setRotation(1, false);
    VlPhoto plain;

    for (const VlPhoto* photo : {&edited, &plain}) {
        // Declared ahead of the bitmaps that write to it, since locals are destroyed in reverse
        // order.
        int destroyed = 0;
        std::unique_ptr<VlBitmap> result;
        {
            // The inner block ends the life of the input variable before the count is read, so the
            // check holds whether the renderer or the moved-from pointer frees the bitmap.
            auto input = countedCopy(*source, &destroyed);
            result = applyPhotoEdits(std::move(input), *photo, kPassAll);
        }
        // A count of 0 would mean that the input is still alive, for example handed back as the
        // result. That holds for the photo without edits too.
        EXPECT_EQ(destroyed, 1);

        auto kept = countedCopy(*source, &destroyed);
        const std::unique_ptr<VlBitmap> again = applyPhotoEdits(*kept, *photo, kPassAll);
        // Still 1 because the borrowed bitmap must survive the call; it is freed only when the
        // loop body ends.
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(packedRows(*kept), packedRows(*source));
        EXPECT_EQ(packedRows(*again), packedRows(*result));
        if (photo == &plain) {
            EXPECT_EQ(packedRows(*result), packedRows(*source));  // no edits: a copy
        }
    }
}

TEST(PhotoRenderer, SaturationGreysKeepsOrMatchesPillow) {
    vl_test_process::TempDir dir;
    const auto source = naturalBitmap(kBitmapFormat24Swapped, 53, 31, 3);
    auto saturated = [&](int32_t value) {
        VlPhoto photo;
        give<VlPhotoEditManualSaturation>(photo, value);
        return applyPhotoEdits(*source, photo, kPassAll);
    };
    // Value -50 gives factor 0, which leaves only the grey part, so the three bytes of a pixel
    // must be equal.
    const std::unique_ptr<VlBitmap> grey = saturated(-50);
    const std::string greyBytes = packedRows(*grey);
    // Steps through the rows one pixel at a time, which needs packedRows to hold three bytes a
    // pixel with no row padding. The bound is written as i + 2 < size because size - 2 would wrap
    // round for an empty string.
    for (size_t i = 0; i + 2 < greyBytes.size(); i += 3) {
        ASSERT_TRUE(greyBytes[i] == greyBytes[i + 1] && greyBytes[i + 1] == greyBytes[i + 2]) << i;
    }
    EXPECT_EQ(packedRows(*saturated(0)), packedRows(*source));

    vl_gfx_test::writeNetpbm(dir.file("in.ppm"), *source);
    // Pillow's colour factor 2 is the counterpart of value 50, as 1 + 50 / 50 = 2. The pictures
    // travel as PPM files, which are lossless, so the comparison can be byte for byte.
    vl_test::runOracle(
        "imaging_pillow.py color 2 " + dir.file("in.ppm") + " " + dir.file("out.ppm"), "");
    VlBitmap pillow;
    vl_gfx_test::readNetpbm(dir.file("out.ppm"), kBitmapFormat24Swapped, pillow);
    EXPECT_EQ(packedRows(*saturated(50)), packedRows(pillow));
}

}  // namespace
