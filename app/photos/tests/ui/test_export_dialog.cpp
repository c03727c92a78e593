// The export dialog on the headless desktop over the store mirror: photos imported from JPEGs
// made here, exported through the dialog into a pictures folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/controls/c_combo_box.h"
#include "platform/ui/dialog/message_box.h"
#include "status/vl_photos_status_manager.h"
#include "support/stub_opener.h"
#include "test_support.h"
#include "ui/export/c_export_dialog.h"
#include "ui/export/vl_export_file_ref_listener.h"

using namespace ui;

namespace {

using photos_test::quoted;
using photos_test::run;

// Photos whose files are all on this computer, delivered at once from the store's records:
// the file cache's part without its download queue. `failing` paths fail their download.
class LocalFiles : public ExportFileSource {
  public:
    // Keeps a reference, so the store has to outlive this object.
    explicit LocalFiles(photos_test::MirrorStore& store) : m_store(store) {}
    // Only the original counts as local, whatever the photo. The reduced copies are reported as
    // not being on this computer.
    bool isLocal(const VlPath&, const std::u16string& key) override { return key == u"orig"; }
    // Answers within the call: the listener has heard of the file or of the failure by the time
    // this returns true. False means that there is no such photo or no such file, and then the
    // listener hears nothing.
    bool request(VlFileRefListener* listener, const VlPath& path, const std::u16string& key,
                 uint32_t) override {
        // A failed download is still an accepted request, so the failure goes through the listener
        // and the result is true.
        if (failing.count(path.getText()) != 0) {
            listener->handleDownloadFailed();
            return true;
        }
        std::unique_ptr<VlDatastoreObject> object;
        // The session returns 0 on success.
        if (m_store.session.getObject(path, object) != 0)
            return false;
        auto* photo = dynamic_cast<VlPhoto*>(object.get());
        if (photo == nullptr || photo->getFileInfo(key) == nullptr)
            return false;
        // The reference gets a photo object of its own that holds just the requested file. The
        // file info is copied, so changing its cache name below leaves the loaded record alone.
        auto group = std::make_unique<VlPhoto>();
        VlFileInfo member = *photo->getFileInfo(key);
        member.setCacheName(VlFileInfo::kCacheNone);
        group->addGlobalFile(key, member);
        listener->handleFileReference(std::make_unique<VlFileReference>(std::move(group), key));
        return true;
    }
    VlDatastoreSession& session() override { return m_session; }

    // Holds path texts. It is public so that a test can make photos fail in one export and clear
    // the set before the next.
    std::set<std::u16string> failing;

