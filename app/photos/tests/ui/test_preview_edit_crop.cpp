// The crop preview: drawing (free and held to a ratio), normalising, moving and clamping the
// rectangle, Rotate Crop, the shades and outline, and the rectangle's conversion to source
// pixels against an independent transcription of the formulas.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "photo/image/vl_photo_edits.h"
#include "platform/ui/base/keys.h"
#include "test_preview_edit_fixture.h"
#include "ui/panes/c_secondary_edit_view.h"
#include "ui/preview/c_crop_image_preview_view.h"

using namespace ui;
using namespace preview_test;
using namespace preview_edit_test;

namespace {

// Adds nothing to the crop preview. It is the type T that standaloneToolPane default-constructs
// and then creates as a child of the host window.
class CropPane : public CCropImagePreviewView {};

// Each test draws rectangles with simulated mouse presses and reads them back through GetCropRect.
// Expected values are offsets from GetPhotoRect, so they don't depend on where the layout puts the
// photo in the pane.
class PreviewEditCropTest : public PreviewFixture {
  protected:
    // The photo and its served colour must be in place before the pane is made, because
    // standaloneToolPane calls OnPhotoChanged and DrawPreview straight away. The message pump then
    // runs until idle, so that work queued by those calls is done before a test measures or drags.
    CropPane& cropPane(int w = 4000, int h = 3000) {
        showOnePhoto(w, h);
        serveColour(*tile(0), 200, 40, 90);
        CropPane& pane = standaloneToolPane<CropPane>(*this, m_host);
        desktop.pumpUntilIdle();
        return pane;
    }
    // Presses never pair into a double click.
    void drag(POINT from, POINT to) {
        // The points are passed on without ClientToScreen. This holds because the pop-up and the
        // pane inside it both start at 0, 0, so pane and desktop coordinates agree.
        desktop.drag(from, to);
        desktop.advance(std::chrono::seconds(1));
    }
    static CRect normalised(const CRect& r) {
        CRect n = r;
        n.NormalizeRect();
        return n;
    }
};

// With a ratio set, the width of the drag decides the size and its vertical part gives only the
// direction, until the photo's edge cuts the height. With 0, 0 both sides follow the mouse.
TEST_F(PreviewEditCropTest, DrawingFollowsTheRatioAndIsNormalisedOnRelease) {
    CropPane& pane = cropPane();
    const CRect p = pane.GetPhotoRect();
    ASSERT_GT(p.Width(), 400);
    // The start lies far enough inside the photo for the case going up and left: it ends at p.left
    // + 100 and p.top + 50, so no edge interferes with the ratio.
    const int x = p.left + 300;
    const int y = p.top + 200;
    struct Case {
        const char* name;
        int aw, ah;
        POINT from, to;
        CRect expected;
    };
    // At 4:3 a width of 200 asks for a height of 200 * 3 / 4 = 150, whatever the 40 pixels dragged
    // vertically. In the cut case only 30 pixels remain below the start, so the width becomes 30 *
    // 4 / 3 = 40.
    const Case cases[] = {
        {"4:3, 200 wide gives 150 high", 4, 3, {x, y}, {x + 200, y + 40}, {x, y, x + 200, y + 150}},
        {"4:3 upwards and to the left", 4, 3, {x, y}, {x - 200, y - 40}, {x - 200, y - 150, x, y}},
        {"free, right to left", 0, 0, {x, y}, {x - 120, y + 70}, {x - 120, y, x, y + 70}},
        // The height cut at the photo's bottom edge shrinks the width to keep 4 : 3.
        {"4:3 cut at the bottom",
         4,
         3,
         {x, p.bottom - 30},
         {x + 200, p.bottom + 50},
         {x, p.bottom - 30, x + 40, p.bottom}},
        // A free rectangle stops at the photo's edges.
        {"free past the corner",
         0,
         0,
         {x, y},
         {p.right + 80, p.bottom + 80},
         {x, y, p.right, p.bottom}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the ratio also empties the rectangle, as the Rotate Crop test checks. Each case
        // therefore starts with a new drawing; otherwise a press inside the previous rectangle
        // would move it.
        pane.SetCropAspect(c.aw, c.ah);
        drag(c.from, c.to);
        EXPECT_EQ(rectText(pane.GetCropRect()), rectText(c.expected));
        // The release must also end the drag, or the next case would begin in the wrong mode.
        EXPECT_EQ(pane.GetDragMode(), CCropImagePreviewView::kDragIdle);
    }
}

TEST_F(PreviewEditCropTest, APlainClickLeavesNoRectangle) {
    CropPane& pane = cropPane();
    const CRect p = pane.GetPhotoRect();
    drag({p.left + 100, p.top + 100}, {p.left + 300, p.top + 200});
    // Without a rectangle to begin with, the check after the click would pass and prove nothing.
    ASSERT_TRUE(pane.HasCropArea());
    desktop.click({p.left + 20, p.top + 20});  // outside the rectangle: a new one, of no size
    desktop.advance(std::chrono::seconds(1));
    EXPECT_FALSE(pane.HasCropArea());
}

// A press inside the rectangle moves it and one outside draws a new one. Every move here must keep
// the size at 200 by 100; the photo's edges limit the position, never the size.
TEST_F(PreviewEditCropTest, TheRectangleMovesInsideThePhotoOnlyByDragAndArrows) {
    CropPane& pane = cropPane();
    const CRect p = pane.GetPhotoRect();
    drag({p.left + 100, p.top + 100}, {p.left + 300, p.top + 200});
    // Dragged from inside, far to the left and up: it stops at the photo's corner.
    drag({p.left + 150, p.top + 150}, {p.left - 400, p.top - 400});
    EXPECT_EQ(rectText(pane.GetCropRect()),
              rectText(CRect(p.left, p.top, p.left + 200, p.top + 100)));
    desktop.key(VK_LEFT);  // at the edge already
    EXPECT_EQ(pane.GetCropRect().left, p.left);
    desktop.key(VK_RIGHT);
    desktop.key(VK_RIGHT);
    desktop.key(VK_LEFT);
    // Two steps right and one left, a pixel each, leave the rectangle one pixel from the edge. The
    // earlier left key added nothing, since the rectangle was already there.
    EXPECT_EQ(rectText(pane.GetCropRect()),
              rectText(CRect(p.left + 1, p.top, p.left + 201, p.top + 100)));
    // Far right and down: stops at the other corner.
    drag({p.left + 150, p.top + 50}, {p.right + 900, p.bottom + 900});
    EXPECT_EQ(rectText(pane.GetCropRect()),
              rectText(CRect(p.right - 200, p.bottom - 100, p.right, p.bottom)));
}

// The centre stays fixed while the half sizes change places: 200 by 100 reaches 100 and 50 from
// the centre before the turn, 50 and 100 after it.
TEST_F(PreviewEditCropTest, RotateCropSwapsWidthAndHeightAboutTheCentre) {
    CropPane& pane = cropPane();
    const CRect p = pane.GetPhotoRect();
    const int cx = p.left + 300;
    const int cy = p.top + 300;
    drag({cx - 100, cy - 50}, {cx + 100, cy + 50});
    pane.RotateCropRect();
    EXPECT_EQ(rectText(pane.GetCropRect()), rectText(CRect(cx - 50, cy - 100, cx + 50, cy + 100)));
    // Near the top it may leave the photo: no clamping.
    drag({cx - 200, p.top + 2}, {cx + 200, p.top + 20});
    pane.RotateCropRect();
    // The rectangle is 400 by 18 with its centre at p.top + 11. Turned, it is 400 high, so its top
    // lies about 200 pixels above the centre, well outside the photo.
    EXPECT_LT(pane.GetCropRect().top, p.top);
    pane.SetCropAspect(0, 0);
    EXPECT_EQ(rectText(pane.GetCropRect()), rectText(CRect(0, 0, 0, 0)));
}

// Raw file of a part of a snapshot, as the image oracle reads them.
void writeRawPart(const std::string& path, const ui::test::Image& image, const CRect& part) {
    std::ofstream out(path, std::ios::binary);
    const uint32_t w = static_cast<uint32_t>(part.Width());
    const uint32_t h = static_cast<uint32_t>(part.Height());
    // The file is the width and the height, four bytes each in the machine's byte order, followed
    // by the rows at four bytes a pixel with no padding.
    out.write(reinterpret_cast<const char*>(&w), 4);
    out.write(reinterpret_cast<const char*>(&h), 4);
    for (int y = part.top; y < part.bottom; ++y) {
        // Rows are as long as the whole image, so the offset counts y full rows and then part.left
        // pixels. The part must lie within the image, as nothing here clamps it.
        const auto* row =
            image.pixels().data() + (static_cast<size_t>(y) * image.width() + part.left) * 4;
        out.write(reinterpret_cast<const char*>(row), static_cast<std::streamsize>(w) * 4);
    }
}

TEST_F(PreviewEditCropTest, OutsideTheRectangleIsShadedAndTheOutlineIsWhite) {
    CropPane& pane = cropPane();
    const CRect p = pane.GetPhotoRect();
    pane.DrawPreview(nullptr);
    // Taken before the drag, while no rectangle exists, so it holds the unshaded photo that the
    // shades are compared against.
    const ui::test::Image before = desktop.snapshot(pane.m_hWnd);
    const CRect n(p.left + 150, p.top + 100, p.left + 450, p.top + 300);
    drag({n.left, n.top}, {n.right, n.bottom});
    ASSERT_EQ(rectText(pane.GetCropRect()), rectText(n));
    pane.DrawPreview(nullptr);
    const ui::test::Image after = desktop.snapshot(pane.m_hWnd);

    // The four shades; the outline's right column and bottom row lie on the edge of the right
    // and bottom shades and are left out of them.
    const CRect shades[] = {
        CRect(p.left, p.top, n.left, p.bottom),
        CRect(n.right + 1, p.top, p.right, p.bottom),
        CRect(n.left, p.top, n.right, n.top),
        CRect(n.left, n.bottom + 1, n.right, p.bottom),
    };
    for (const CRect& shade : shades) {
        SCOPED_TRACE(rectText(shade));
        vl_test_process::TempDir dir;
        writeRawPart(dir.file("bg.raw"), before, shade);
        writeRawPart(dir.file("out.raw"), after, shade);
        const auto checked = vl_test_process::run(
            VL_PYTHON,
            {std::string(VL_SOURCE_DIR) + "/tests/oracles/ui_image_oracle.py", "alpha-const",
             dir.file("bg.raw"), dir.file("out.raw"), "0", "0", std::to_string(shade.Width()),
             std::to_string(shade.Height()), "50", "50", "50", "125"});
        EXPECT_EQ(checked.out, "ok\n") << checked.out << checked.err;
    }
    const COLORREF white = RGB(255, 255, 255);
    // The outline includes column n.right and row n.bottom, which a CRect itself counts as
    // outside. Hence the loops run up to and including those values.
    for (int x = n.left; x <= n.right; x += 37) {
        EXPECT_EQ(after.pixel(x, n.top), white) << x;
        EXPECT_EQ(after.pixel(x, n.bottom), white) << x;
    }
    for (int y = n.top; y <= n.bottom; y += 29) {
        EXPECT_EQ(after.pixel(n.left, y), white) << y;
        EXPECT_EQ(after.pixel(n.right, y), white) << y;
    }
    // Inside, the photo is untouched.
    EXPECT_EQ(after.pixel(n.left + 50, n.top + 50), before.pixel(n.left + 50, n.top + 50));
}

TEST_F(PreviewEditCropTest, TheFrameBecomesSourcePixelsAsTheFormulasSay) {
    CropPane& pane = cropPane();
    const CRect p = pane.GetPhotoRect();
    const CRect screen(p.left + 123, p.top + 77, p.left + 401, p.top + 290);
    // Drawn from the bottom right to the top left, so the conversion also relies on the rectangle
    // having been normalised.
    drag({screen.right, screen.bottom}, {screen.left, screen.top});
    ASSERT_EQ(rectText(pane.GetCropRect()), rectText(screen));

    struct Case {
        int rotation;
        int w, h;
        bool cropped;
    };
    // Rotations 0 to 3 each occur without a crop, and 0 and 1 again with one. Sources are both
    // wide and tall.
    const Case cases[] = {{0, 4000, 3000, false}, {1, 4000, 3000, false}, {2, 4000, 3000, false},
                          {3, 3000, 4000, false}, {0, 4000, 3000, true},  {1, 3000, 4000, true}};
    const VlPhotoEditCrop first(500, 400, 3300, 2600);
    std::string json = "[";
    std::vector<CRect> ours;
    for (const Case& c : cases) {
        // This photo is never shown. The pane keeps its own photo and rectangle, so only the size,
        // rotation and edit set here vary the result.
        VlPhoto photo;
        photo.setSourceSize(c.w, c.h);
        photo.setRotation(c.rotation, false);
        if (c.cropped) {
            photo.setEdit(first.copy());
        }
        CRect shown;
        // The conversion has two steps: from the pane to the displayed photo at a scale of 10000,
        // then from there to source pixels. Both calls and the JSON must use the same scale.
        pane.ScreenRectToPhoto(shown, pane.GetCropRect(), 10000);
        ours.push_back(CSecondaryEditView::DisplayToSourceRect(photo, shown, 10000));
        json += std::string(json.size() > 1 ? ", " : "") + "{\"photo\": " + rectJson(p) +
                ", \"screen\": " + rectJson(screen) +
                ", \"scale\": 10000, \"rotation\": " + std::to_string(c.rotation) +
                ", \"source\": [" + std::to_string(c.w) + ", " + std::to_string(c.h) +
                "], \"crop\": " +
                (c.cropped ? std::string("[500, 400, 3300, 2600]") : std::string("null")) + "}";
    }
    json += "]";
    const std::vector<std::string> expected = runRectOracle(json);
    // Results are matched by position, so a missing or extra line from the script must stop the
    // test before the loop indexes both lists.
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::string line = expected[i];
        // Only the text after "source " is compared; 7 is the length of that word and its space.
        EXPECT_EQ(line.substr(line.find("source ") + 7), rectText(ours[i]));
        if (cases[i].cropped) {
            // A crop of a cropped photo lies inside the first crop.
            EXPECT_GE(ours[i].left, 500);
            EXPECT_GE(ours[i].top, 400);
            EXPECT_LE(ours[i].right, 3300);
            EXPECT_LE(ours[i].bottom, 2600);
        }
    }
}

}  // namespace
