// The context menus of the import view and the preview pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "import_mode_test_support.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "popup_menu_test_support.h"
#include "test_preview_fixture.h"
#include "ui/menus/my_menu.h"

using namespace ui;

namespace {

using photos_ui_test::OpenedMenu;
using photos_ui_test::rightClickMenu;

// Opens the context menus of an import thumbnail and of the preview pane by right clicks at screen
// points, and compares the ids in order, with 0 for a separator. The import test also checks which
// items are grey, and the preview test clicks once on the photo and once beside it to get two
// different menus. Both preview points are first confirmed with HitTestPhoto, so a layout change
// fails there and not as a puzzling menu mismatch.
std::vector<UINT> idsOf(const OpenedMenu& opened) {
    return photos_ui_test::menuIds(opened.items);
}

class ImportMenuTest : public import_mode_test::ImportModeFixture {};

TEST_F(ImportMenuTest, AlbumSectionMenuHasBothRotateItemsGrey) {
    vl_test_process::TempDir dir;
    import_mode_test::makeJpeg(dir.file("src/a.jpg"));
    openFolder(dir.file("src"));
    ASSERT_FALSE(tiles().empty());
    const OpenedMenu opened = rightClickMenu(desktop, tileCentre(*tiles().front()));
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(idsOf(opened), (std::vector<UINT>{32792, 32793, 0, 32781, 32782}));
    // Guards the indexing below. Item 2 is the separator and is left out of the grey checks.
    ASSERT_EQ(opened.items.size(), 5u);
    EXPECT_TRUE(opened.items[0].grayed);
    EXPECT_TRUE(opened.items[1].grayed);
    EXPECT_FALSE(opened.items[3].grayed);
    EXPECT_FALSE(opened.items[4].grayed);
}

class PreviewMenuTest : public preview_test::PreviewFixture {};

TEST_F(PreviewMenuTest, ThePhotoBringsThePhotosMenuElsewhereThePanesWithCaptionsToggled) {
    showOnePhoto(4000, 3000);
    preview_test::ProbePane& pane = standalonePane();
    // Captions have to be on at the start, because the text of the last check depends on it.
    ASSERT_TRUE(pane.GetShowCaptions());
    const CPoint middle(preview_test::kPaneWidth / 2, preview_test::kPaneHeight / 2);
    ASSERT_TRUE(pane.HitTestPhoto(middle, true));
    POINT onPhoto{middle.x, middle.y};
    ClientToScreen(pane.m_hWnd, &onPhoto);
    OpenedMenu opened = rightClickMenu(desktop, onPhoto);
    ASSERT_TRUE(opened.shown);
    EXPECT_EQ(idsOf(opened), (std::vector<UINT>{32796, 0, 32888, 32889, 0, 32849, 32792, 32793, 0,
                                                32824, 32809, 32808, 0, 32783, 32775, 0, 32936}));

    const CPoint corner(2, 2);
    ASSERT_FALSE(pane.HitTestPhoto(corner, true));
    POINT away{corner.x, corner.y};
    ClientToScreen(pane.m_hWnd, &away);
    opened = rightClickMenu(desktop, away);
    ASSERT_TRUE(opened.shown);
    const std::vector<UINT> ids = idsOf(opened);
    EXPECT_EQ(ids, (std::vector<UINT>{32796, 0, 32888, 32889, 0, 32849, 32792, 32793, 0, 32809, 0,
                                      32783, 32775, 0, 32825, 32936}));
    // Texts and ids run in parallel, so an index found in one list is valid in the other.
    ASSERT_EQ(opened.texts.size(), ids.size());
    // Counted from 0 with the separators, entry 14 is 32825. The loaded menu calls it "Show
    // Captions", and it reads "Hide" here because the captions are showing.
    EXPECT_EQ(opened.texts[14], u"Hide Captions");
}

}  // namespace