  private:
    photos_test::MirrorStore& m_store;
    // A session separate from the store's, which serves only to answer session().
    VlDatastoreSession m_session{nullptr};
};

class ExportDialogTest : public photos_ui_test::UiFixture {
  protected:
    // Sends the program's pictures folder and its folder opener into the test's own directory. The
    // umask, XDG_CONFIG_HOME and PATH belong to the whole process, so the destructor has to undo
    // each of them or later tests would inherit them.
    ExportDialogTest() {
        // With 022 new files get mode 644 and new folders 755, whatever the machine's own setting;
        // the export at medium size checks for exactly these.
        m_oldMask = ::umask(022);
        std::filesystem::create_directories(dir.path() + "/config");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything can read it.
        std::ofstream(dir.path() + "/config/user-dirs.dirs")
            << "XDG_PICTURES_DIR=\"" << pictures() << "\"\n";
        ::setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
        std::filesystem::create_directories(pictures());
        // The folder is shown afterwards: a stand-in opener that shows nothing, so no desktop
        // program starts and no "could not be opened" notice comes up.
        std::filesystem::create_directories(dir.path() + "/bin");
        std::ofstream(dir.path() + "/bin/xdg-open") << "#!/bin/sh\nexit 0\n";
        // A file written through a stream is not executable, and the search along PATH would pass
        // it over.
        std::filesystem::permissions(dir.path() + "/bin/xdg-open",
                                     std::filesystem::perms::owner_all);
        // Building a string from a null pointer is undefined, so an unset PATH is kept as an empty
        // string.
        const char* path = std::getenv("PATH");
        m_savedPath = path != nullptr ? path : "";
        ::setenv("PATH", (dir.path() + "/bin:" + m_savedPath).c_str(), 1);
    }
    ~ExportDialogTest() override {
        ::setenv("PATH", m_savedPath.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::umask(m_oldMask);
    }
    // Exports go to the folder "Velmorant" below this, and in it to one folder per album.
    std::string pictures() const { return dir.path() + "/pics"; }

    // Imports JPEGs made with ImageMagick into a new album, which becomes the current one.
    CAlbum* importAlbum(const std::u16string& name, const std::vector<std::string>& pictures) {
        auto& store = mirror();
        // The returned path is known at once; the album's node in the tree appears later, through
        // events.
        const VlPath album = store.cache->createAlbum(name, false, false, VlPath(u"/vl/3/root"));
        store.cache->beginImport(false, false);
        for (const std::string& picture : pictures) {
            // Only queues the photo. The order of the list is the order the tests count on when
            // they ask for photo 0, 1 and so on.
            store.cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(picture)), album, VlPath());
        }
        CAlbum* node = nullptr;
        pumpUntil([&] {
            node = store.albumSet.findAlbumByPath(album);
            // The count alone is not enough: a photo can be in the album while its import or a
            // write to the store is still going on. The size is cast because the two counts differ
            // in signedness. A test that needs the exact number checks getPhotoCount as well.
            return node != nullptr && node->getPhotoCount() == static_cast<int>(pictures.size()) &&
                   VlPhotosStatusManager::instance().getImports() == 0 &&
                   store.cache->pendingStoreTasks() == 0;
        });
        if (node != nullptr)
            store.albumSet.setCurrentAlbum(node, false);
        return node;
    }
    // The picture is 3:2, so that fitting it into a 4:3 size shows whether the proportions are
    // kept: 3000x2000 within 800x600 becomes 800x533. The Make tag is there to check that the
    // metadata comes through an export.
    std::string makeJpeg(const std::string& name) const {
        const std::string path = dir.path() + "/src/" + name;
        std::filesystem::create_directories(dir.path() + "/src");
        run("convert -size 3000x2000 gradient:red-blue -quality 92 " + quoted(path));
        run("exiftool -q -overwrite_original -Make=Testmaker " + quoted(path));
        return path;
    }
    // The condition is tried before the clock, so one that already holds passes without handling
    // any event. It is tried again after each turn of the event loop, for 30 seconds at most.
    template <typename Pred>
    bool pumpUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mirror().ui.handleEvent();
            // Gives other threads and processes time to run instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Every export started has counted itself and ended. The started counts are queued before
    // the dialog closes and each ahead of its export's end, so they are drained first: a count
    // still at 0 only because nothing has run yet does not pass.
    bool exportsEnded() {
        // handleEvent returns more than 0 as long as it had something to do, so this ends with an
        // empty queue.
        while (mirror().ui.handleEvent() > 0) {
        }
        return pumpUntil([] { return VlPhotosStatusManager::instance().getExports() == 0; });
    }
    static std::u16string text(HWND dialog, int id) {
        HWND item = GetDlgItem(dialog, id);
        const int length = GetWindowTextLength(item);
        // GetWindowText also writes a terminating zero, hence the extra character, which resize
        // takes off again.
        std::u16string value(length + 1, u'\0');
        GetWindowText(item, value.data(), length + 1);
        value.resize(length);
        return value;
    }
    // Looks at the control's own style bit. IsWindowVisible would also depend on the windows above
    // it.
    static bool visible(HWND dialog, int id) {
        return (GetWindowLong(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    void chooseSize(HWND dialog, int index) {
        // Setting the selection by message sends no notification. The close-up is sent by hand so
        // that the dialog takes note of the new size, as it would after a choice with the mouse.
        SendMessage(GetDlgItem(dialog, CExportDialog::kSizeCombo), CB_SETCURSEL, index, 0);
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(CExportDialog::kSizeCombo, CBN_CLOSEUP),
                    reinterpret_cast<LPARAM>(GetDlgItem(dialog, CExportDialog::kSizeCombo)));
    }

    vl_test_process::TempDir dir;
    mode_t m_oldMask = 0;
    std::string m_savedPath;
};

TEST_F(ExportDialogTest, ShowsItsChoicesAndExportsAtMediumIntoTheDefaultFolder) {
    photos_test::StubOpener opener(dir.path());
    // The name has characters that do not belong in a folder name. They are dropped, so "a/b:c*"
    // gives the folder "abc".
    CAlbum* album = importAlbum(u"a/b:c*", {makeJpeg("IMG_0001.jpg")});
    ASSERT_NE(album, nullptr);
    ExportSettings settings;
    const std::string folder = pictures() + "/Velmorant/abc";
    {
        // The dialog and its file source go away at the end of this block, before the export's end
        // is awaited. Whatever is still running then must not use them.
        LocalFiles files(mirror());
        // The second argument tells an album from selected photos: true gives the title "Export
        // Album", false "Export Photos".
        CExportDialog dialog(&settings, true, nullptr, &files);
        EXPECT_EQ(wideToOsUtf8(dialog.GetDefaultFolder()), folder);
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(dialog.GetTitle(), u"Export Album");
            EXPECT_EQ(text(w, CExportDialog::kCountText), u"Exporting 1 Photo");
            EXPECT_EQ(text(w, CExportDialog::kFolder), osUtf8ToWide(folder));
            const char16_t* sizes[] = {u"Small (320 x 240 pixels)", u"Medium (800 x 600 pixels)",
                                       u"Large (1280 x 960 pixels)",
                                       u"Original (best for printing)",
                                       u"Original (without edits)"};
            auto* combo = static_cast<CComboBox*>(dialog.GetDlgItem(CExportDialog::kSizeCombo));
            ASSERT_EQ(combo->GetCount(), 5);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(combo->GetLBText(i), sizes[i]);
            // Fresh settings start on the original size, where there is no quality to choose; that
            // is why the slider is hidden below.
            EXPECT_EQ(combo->GetCurSel(), 3);
            EXPECT_EQ(text(w, CExportDialog::kQualityText), u"Quality: 7 (Medium)");
            EXPECT_FALSE(visible(w, CExportDialog::kQualitySlider));
            // Chosen by keyboard in the closed list, which sends no close-up.
            SetFocus(GetDlgItem(w, CExportDialog::kSizeCombo));
            // Two steps up from index 3 lead to 1, the medium size.
            desktop.key(VK_UP);
            desktop.key(VK_UP);
            EXPECT_TRUE(visible(w, CExportDialog::kQualitySlider));
            EXPECT_TRUE(visible(w, CExportDialog::kQualityText));
            desktop.clickControl(w, IDOK);
        });
        // A finished OK also ends the dialog with IDCANCEL, so the result does not tell whether an
        // export was started. The tests look at the files and the settings instead.
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    // The choices are written back into the caller's settings, which is how the next dialog starts
    // from them.
    EXPECT_EQ(settings.sizeIndex, 1);
    EXPECT_EQ(settings.quality, 7);
    ASSERT_TRUE(exportsEnded());
    const std::string written = folder + "/IMG_0001.jpg";
    ASSERT_TRUE(std::filesystem::exists(written));
    // The width is the limit: 2000 * 800 / 3000 gives 533 lines. The dialog's quality 7 comes out
    // as a JPEG quality of 76.
    EXPECT_EQ(run("identify -format '%w %h %Q' " + quoted(written)), "800 533 76");
    // The modes follow from the umask of 022 set by the fixture.
    EXPECT_EQ(run("stat -c %a " + quoted(written) + " " + quoted(folder)), "644\n755\n");
    // The picture was scaled and written anew, yet the camera tag is still there.
    EXPECT_EQ(run("exiftool -s3 -Make " + quoted(written)), "Testmaker\n");
    ASSERT_TRUE(opener.waitForCalls(1));
    // The folder is the last argument of the opener's command line.
    EXPECT_EQ(opener.calls().front().back(), folder);
}

TEST_F(ExportDialogTest, RefusalsKeepTheDialogOpenAndEveryExportEndsItsCount) {
    photos_test::StubOpener opener(dir.path());
    CAlbum* album = importAlbum(
        u"Trip", {makeJpeg("IMG_0001.jpg"), makeJpeg("IMG_0002.jpg"), makeJpeg("IMG_0003.jpg")});
    ASSERT_NE(album, nullptr);
    ASSERT_EQ(album->getPhotoCount(), 3);
    const std::string folder = pictures() + "/Velmorant/Trip";
    std::filesystem::create_directories(pictures() + "/Velmorant");
    // A plain file with the folder's name makes creating the folder fail. Its parent has to exist,
    // since a stream creates no folders.
    std::ofstream(folder) << "in the way";
    std::vector<MessageBoxRecord> boxes;
    // The observer only records; the answers come from the desktop. It holds a reference to the
    // local list, so it has to be removed before the test ends.
    SetMessageBoxObserver([&](const MessageBoxRecord& box) { boxes.push_back(box); });

    LocalFiles files(mirror());
    // The third photo, which will be number 003 in the export.
    files.failing.insert(album->getPhoto(2)->getReference().path.getText());
    ExportSettings settings;
    {
        CExportDialog dialog(&settings, true, nullptr, &files);
        // Both answers are queued ahead and matched by text, so each waits for the refusal it
        // belongs to.
        desktop.answerMessageBox(test::TextHas(u"base name"), IDOK);
        desktop.answerMessageBox(test::TextHas(u"could not be created"), IDOK);
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(text(w, CExportDialog::kCountText), u"Exporting 3 Photos");
            chooseSize(w, 1);
            // The base name can be edited only while the box for a common name is checked.
            EXPECT_EQ(
                GetWindowLong(GetDlgItem(w, CExportDialog::kBaseName), GWL_STYLE) & WS_DISABLED,
                WS_DISABLED);
            desktop.clickControl(w, CExportDialog::kCommonBase);
            EXPECT_EQ(
                GetWindowLong(GetDlgItem(w, CExportDialog::kBaseName), GWL_STYLE) & WS_DISABLED, 0);
            // Blanks alone do not count as a base name.
            SetWindowText(GetDlgItem(w, CExportDialog::kBaseName), u"   ");
            desktop.clickControl(w, IDOK);
            // Stops the script before boxes[0] is read if no message came. It leaves this lambda
            // only, not the test.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, u"Please enter a base name for your exported photos.");
            EXPECT_EQ(boxes[0].caption, u"Warning");

            SetWindowText(GetDlgItem(w, CExportDialog::kBaseName), u"Trip");
            desktop.clickControl(w, IDOK);
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text,
                      u"The folder for your exported photos could not be created. "
                      u"Please choose another folder.\n" +
                          osUtf8ToWide(folder));
            EXPECT_EQ(boxes[1].caption, u"Export Album");
            EXPECT_TRUE(IsWindow(w));

            // Clears the way, so the third OK creates the folder and the export starts from the
            // dialog that was refused twice.
            std::filesystem::remove(folder);
            desktop.clickControl(w, IDOK);
        });
        // Queued before the dialog runs, because the report on the failed photo can come as soon
        // as the export has ended.
        desktop.answerMessageBox(test::TextHas(u"were not exported"), IDOK);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    ASSERT_TRUE(exportsEnded());
    // The names are the base name and a three-digit number. The photos that could be fetched are
    // exported although the third one fails.
    for (const char* name : {"/Trip001.jpg", "/Trip002.jpg"}) {
        EXPECT_EQ(run("identify -format '%w %h' " + quoted(folder + name)), "800 533") << name;
    }
    // The failed photo leaves no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(folder + "/Trip003.jpg"));
    // The photo that was not exported is named, and the folder is not shown as if it were.
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 3; }));
    EXPECT_EQ(boxes[2].text, u"These photos were not exported to " + osUtf8ToWide(folder) +
                                 u":\nTrip003.jpg: the photo's file could not be fetched");
    // The opener was not asked to show the folder, because the export was not complete.
    EXPECT_TRUE(opener.calls().empty());

    // A second export starts from the last choices and writes into the existing folder with
    // nothing to say.
    {
        CExportDialog dialog(&settings, true, nullptr, &files);
        // Cleared between building the dialog and running it, so this time all three photos can be
        // fetched.
        files.failing.clear();
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            // The size comes from the settings that the first dialog filled in.
            EXPECT_EQ(
                static_cast<CComboBox*>(dialog.GetDlgItem(CExportDialog::kSizeCombo))->GetCurSel(),
                1);
            EXPECT_TRUE(visible(w, CExportDialog::kQualitySlider));
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    ASSERT_TRUE(exportsEnded());
    ASSERT_TRUE(opener.waitForCalls(1));
    // The list of calls was empty after the first export, so its first entry belongs to this one.
    EXPECT_EQ(opener.calls().front().back(), folder);
    SetMessageBoxObserver({});
    // Still the three from before: a folder that already exists is used without a question.
    EXPECT_EQ(boxes.size(), 3u);
    // The original names are back. The size is remembered, but the common base name has to be
    // chosen again each time.
    for (const char* name : {"/IMG_0001.jpg", "/IMG_0002.jpg", "/IMG_0003.jpg"}) {
        EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
    }
}

