// The preview pane's picture against a Pillow drawing of the same geometry: background, mat,
// photo, pill and paging buttons, and at zoom 3 the mini-pan with its veils.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/tests/test_process_util.h"
#include "test_preview_fixture.h"

using namespace ui;
using namespace preview_test;

namespace {

// Renders one photo twice, in the real pane and in the Python oracle, and counts the pixels on
// which the two PNGs disagree. Each shot sets the pane's zoom and pan, then writes the same
// numbers into a JSON case, so both drawings start from equal geometry. ImageMagick masks, crops
// and compares the two files.
class PreviewPixelsTest : public PreviewFixture {};

// Pixels that differ by more than 3 % between the two pictures below the strip band, with the
// rectangle `textBox` (the zoom label; empty for none) blacked out in both.
long differingPixels(const std::string& ours, const std::string& expected, const CRect& textBox,
                     const vl_test_process::TempDir& dir) {
    const std::string a = dir.file("a.png");
    const std::string b = dir.file("b.png");
    for (const auto& [in, out] : {std::pair{ours, a}, std::pair{expected, b}}) {
        // Alpha is dropped so that the comparison sees colour alone.
        std::vector<std::string> args = {in, "-alpha", "off"};
        if (!textBox.IsRectEmpty()) {
            args.insert(
                args.end(),
                {"-fill", "black", "-draw",
                 "rectangle " + std::to_string(textBox.left) + "," + std::to_string(textBox.top) +
                     " " + std::to_string(textBox.right) + "," + std::to_string(textBox.bottom)});
        }
        // The crop keeps rows 91 to 699 (91 + 609 = 700, the pane's height). It comes after the
        // blacking out, so `textBox` is given in whole-pane coordinates; `+repage` discards the
        // offset the crop would leave on the canvas.
        args.insert(args.end(), {"-crop", "1000x609+0+91", "+repage", out});
        const auto made = vl_test_process::run("/usr/bin/convert", args);
        EXPECT_EQ(made.exitCode, 0) << made.err;
    }
    const auto compared =
        vl_test_process::run("/usr/bin/compare", {"-metric", "AE", "-fuzz", "3%", a, b, "null:"});
    // compare prints the count of differing pixels on stderr, so the number is read from there.
    // Its exit code is 1 for pictures that merely differ, which is why it is not checked; an error
    // message without a leading number makes stol throw.
    return std::stol(compared.err);
}

TEST_F(PreviewPixelsTest, FittedAndZoomedPanesMatchTheOraclesDrawing) {
    showOnePhoto(4000, 3000);
    // The same colour goes into the oracle's case below; the two must change together.
    serveColour(*tile(0), 200, 40, 90);
    ProbePane& pane = standalonePane();
    pane.ToggleCaptions();  // the caption box is text: left out here

    struct Shot {
        int percent;
        int panX;
        int panY;
    };
    for (const Shot shot : {Shot{100, 0, 0}, Shot{300, -350, 200}}) {
        SCOPED_TRACE("zoom " + std::to_string(shot.percent));
        pane.OnPhotoChanged();
        if (shot.percent != 100) {
            pane.SetZoom(shot.percent);
            pane.PanBy(shot.panX, shot.panY);
        }
        pane.DrawPreview(nullptr);
        EXPECT_EQ(pane.IsMiniPanShown(), shot.percent != 100);
        vl_test_process::TempDir dir;
        const std::string ours = dir.file("ours.png");
        ASSERT_TRUE(desktop.snapshot(pane.m_hWnd).savePng(ours));
        const std::string caseFile = dir.file("case.json");
        std::ofstream(caseFile) << "{\"W\": 1000, \"H\": 700, \"w\": 4000, \"h\": 3000, "
                                   "\"caption\": null, \"percent\": "
                                << shot.percent << ", \"pan\": [[" << shot.panX << ", " << shot.panY
                                << "]], \"colour\": [200, 40, 90], \"res\": \"" << VL_SOURCE_DIR
                                << "/app/photos/res\"}";
        const std::string expected = dir.file("expected.png");
        const auto drawn = vl_test_process::run(
            VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/image_preview.py", "draw",
                        caseFile, expected});
        ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
        const CRect& t = pane.GetMiniPanThumbRect();
        // The zoom label's box starts 2 pixels under the mini-pan's thumb, is 60 wide and reaches
        // the pane's bottom. Fitted, there is no mini-pan and the empty rectangle makes
        // differingPixels mask nothing.
        const CRect label =
            shot.percent != 100 ? CRect(t.left, t.bottom + 2, t.left + 60, 700) : CRect();
        const long differing = differingPixels(ours, expected, label, dir);
        // The limit is half a percent of the cropped area: 609000 / 200 = 3045 pixels. It is an
        // EXPECT so that a failing shot still reaches the copying below and the next shot still
        // runs.
        EXPECT_LE(differing, 1000L * 609 / 200) << "ours " << ours << " expected " << expected;
        if (differing > 1000L * 609 / 200) {
            // Kept for a look at what differs.
            const auto kept = std::filesystem::temp_directory_path() /
                              ("preview_" + std::to_string(shot.percent));
            std::filesystem::copy_file(ours, kept.string() + "_ours.png",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy_file(expected, kept.string() + "_expected.png",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

}  // namespace
