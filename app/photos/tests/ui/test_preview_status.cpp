// What the preview says about its bitmap (the hi-res cache's retrieval state), the loading
// picture while only the placeholder exists, and "Added By: " in group albums.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datastore/sync/vl_sync_status.h"
#include "framework/tests/test_process_util.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "status/vl_photos_status_manager.h"
#include "test_preview_fixture.h"

using namespace ui;
using namespace preview_test;

namespace {

// Puts the cache status, the connection state or the album's group flag into a known state,
// redraws the pane and checks both the text it reports and the pixels of a snapshot. The
// connection state sits in the shared status manager, outside the fixture, so TearDown sets it
// offline again before the base class closes the window. Expected pixels come from a blend worked
// out here or from the loading picture's own file.
class PreviewStatusTest : public PreviewFixture {
  protected:
    void TearDown() override {
        setOnline(false);
        PreviewFixture::TearDown();
    }
    static void setOnline(bool online) {
        VlSyncStatus status;
        status.setConnected(online);
        VlPhotosStatusManager::instance().setSyncStatus(status);
    }
    // Integer alpha blending with alpha out of 255; the 127 rounds to the nearest value instead of
    // down. For example, 234 over 200 at alpha 200 gives (46800 + 11000 + 127) / 255 = 227.
    static int blend(int source, int destination, int alpha) {
        return (source * alpha + destination * (255 - alpha) + 127) / 255;
    }
};

TEST_F(PreviewStatusTest, TheBoxReadsTheRetrievalStateOverATranslucentBand) {
    showOnePhoto(4000, 3000);
    serveColour(*tile(0), 200, 40, 90);
    ProbePane& pane = standalonePane();
    // Zoomed and moved up, so that the photo lies under the box.
    pane.SetZoom(300);
    pane.PanBy(0, -300);
    const VlPath path = tile(0)->getStoredPhoto()->getPath();
    struct Case {
        int32_t status;
        bool online;
        std::u16string text;
    };
    // Waiting for the file appears twice because its text also depends on the connection; the
    // other states are tried online only.
    const std::vector<Case> cases = {
        {kBitmapNothingQueued, true, u"Can't refine! (Not enough memory or invalid file)"},
        {kBitmapNothingYet, true, u"Retrieving..."},
        {kBitmapWaitingForFile, true, u"Downloading..."},
        {kBitmapWaitingForFile, false, u"Working offline -- cannot download photo"},
        {kBitmapDecoding, true, u"Refining..."},
        {kBitmapStale, true, u"Applying edits..."},
        {kBitmapServed, true, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        setOnline(c.online);
        // This replaces the served status set by serveColour but leaves its bitmap in the cache,
        // so the photo is still drawn under the box in each case. Status and connection are both
        // set before the draw whose result is read.
        VlBitmapCache::setStatusForTesting(path, c.status);
        pane.DrawPreview(nullptr);
        EXPECT_EQ(pane.StatusText(), c.text);
        const ui::test::Image shot = desktop.snapshot(pane.m_hWnd);
        // Row 92 lies in the box above the text, which starts at 93.
        const COLORREF inBox = shot.pixel(kPaneWidth / 2, 92);
        // Without a text there is no band either: the photo's plain colour must show where the box
        // would be.
        if (c.text.empty()) {
            EXPECT_EQ(inBox, RGB(200, 40, 90));
        } else {
            // The band is (234, 239, 242) at alpha 200 over the photo's (200, 40, 90), which comes
            // to about (227, 196, 209). One step either way is allowed for rounding.
            EXPECT_NEAR(GetRValue(inBox), blend(234, 200, 200), 1);
            EXPECT_NEAR(GetGValue(inBox), blend(239, 40, 200), 1);
            EXPECT_NEAR(GetBValue(inBox), blend(242, 90, 200), 1);
        }
        // Beside the box the photo shows as it is.
        EXPECT_EQ(shot.pixel(40, 92), RGB(200, 40, 90));
    }
}

TEST_F(PreviewStatusTest, WhileOnlyThePlaceholderExistsTheLoadingPictureIsDrawn) {
    // serveColour is deliberately not called: SetUp emptied the caches and nothing loads in the
    // background, so the pane has no bitmap for this photo.
    showOnePhoto(600, 400);
    ProbePane& pane = standalonePane();
    pane.ToggleCaptions();
    pane.DrawPreview(nullptr);
    EXPECT_EQ(pane.StatusText(), u"Retrieving...");
    vl_test_process::TempDir dir;
    ASSERT_TRUE(desktop.snapshot(pane.m_hWnd).savePng(dir.file("shot.png")));
    const std::string loading = std::string(VL_SOURCE_DIR) + "/app/photos/res/loading.png";
    // The cut takes its size from the picture file and its corner from the photo's rectangle, so
    // the test expects the loading picture unscaled at that corner.
    const auto size = vl_test_process::run("/usr/bin/identify", {"-format", "%wx%h", loading});
    const CRect& r = pane.GetPhotoRect();
    const auto cut = vl_test_process::run(
        "/usr/bin/convert", {dir.file("shot.png"), "-crop",
                             size.out + "+" + std::to_string(r.left) + "+" + std::to_string(r.top),
                             "+repage", "-alpha", "off", dir.file("cut.png")});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    // The snapshot holds the picture already drawn, so the file's transparent parts are laid on
    // white before the two are compared.
    const auto flat = vl_test_process::run(
        "/usr/bin/convert", {loading, "-background", "white", "-flatten", dir.file("want.png")});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    const auto compared = vl_test_process::run(
        "/usr/bin/compare",
        {"-metric", "AE", "-fuzz", "3%", dir.file("cut.png"), dir.file("want.png"), "null:"});
    // stderr must be exactly "0": a differing pixel or an error message from compare fails here
    // alike.
    EXPECT_EQ(compared.err, "0");
}

TEST_F(PreviewStatusTest, AddedByEndsInDotsBeforeThePagingButtons) {
    showOnePhoto(600, 400);
    // Sixty wide letters are more than the space beside the paging buttons holds, which forces the
    // shortening.
    const std::u16string name(60, u'N');
    // Both pointers are fetched first because album() and tile() look the album up by kAlbum, and
    // its path is changed just below.
    CAlbum* club = album();
    CPhoto* photo = tile(0);
    club->getStoredAlbum()->setPath(VlPath(u"/vl/10001/club"));
    club->getStoredAlbum()->setGroupAlbum(true, true, store().session);
    photo->getStoredPhoto()->setContributor(name);  // no contact: the address is the name
    ProbePane& pane = standalonePane();
    CClientDC dc(&pane);
    const std::u16string text = pane.AddedByText(&dc);
    ASSERT_GT(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 10), u"Added By: ");
    EXPECT_EQ(text.substr(text.size() - 3), u"...");
    // The full text would be 10 + 60 characters. Staying under 73 with the dots included means
    // that at least one letter of the name was dropped.
    EXPECT_LT(text.size(), 10 + name.size() + 3);
    const std::u16string kept = text.substr(0, text.size() - 3);
    EXPECT_EQ(kept.substr(10), name.substr(0, kept.size() - 10));
    // Drawn, it ends left of the previous button.
    pane.DrawPreview(nullptr);
    const ui::test::Image shot = desktop.snapshot(pane.m_hWnd);
    // Looks for the rightmost dark pixel in rows 679 to 693, left of column 477. If nothing was
    // drawn the value stays -1 and the first check below fails, so a missing text cannot pass as
    // one that ends early enough.
    int rightmost = -1;
    for (int y = kPaneHeight - 21; y < kPaneHeight - 6; ++y) {
        for (int x = 0; x < kPaneWidth / 2 - 23; ++x) {
            if (GetRValue(shot.pixel(x, y)) < 120) {
                rightmost = std::max(rightmost, x);
            }
        }
    }
    EXPECT_GT(rightmost, 10);
    EXPECT_LT(rightmost, pane.PagingButtons()[0].m_rect.left);

    // Outside group albums there is nothing.
    club->getStoredAlbum()->setGroupAlbum(false, false, store().session);
    EXPECT_EQ(pane.AddedByText(&dc), u"");
}

}  // namespace