TEST_F(ExportDialogTest, QualityLabelsTheBrowserAndPhotosNotOnTheServer) {
    CAlbum* album = importAlbum(u"Holiday", {makeJpeg("IMG_0001.jpg"), makeJpeg("IMG_0002.jpg")});
    ASSERT_NE(album, nullptr);
    // One photo of two is selected. With false as the dialog's second argument that selection is
    // exported and not the album, hence "1 Photo" below.
    mirror().albumSet.selectPhoto(album->getPhoto(0), album, false, false);
    const std::string start = pictures() + "/Velmorant/Holiday";
    std::filesystem::create_directories(start);
    std::vector<MessageBoxRecord> boxes;
    SetMessageBoxObserver([&](const MessageBoxRecord& box) { boxes.push_back(box); });

    // Nothing is held locally and nothing has reached the server.
    class NothingLocal : public LocalFiles {
      public:
        using LocalFiles::LocalFiles;
        bool isLocal(const VlPath&, const std::u16string&) override { return false; }
    } files(mirror());
    ExportSettings settings;
    CExportDialog dialog(&settings, false, nullptr, &files);
    // Queued for the message that the last OK brings; the script's earlier steps open no message
    // box.
    desktop.answerMessageBox(test::TextHas(u"not yet been uploaded"), IDOK);
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        EXPECT_EQ(dialog.GetTitle(), u"Export Photos");
        EXPECT_EQ(text(w, CExportDialog::kCountText), u"Exporting 1 Photo");
        // The smallest size brings up the quality slider, which the labels need.
        chooseSize(w, 0);
        HWND slider = GetDlgItem(w, CExportDialog::kQualitySlider);
        // The values lie on both sides of each limit: 2 is still low, 3 to 7 are medium, and 8 is
        // high.
        for (const auto& [position, label] :
             {std::pair{2, u"Quality: 2 (Low)"}, std::pair{3, u"Quality: 3 (Medium)"},
              std::pair{7, u"Quality: 7 (Medium)"}, std::pair{8, u"Quality: 8 (High)"}}) {
            // Moving the slider by message tells the dialog nothing. The notification below stands
            // for letting go of the mouse, and the label is updated on that.
            SendMessage(slider, TBM_SETPOS, TRUE, position);
            NMHDR header{slider, static_cast<UINT_PTR>(CExportDialog::kQualitySlider),
                         static_cast<UINT>(NM_RELEASEDCAPTURE)};
            SendMessage(w, WM_NOTIFY, CExportDialog::kQualitySlider,
                        reinterpret_cast<LPARAM>(&header));
            EXPECT_EQ(text(w, CExportDialog::kQualityText), label);
        }

        // The browser is a second modal window inside the click on Browse, so its script is queued
        // before the click.
        desktop.onModal(test::Caption(u"Browse For Folder"),
                        [&](HWND browser) { desktop.clickControl(browser, IDCANCEL); });
        desktop.clickControl(w, CExportDialog::kBrowse);
        // Cancelling the browser keeps the folder that was there.
        EXPECT_EQ(text(w, CExportDialog::kFolder), osUtf8ToWide(start));
        desktop.onModal(test::Caption(u"Browse For Folder"),
                        [&](HWND browser) { desktop.clickControl(browser, IDOK); });
        desktop.clickControl(w, CExportDialog::kBrowse);
        // Photos, not a whole album: the chosen folder itself.
        EXPECT_EQ(text(w, CExportDialog::kFolder), osUtf8ToWide(start + "/"));

        desktop.clickControl(w, IDOK);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text,
                  u"One or more of these photos have not yet been uploaded at the requested "
                  u"size.  You may be able to export them at a smaller size.");
        EXPECT_EQ(boxes[0].caption, u"Export Photos");
        // The refusal left the dialog open, so the script has to close it.
        desktop.clickControl(w, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    SetMessageBoxObserver({});
    // The settings are written back after Cancel too: 8 is the last slider position and 0 the size
    // chosen at the start.
    EXPECT_EQ(settings.quality, 8);
    EXPECT_EQ(settings.sizeIndex, 0);
    // Needs the folder that the test created, as is_empty throws when there is none.
    EXPECT_TRUE(std::filesystem::is_empty(start));
    // A refused export must not have raised the count, or the program would seem to be exporting
    // for good.
    EXPECT_EQ(VlPhotosStatusManager::instance().getExports(), 0);
}

