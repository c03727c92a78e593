// The local folder tree of import mode: its sources (a camera of the camera library, the
// Desktop, My Pictures and the drives of an injected mount table), the rows down to the special
// folders, lazy listing, the busy and idle messages of its scans, rebuilds with scans pending,
// going up one folder and the source a selected row posts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/wia_device.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "main_window_fixture.h"
#include "platform/c_dir_processor.h"
#include "platform/os/device/vl_folder_device_provider.h"
#include "platform/os/device/vl_gphoto2_device_provider.h"
#include "platform/os/drives/vl_drives.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/message_loop.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_local_tree_ctrl.h"

using namespace ui;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTreeCameraModel = "Directory Browse";

struct TopRow {
    std::u16string text;
    int image;
    int kind;
    std::u16string path;
    bool operator==(const TopRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TopRow& row) {
    return out << wideToOsUtf8(row.text) << " image " << row.image << " kind " << row.kind
               << " path " << wideToOsUtf8(row.path);
}

std::u16string wide(const fs::path& path) {
    return osUtf8ToWide(path.string());
}

// Keeps an environment variable's value and puts it back.
class SavedVariable {
  public:
    explicit SavedVariable(const char* name) : m_name(name) {
        const char* value = std::getenv(name);
        m_had = value != nullptr;
        m_value = m_had ? value : "";
    }
    ~SavedVariable() {
        if (m_had) {
            ::setenv(m_name, m_value.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    bool m_had = false;
    std::string m_value;
};

class ImportModeTreeTest : public photos_ui_test::MainWindowFixture {
  protected:
    void SetUp() override {
        finishStartup();
        becomeReady();
        makeMachine();
    }

    void TearDown() override {
        if (CAlbumTree* view = CAlbumTree::instance()) {
            view->SetTreeMode(CAlbumTree::kAlbumMode);
            view->WaitForLocalScansForTesting();
        }
        desktop.pumpUntilIdle();
        setWiaProviderFactory(nullptr);
        vl_os::setDriveSources({});
    }

    // A home with Desktop and Pictures (named by the XDG user dirs), a fixed disk, a medium
    // whose root holds "DCIM", another holding "dcim", a camera of the camera library on a
    // folder, and a mount table naming the disk and both media.
    void makeMachine() {
        m_root = fs::path(m_scratch.path());
        m_desktop = m_root / "home" / "Desktop";
        m_pictures = m_root / "home" / "Pictures";
        m_fixed = m_root / "fixed";
        m_card = m_root / "media" / "CARD";
        m_stick = m_root / "media" / "STICK";
        for (const fs::path& folder :
             {m_desktop / "notes", m_pictures / "trip" / "day1", m_pictures / "trip" / "day2",
              m_fixed / "archive" / "2019", m_fixed / "archive" / "2010",
              m_card / "DCIM" / "100TEST" / "deep", m_stick / "dcim", m_root / "camera" / "DCIM",
              m_root / "config"}) {
            fs::create_directories(folder);
        }
        std::ofstream(m_pictures / "trip" / "photo.jpg") << "not a folder";
        std::ofstream(m_root / "config" / "user-dirs.dirs")
            << "XDG_DESKTOP_DIR=\"" << m_desktop.string() << "\"\n"
            << "XDG_PICTURES_DIR=\"" << m_pictures.string() << "\"\n";
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);

        const std::string table = (m_root / "mountinfo").string();
        std::ofstream(table) << "22 28 0:21 / /proc rw - proc proc rw\n"
                             << "28 1 0:40 / / rw - overlay overlay rw\n"
                             << "29 28 8:2 / " << m_fixed.string() << " rw - ext4 /dev/sda2 rw\n"
                             << "30 28 8:17 / " << m_card.string() << " rw - vfat /dev/sdb1 rw\n"
                             << "31 28 8:33 / " << m_stick.string() << " rw - vfat /dev/sdc1 rw\n";
        vl_os::setDriveSources({table, {(m_root / "media").string()}});

        // Only the camera library's disk port driver, as the device tests load it.
        const fs::path drivers = m_root / "port-drivers";
        fs::create_directories(drivers);
#ifdef VL_GPHOTO2_PORT_DRIVERS
        fs::create_symlink(fs::path(VL_GPHOTO2_PORT_DRIVERS) / "disk.so", drivers / "disk.so");
#endif
        ::setenv("IOLIBS", drivers.c_str(), 1);
        const fs::path camera = m_root / "camera";
        const std::vector<fs::path> mediaRoots = {m_root / "media"};
        setWiaProviderFactory([camera, mediaRoots] {
            std::vector<std::unique_ptr<vl_os::DeviceProvider>> list;
            list.push_back(std::make_unique<vl_os::Gphoto2DeviceProvider>(
                false, std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera>{
                           {kTreeCameraModel, "disk:" + camera.string()}}));
            list.push_back(std::make_unique<vl_os::FolderDeviceProvider>(mediaRoots));
            return list;
        });
    }

    CAlbumTree& view() {
        return *CAlbumTree::instance();
    }
    CLocalTreeCtrl& tree() {
        return view().localTree();
    }

    // Local mode (the rebuild), then every scan it queued ends and its results are handled.
    void showLocalTree() {
        view().SetTreeMode(CAlbumTree::kLocalMode);
        settle();
    }
    void settle() {
        view().WaitForLocalScansForTesting();
        desktop.pumpUntilIdle();
    }

    std::vector<TopRow> topRows() {
        std::vector<TopRow> rows;
        for (HTREEITEM item = tree().GetRootItem(); item != nullptr;
             item = tree().GetNextSiblingItem(item)) {
            int image = -1;
            int selected = -1;
            tree().GetItemImage(item, image, selected);
            rows.push_back({tree().GetItemText(item), image, tree().GetItemKind(item),
                            tree().GetItemPath(item)});
        }
        return rows;
    }
    std::vector<std::u16string> childTexts(HTREEITEM parent) {
        std::vector<std::u16string> texts;
        for (HTREEITEM item = tree().GetChildItem(parent); item != nullptr;
             item = tree().GetNextSiblingItem(item)) {
            texts.push_back(tree().GetItemText(item));
        }
        return texts;
    }
    HTREEITEM row(const fs::path& path) {
        return tree().FindItem(wide(path));
    }

    vl_test_process::TempDir m_scratch;
    SavedVariable m_savedConfig{"XDG_CONFIG_HOME"};
    SavedVariable m_savedIolibs{"IOLIBS"};
    fs::path m_root, m_desktop, m_pictures, m_fixed, m_card, m_stick;
};

TEST_F(ImportModeTreeTest, SourcesComeInOrderWithTheirImagesAndKindsAndTheCardOnce) {
    showLocalTree();
    const std::u16string camera = u"gphoto2:Directory Browse@disk:" + wide(m_root / "camera");
    const std::vector<TopRow> expected = {
        {u"Directory Browse", kLocalDeviceImage, kLocalDeviceItem, camera},
        {u"Desktop", kLocalDesktopImage, kLocalFolderItem, wide(m_desktop)},
        {u"My Pictures", kLocalFolderImage, kLocalFolderItem, wide(m_pictures)},
        {u"/", kLocalDriveImage, kLocalFolderItem, u"/"},
        {wide(m_fixed), kLocalDriveImage, kLocalFolderItem, wide(m_fixed)},
        // The card the folder provider also reports shows once, as its drive.
        {wide(m_card), kLocalDeviceImage, kLocalCardItem, wide(m_card)},
        // "dcim" in other letter case is no camera card.
        {wide(m_stick), kLocalDriveImage, kLocalRemovableItem, wide(m_stick)},
    };
    EXPECT_EQ(topRows(), expected);

    // My Pictures is the current source.
    EXPECT_EQ(tree().GetSelectedItem(), row(m_pictures));
    EXPECT_EQ(view().currentLocalPath(), wide(m_pictures));
    EXPECT_EQ(view().currentLocalKind(), kLocalFolderItem);

    // Folders found below a source take its kind; files are no rows.
    EXPECT_EQ(childTexts(row(m_pictures)), std::vector<std::u16string>{u"trip"});
    EXPECT_EQ(tree().GetItemKind(row(m_card / "DCIM")), kLocalCardItem);
    EXPECT_EQ(tree().GetItemKind(row(m_stick / "dcim")), kLocalRemovableItem);
}

TEST_F(ImportModeTreeTest, RowsLeadFromTheRootToTheDesktopWhichKeepsItsTopLevelRowOnly) {
    showLocalTree();
    const HTREEITEM rootRow = row("/");
    ASSERT_NE(rootRow, nullptr);
    HTREEITEM parent = rootRow;
    for (fs::path path = "/"; const auto& part : m_desktop.parent_path().relative_path()) {
        path /= part;
        const HTREEITEM item = row(path);
        ASSERT_NE(item, nullptr) << path;
        EXPECT_EQ(tree().GetParentItem(item), parent) << path;
        int image = -1;
        int selected = -1;
        tree().GetItemImage(item, image, selected);
        EXPECT_EQ(image, kLocalFolderImage) << path;
        parent = item;
    }
    // The home folder lists neither special folder again: their paths have their top rows.
    const std::vector<std::u16string> homeChildren = childTexts(row(m_root / "home"));
    EXPECT_EQ(homeChildren, std::vector<std::u16string>{});
    EXPECT_EQ(tree().GetParentItem(row(m_desktop)), nullptr);
    EXPECT_EQ(tree().GetParentItem(row(m_pictures)), nullptr);
    // A drive below "/" keeps its top-level row only, like the special folders.
    EXPECT_EQ(tree().GetParentItem(row(m_fixed)), nullptr);
}

TEST_F(ImportModeTreeTest, ExpandingListsOneLevelAheadOnceAndRedrawingPausesWhileScansPend) {
    showLocalTree();
    const auto spy =
        desktop.spy(tree().m_hWnd, {WM_SETREDRAW, WM_APP_LOCAL_TREE_BUSY, WM_APP_LOCAL_TREE_IDLE});
    // The drive was listed one level deep: "archive" shows, its own folders not yet.
    const HTREEITEM fixed = row(m_fixed);
    ASSERT_EQ(childTexts(fixed), std::vector<std::u16string>{u"archive"});
    EXPECT_EQ(row(m_fixed / "archive" / "2019"), nullptr);
    for (int round = 0; round < 2; ++round) {
        tree().Expand(fixed, TVE_EXPAND);
        settle();
        tree().Expand(fixed, TVE_COLLAPSE);
        desktop.pumpUntilIdle();
    }
    EXPECT_EQ(childTexts(row(m_fixed / "archive")),
              (std::vector<std::u16string>{u"2010", u"2019"}));

    // Every busy has its idle; redrawing went off with the first and on with the last.
    EXPECT_EQ(spy->count(WM_APP_LOCAL_TREE_BUSY), spy->count(WM_APP_LOCAL_TREE_IDLE));
    EXPECT_GE(spy->count(WM_APP_LOCAL_TREE_BUSY), 1);
    std::vector<WPARAM> redraws;
    for (const ui::test::Spy::Record& record : spy->records()) {
        if (record.message == WM_SETREDRAW) {
            redraws.push_back(record.wParam);
        }
    }
    ASSERT_FALSE(redraws.empty());
    EXPECT_EQ(redraws.front(), static_cast<WPARAM>(FALSE));
    EXPECT_EQ(redraws.back(), static_cast<WPARAM>(TRUE));
    EXPECT_EQ(tree().busyCount(), 0);
}

// A processor whose listing throws, as a file system may fail a scan half way.
class ThrowingProcessor : public CDirProcessor {
  public:
    void OnBeginScan() override {}
    bool ContinueScan() override { return true; }
    bool OnEntry(const VlFindData&, const VlPath&, void*, std::uintptr_t) override {
        throw std::runtime_error("listing failed");
    }
    void OnEndScan(const VlPath&) override {}
};

TEST_F(ImportModeTreeTest, AScanThatThrowsOrNeverRunsStillEndsTheBusySpell) {
    showLocalTree();
    const auto spy = desktop.spy(tree().m_hWnd, {WM_SETREDRAW});
    ThrowingProcessor failing;
    tree().PostMessage(WM_APP_LOCAL_TREE_BUSY);
    tree().PostMessage(WM_APP_LOCAL_TREE_BUSY);
    {
        CLocalDirectoryTask thrown(wide(m_pictures), row(m_pictures), 1, kLocalFolderItem, &failing,
                                   tree().m_hWnd, tree().generation());
        thrown.execute();
        // Never run: deleted as a cancelled task is.
        CLocalDirectoryTask cancelled(wide(m_fixed), row(m_fixed), 1, kLocalFolderItem, &failing,
                                      tree().m_hWnd, tree().generation());
    }
    desktop.pumpUntilIdle();
    EXPECT_EQ(tree().busyCount(), 0);
    ASSERT_EQ(spy->count(WM_SETREDRAW), 2);
    EXPECT_EQ(spy->records().front().wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(spy->records().back().wParam, static_cast<WPARAM>(TRUE));
}

TEST_F(ImportModeTreeTest, ARebuildDropsWhatScansOfTheOldTreeFound) {
    showLocalTree();
    // A scan of the old tree is queued and a rebuild follows before anything is handled: the
    // old scan's folders reach a tree whose rows it does not know.
    const std::uint64_t old = tree().generation();
    fs::create_directories(m_pictures / "trip" / "day3");
    view().QueueFolderScan(row(m_pictures / "trip"), 1, kLocalFolderItem,
                           wide(m_pictures / "trip"));
    view().PopulateLocalTree();
    EXPECT_NE(tree().generation(), old);
    settle();
    // A late batch of the old generation, for a row that exists again, inserts nothing either.
    LocalFolderBatch late;
    late.generation = old;
    late.parentPath = wide(m_pictures);
    late.names = {u"ghost"};
    ui::PostMessage(tree().m_hWnd, WM_APP_LOCAL_TREE_FOUND, 0, 0, MakePayload(std::move(late)));
    desktop.pumpUntilIdle();
    EXPECT_EQ(childTexts(row(m_pictures)), std::vector<std::u16string>{u"trip"});
    EXPECT_EQ(row(m_pictures / "ghost"), nullptr);
    EXPECT_EQ(tree().busyCount(), 0);
}

TEST_F(ImportModeTreeTest, UpOneFolderGoesToTheParentAndStaysOnADrive) {
    showLocalTree();
    tree().Expand(row(m_card), TVE_EXPAND);
    settle();
    tree().Expand(row(m_card / "DCIM"), TVE_EXPAND);
    settle();
    ASSERT_TRUE(view().SelectLocalPath(wide(m_card / "DCIM" / "100TEST")));
    desktop.pumpUntilIdle();

    const struct {
        fs::path from;
        fs::path to;
    } cases[] = {{m_card / "DCIM" / "100TEST", m_card / "DCIM"},
                 {m_card / "DCIM", m_card},
                 {m_card, m_card},
                 {"/", "/"},
                 {m_root, m_root.parent_path()},
                 // A first-level folder goes up to the root.
                 {m_root.parent_path(), "/"}};
    for (const auto& step : cases) {
        ASSERT_TRUE(view().SelectLocalPath(wide(step.from))) << step.from;
        contentView().SendMessage(WM_COMMAND, CVelmorantDlg::kUpFolderId, 0);
        desktop.pumpUntilIdle();
        EXPECT_EQ(tree().GetSelectedItem(), row(step.to)) << step.from;
        EXPECT_EQ(view().currentLocalPath(), wide(step.to)) << step.from;
    }
    EXPECT_FALSE(view().SelectLocalPath(u"/no/such/row"));
}

TEST_F(ImportModeTreeTest, OpeningAFolderTileSelectsItsRowAddingItWhenNotListedYet) {
    fs::create_directories(m_card / "DCIM" / "100TEST" / "deep" / "deeper");
    showLocalTree();
    ASSERT_TRUE(view().SelectLocalPath(wide(m_card)));
    desktop.pumpUntilIdle();
    for (const fs::path& folder :
         {m_card / "DCIM", m_card / "DCIM" / "100TEST" / "deep" / "deeper"}) {
        frame().SelectImportFolder(wide(folder));
        desktop.pumpUntilIdle();
        const HTREEITEM item = row(folder);
        ASSERT_NE(item, nullptr) << folder;
        EXPECT_EQ(tree().GetSelectedItem(), item) << folder;
        EXPECT_EQ(tree().GetItemKind(item), kLocalCardItem) << folder;
        EXPECT_EQ(tree().GetParentItem(item), row(folder.parent_path())) << folder;
    }
    settle();
    EXPECT_EQ(view().currentLocalPath(), wide(m_card / "DCIM" / "100TEST" / "deep" / "deeper"));
}

TEST_F(ImportModeTreeTest, ACameraRowPostsItsIdItsNameAndKindTwo) {
    showLocalTree();
    const auto spy = desktop.spy(contentView().m_hWnd, {WM_APP_IMPORT_SOURCE_SELECTED});
    const HTREEITEM camera = tree().GetRootItem();
    ASSERT_EQ(tree().GetItemKind(camera), kLocalDeviceItem);
    tree().SelectItem(camera);
    desktop.pumpUntilIdle();
    EXPECT_EQ(spy->count(WM_APP_IMPORT_SOURCE_SELECTED), 1);
    const ImportSourceRecord record = tree().MakeSourceRecord(camera);
    EXPECT_EQ(record.path, u"gphoto2:Directory Browse@disk:" + wide(m_root / "camera"));
    EXPECT_EQ(record.deviceName, u"Directory Browse");
    EXPECT_EQ(record.kind, kLocalDeviceItem);
    EXPECT_EQ(view().currentLocalKind(), kLocalDeviceItem);
    EXPECT_TRUE(navFrame().IsCurrentLocalPath(record.path));

    // A folder's record names no device.
    const ImportSourceRecord folder = tree().MakeSourceRecord(row(m_desktop));
    EXPECT_EQ(folder.deviceName, u"");
    EXPECT_EQ(folder.kind, kLocalFolderItem);
}

TEST_F(ImportModeTreeTest, TheWheelOverTheTreeScrollsTheViewTenPixelsANotch) {
    for (int i = 0; i < 40; ++i) {
        fs::create_directories(m_pictures / ("album" + std::to_string(100 + i)));
    }
    showLocalTree();
    tree().Expand(row(m_pictures), TVE_EXPAND);
    settle();
    ASSERT_EQ(childTexts(row(m_pictures)).size(), 41u);
    tree().SetFocus();
    RECT rect{};
    tree().GetItemRect(row(m_pictures), &rect, FALSE);
    POINT over{rect.left + 30, (rect.top + rect.bottom) / 2};
    tree().ClientToScreen(&over);
    desktop.wheel(over, -240);
    EXPECT_EQ(view().GetScrollY(), 20);
    desktop.wheel(over, 120);
    EXPECT_EQ(view().GetScrollY(), 10);
    // The tree follows the view: its top is the negated scroll position.
    CRect treeRect;
    tree().GetWindowRect(&treeRect);
    view().ScreenToClient(&treeRect);
    EXPECT_EQ(treeRect.top, -10);
}

}  // namespace
