// The headless host's drawing command: an album's header bar and tile grid in a PNG file, read
// back by Pillow; its answers for unknown albums, bad sizes and files that cannot be written.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/tests/test_support.h"
#include "headless/headless_host.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

TEST(PhotosHeadlessDraw, AlbumHeaderAndTilesGoToAPngFile) {
    ui_test::TempDir dir;
    const std::string file = dir.file("trip album.png");
    VlAlbum stored;
    stored.setPath(VlPath(u"/vl/5/a"));
    stored.setDisplayName(u"Trip");
    stored.setAlbumType(6);
    VlMFCEventTaskManager manager;
    std::istringstream in("drawalbum /vl/5/a 160 " + file +
                          "\n"
                          "drawalbum /vl/5/none 160 " +
                          dir.file("none.png") +
                          "\n"
                          "drawalbum /vl/5/a 9 " +
                          dir.file("small.png") +
                          "\n"
                          "drawalbum /vl/5/a 160 " +
                          dir.file("missing/x.png") +
                          "\n"
                          "quit\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    CAlbum* node = host.mainDialog().albumSet()->createAlbumNode(&stored, nullptr, false);
    ASSERT_NE(node, nullptr);
    // Two photos not yet sized: their tiles are frames without pictures, and no cache is asked.
    node->appendPhoto(new CPhoto);
    node->appendPhoto(new CPhoto);
    node->updateStatusText(false, false);
    host.setQuitHandler([&] { host.endLoop(0); });
    host.startInput(false);
    host.runLoop();
    EXPECT_EQ(out.str(),
              "drew /vl/5/a 2\n"
              "no album /vl/5/none\n"
              "unknown command drawalbum /vl/5/a 9 " +
                  dir.file("small.png") +
                  "\n"
                  "usage drawalbum <album> <size> <file...>\n"
                  "not drawn /vl/5/a\n");

    // 800 wide; the bar (not current, with photos) fills the top 22 rows; the cells for size 160
    // are 186 apart from (10, 33), each holding a 16 x 16 tile: frame, fill and the shadow's
    // darkest grey; the third cell and the rest stay white.
    EXPECT_EQ(
        vl_test::runOracle(
            "png_pixels.py '" + file + "' 400,11 10,33 196,33 18,40 26,40 382,33 400,200", ""),
        "800 219\n"
        "233,233,233\n"
        "204,204,204\n"
        "204,204,204\n"
        "255,254,251\n"
        "182,182,182\n"
        "255,255,255\n"
        "255,255,255\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing/x.png.part")));
}

}  // namespace