TEST_F(ExportDialogTest, HostileStoredNamesStayInsideTheChosenFolder) {
    // The album's name is itself one that would lead to the parent folder. The export uses "Album"
    // in its place.
    CAlbum* album = importAlbum(u"..", {makeJpeg("one.jpg"), makeJpeg("two.jpg")});
    ASSERT_NE(album, nullptr);
    // Names as another computer's records may bring them.
    album->getPhoto(0)->getStoredPhoto()->setImportPath(VlPath(u"/x/.."));
    // The newline is dropped from the name, which gives "ab.jpg". The other photo's name has
    // nothing usable in it and becomes the album folder's name with a number, "Album001.jpg".
    album->getPhoto(1)->getStoredPhoto()->setImportPath(VlPath(u"/x/a\nb.jpg"));
    const std::string folder = pictures() + "/Velmorant/Album";
    LocalFiles files(mirror());
    ExportSettings settings;
    settings.quality = 7;
    settings.sizeIndex = 4;  // Original (without edits)
    CExportDialog dialog(&settings, true, nullptr, &files);
    EXPECT_EQ(wideToOsUtf8(dialog.GetDefaultFolder()), folder);
    desktop.onModal(test::AnyWindow(), [&](HWND w) { desktop.clickControl(w, IDOK); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_TRUE(exportsEnded());
    // Lists the whole pictures folder and not just the album's, so a file written beside or above
    // the album's folder would show up. Sorting makes the order independent of the file system.
    EXPECT_EQ(run("cd " + quoted(pictures()) + " && find . -type f | sort"),
              "./Velmorant/Album/Album001.jpg\n./Velmorant/Album/ab.jpg\n");
}

TEST_F(ExportDialogTest, CancelInTheDownloadNoticeWritesNothing) {
    CAlbum* album = importAlbum(u"Later", {makeJpeg("IMG_0001.jpg")});
    ASSERT_NE(album, nullptr);
    // On the server, not on this computer: the export must download it first.
    album->getPhoto(0)->getStoredPhoto()->getFileInfo(u"jpg1600x1200")->setPresentOnServer(true);
    class NothingLocal : public LocalFiles {
      public:
        using LocalFiles::LocalFiles;
        // Combined with the server flag set above, this makes the photo one that can be exported,
        // but only after a download.
        bool isLocal(const VlPath&, const std::u16string&) override { return false; }
    } files(mirror());
    std::vector<MessageBoxRecord> boxes;
    SetMessageBoxObserver([&](const MessageBoxRecord& box) { boxes.push_back(box); });
    ExportSettings settings;
    settings.quality = 7;
    settings.sizeIndex = 1;
    CExportDialog dialog(&settings, true, nullptr, &files);
    // Declines the notice. The dialog itself is then still open, and the script cancels it
    // separately.
    desktop.answerMessageBox(test::TextHas(u"must be downloaded first"), IDCANCEL);
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        desktop.clickControl(w, IDOK);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"The photo you are exporting must be downloaded first.");
        EXPECT_EQ(boxes[0].caption, u"Export Album");
        EXPECT_TRUE(IsWindow(w));
        desktop.clickControl(w, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    SetMessageBoxObserver({});
    // The folder is created only once the notice has been accepted, so declining leaves no empty
    // folder behind.
    EXPECT_FALSE(std::filesystem::exists(pictures() + "/Velmorant/Later"));
    EXPECT_EQ(VlPhotosStatusManager::instance().getExports(), 0);
}

}  // namespace

namespace {

// The store behind the process's volume manager with the file cache running over it, as in the
// program: the dialog's writers ask VlFileCacheManager for every file, and files that are only
// on the server arrive through its download queue, whose file channel the test plays.
class ExportThroughTheFileCache : public ExportDialogTest {
  protected:
    // Set in the constructor, which puts it ahead of the first mirror() call in a test body.
    ExportThroughTheFileCache() { m_mirrorFileCache = true; }

    // As on a computer that no longer holds the photo's files: the original's source is gone
    // and the reduced copy was evicted; both wait on the "server" (a folder of the test's) for
    // their download. The file cache then starts again from the records, as at the next start.
    void leaveOnlyOnServer(const std::vector<CPhoto*>& photos) {
        std::filesystem::create_directories(dir.path() + "/server");
        for (CPhoto* photo : photos) {
            VlPhoto* record = photo->getStoredPhoto();
            // Both files have to go. If one were left, the export might find what it needs on this
            // computer and ask for no download.
            for (const char16_t* key : {u"orig", u"jpg1600x1200"}) {
                VlFileInfo* info = record->getFileInfo(key);
                ASSERT_NE(info, nullptr);
                // Moves the file instead of copying it, so it is really gone from its place, and
                // what arrives later can be compared with it.
                std::filesystem::rename(wideToOsUtf8(info->getLocalPath().getText()),
                                        serverCopy(*photo, key));
                // Together the three flags describe a file that the server holds completely and
                // this computer does not.
                info->setHaveLocalCopy(false);
                info->setPresentOnServer(true);
                info->setFileDataSynced(true);
            }
            // The restarted file cache works from the stored records, so a change to the object in
            // memory alone would be lost on it.
            ASSERT_EQ(mirror().session.saveObject(*record), 0);
        }
        // Comes after the loop, when the records of all the photos have been saved.
        mirror().restartFileCache();
    }
    // The photo's path leaf and the file's key make up the name, so the two files of one photo do
    // not overwrite each other.
    std::string serverCopy(CPhoto& photo, const std::u16string& key) const {
        return dir.path() + "/server/" +
               wideToOsUtf8(photo.getReference().path.getLeaf() + u"." + key);
    }
    // The photo's reduced copy as the store holds it now.
    std::unique_ptr<VlPhoto> stored(CPhoto& photo) {
        // Reads the record anew on each call. The file cache notes its requests there, and a wait
        // condition that kept an old object would not see them. The result is null if there is no
        // such record.
        std::unique_ptr<VlDatastoreObject> object;
        mirror().session.getObject(photo.getReference().path, object);
        return std::unique_ptr<VlPhoto>(dynamic_cast<VlPhoto*>(object.release()));
    }
    // True once the file cache has begun to ask for the file. While it waits for a free slot, or
    // when the record is missing, the answer is false.
    bool markedForDownload(CPhoto& photo, const std::u16string& key = u"jpg1600x1200") {
        auto record = stored(photo);
        return record != nullptr && record->getFileInfo(key)->isDownloadRequested();
    }
    // The file channel's part: the member's file arrives where the cache told it to go, whole
    // from the server or as bytes that are no picture, and the cache hears of it.
    void arrive(CPhoto& photo, bool whole, const std::u16string& key = u"jpg1600x1200") {
        // Call this after markedForDownload has become true, when the record names the place for
        // the file. The path is read before the record is handed over to the cache below.
        auto group = stored(photo);
        const std::string target = wideToOsUtf8(group->getFileInfo(key)->getLocalPath().getText());
        if (whole) {
            // copy_file throws if the target is already there, so a file that never left this
            // computer would show up here.
            std::filesystem::copy_file(serverCopy(photo, key), target);
        } else {
            std::ofstream(target) << "not a picture";
        }
        // Writing the file is not enough: the export goes on when the cache is told about it.
        VlFileCacheManager::instance().notifyDownloadComplete(std::move(group), key);
    }
};

TEST_F(ExportThroughTheFileCache, LocalFilesAndDownloadsAreExportedAndFailuresLeaveNothing) {
    photos_test::StubOpener opener(dir.path());
    CAlbum* album = importAlbum(u"Trip", {makeJpeg("IMG_0001.jpg"), makeJpeg("IMG_0002.jpg"),
                                          makeJpeg("IMG_0003.jpg"), makeJpeg("IMG_0004.jpg")});
    ASSERT_NE(album, nullptr);
    ASSERT_EQ(album->getPhotoCount(), 4);
    // In album order, so Trip001 to Trip004: one photo held here, three only on the server.
    CPhoto* downloaded = album->getPhoto(1);
    CPhoto* damaged = album->getPhoto(2);
    CPhoto* lost = album->getPhoto(3);
    // The import cached each reduced copy in the program's cache.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(stored(*album->getPhoto(i))->getFileInfo(u"jpg1600x1200")->getCacheName(),
                  u"Photos");
    }
    leaveOnlyOnServer({downloaded, damaged, lost});

    std::vector<MessageBoxRecord> boxes;
    SetMessageBoxObserver([&](const MessageBoxRecord& box) { boxes.push_back(box); });
    ExportSettings settings;
    settings.quality = 7;
    settings.sizeIndex = 1;  // Medium
    {
        // No file source is given, so the dialog goes through the program's own file cache
        // manager.
        CExportDialog dialog(&settings, true);
        desktop.answerMessageBox(test::TextHas(u"must be downloaded first"), IDOK);
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            desktop.clickControl(w, CExportDialog::kCommonBase);
            SetWindowText(GetDlgItem(w, CExportDialog::kBaseName), u"Trip");
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    SetMessageBoxObserver({});
    // Only the notice before the download has come up so far. The report at the end needs the
    // downloads, which the test has not played yet.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              u"Out of 4 photos to be exported, 3 must be downloaded first.  This may take a few "
              u"minutes to complete.");

    // The file channel's part. Two downloads run at a time: the first arrives whole, the
    // second arrives as bytes that are no picture, and the third, started once a slot is free,
    // fails.
    ASSERT_TRUE(
        pumpUntil([&] { return markedForDownload(*downloaded) && markedForDownload(*damaged); }));
    // Two downloads hold the two slots, so the third must still be waiting.
    EXPECT_FALSE(markedForDownload(*lost));
    arrive(*downloaded, true);
    arrive(*damaged, false);
    // The first two have ended, one of them with useless bytes, and a slot is free for the last.
    ASSERT_TRUE(pumpUntil([&] { return markedForDownload(*lost); }));
    // The export's end is told by name, and the folder is not shown as though it were done.
    const std::string folder = pictures() + "/Velmorant/Trip";
    SetMessageBoxObserver([&](const MessageBoxRecord& box) { boxes.push_back(box); });
    // Queued before the failure is announced below, since that ends the last photo and with it the
    // export.
    desktop.answerMessageBox(test::TextHas(u"were not exported"), IDOK);
    // Tells the cache that nothing will arrive, without writing a file.
    VlFileCacheManager::instance().notifyDownloadFailed(stored(*lost), u"jpg1600x1200");

    ASSERT_TRUE(exportsEnded());
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 2; }));
    SetMessageBoxObserver({});
    // The photos are listed in album order, each with its own reason: a file that arrived but is
    // no picture could not be read, one that did not arrive could not be fetched.
    EXPECT_EQ(boxes[1].text, u"These photos were not exported to " + osUtf8ToWide(folder) +
                                 u":\nTrip003.jpg: the photo's file could not be read"
                                 u"\nTrip004.jpg: the photo's file could not be fetched");
    EXPECT_EQ(boxes[1].caption, u"Export Album");
    // The shell lists the folder's files in order of name, so a leftover of Trip003 or Trip004
    // would appear here as an extra line or an error.
    EXPECT_EQ(run("cd " + quoted(folder) + " && identify -format '%f %w %h\\n' *"),
              "Trip001.jpg 800 533\nTrip002.jpg 800 533\n");
    EXPECT_TRUE(opener.calls().empty());
}

