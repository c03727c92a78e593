// What the edit-tool preview tests share: the preview fixture with a tool preview standing
// alone in a 1000 x 700 pop-up, and the rectangle oracle (tests/oracles/edit_tool_rects.py).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_preview_fixture.h"

namespace preview_edit_test {

// A tool preview of class T alone in the fixture's pop-up, the photo drawn, captions off.
template <class T>
T& standaloneToolPane(preview_test::PreviewFixture& f, ui::CWnd& host, int w = 1000, int h = 700) {
    EXPECT_TRUE(mfc_test::MakePopup(host, ui::RECT{0, 0, w, h}));
    auto* pane = new T();
    EXPECT_TRUE(pane->Create(nullptr, nullptr, ui::WS_CHILD | ui::WS_VISIBLE, ui::CRect(0, 0, w, h),
                             &host, CImageView::kPreviewId));
    (void)f;
    pane->OnPhotoChanged();
    if (pane->GetShowCaptions()) {
        pane->ToggleCaptions();
    }
    pane->DrawPreview(nullptr);
    return *pane;
}

// The oracle's line for each case (see the script for the fields).
inline std::vector<std::string> runRectOracle(const std::string& casesJson) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("cases.json");
    std::ofstream(file) << casesJson;
    const auto result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/edit_tool_rects.py", file});
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string rectJson(const ui::CRect& r) {
    return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + "]";
}

}  // namespace preview_edit_test