TEST_F(ExportThroughTheFileCache, OriginalsWithoutEditsAreTheFilesByteForByteLocalOrDownloaded) {
    photos_test::StubOpener opener(dir.path());
    const std::string source = makeJpeg("IMG_0001.jpg");
    CAlbum* album = importAlbum(u"Prints", {source, makeJpeg("IMG_0002.jpg")});
    ASSERT_NE(album, nullptr);
    ASSERT_EQ(album->getPhotoCount(), 2);
    CPhoto* local = album->getPhoto(0);
    CPhoto* remote = album->getPhoto(1);
    // What the exported copies must equal: the local photo's imported file, and the original
    // the server holds of the other.
    const std::string localFile =
        wideToOsUtf8(stored(*local)->getFileInfo(u"orig")->getLocalPath().getText());
    // The first photo stays on this computer, so one export covers both ways to a file.
    leaveOnlyOnServer({remote});

    ExportSettings settings;
    settings.quality = 7;
    settings.sizeIndex = 4;  // Original (without edits)
    {
        CExportDialog dialog(&settings, true);
        desktop.answerMessageBox(test::TextHas(u"must be downloaded first"), IDOK);
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            desktop.clickControl(w, CExportDialog::kCommonBase);
            SetWindowText(GetDlgItem(w, CExportDialog::kBaseName), u"Print");
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    // For this size the original itself is fetched. The test with the medium size waits for the
    // reduced copy instead.
    ASSERT_TRUE(pumpUntil([&] { return markedForDownload(*remote, u"orig"); }));
    arrive(*remote, true, u"orig");
    ASSERT_TRUE(exportsEnded());
    const std::string folder = pictures() + "/Velmorant/Prints";
    // cmp prints nothing when two files are equal, and the chain reaches echo only if both
    // comparisons succeed. Equal bytes mean that the files were copied and not encoded again.
    EXPECT_EQ(run("cmp " + quoted(localFile) + " " + quoted(folder + "/Print001.jpg") + " && cmp " +
                  quoted(serverCopy(*remote, u"orig")) + " " + quoted(folder + "/Print002.jpg") +
                  " && echo same"),
              "same\n");
}

}  // namespace
