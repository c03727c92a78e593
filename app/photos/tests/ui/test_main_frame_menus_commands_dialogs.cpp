// The document's commands that open a dialog or change a record: Export (the dialog on the
// selection or the album with the sizes kept from the last export, and real files written),
// About, New Contact, Sort by Date and Mark as Unread, each checked against what the dialog
// showed, the files ImageMagick reads and the records the store holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "album_menus_fixture.h"
#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "dialogs_test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "model/c_album.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/controls/c_combo_box.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"
#include "test_support.h"
#include "ui/contacts/c_contact_edit_dlg.h"
#include "ui/export/c_export_dialog.h"
#include "ui/frame/c_photos_doc.h"

using namespace ui;
using photos_test::quoted;
using photos_test::run;
using photos_ui_test::textOf;

namespace {

class CommandDialogsTest : public photos_ui_test::AlbumMenusFixture {
  protected:
    // A text field as the decoded record shows it: its type and the UTF-8 bytes in hex.
    static std::string storedText(const std::string& text) {
        std::string out = "0 5 ";
        for (const unsigned char c : text) {
            const char* digits = "0123456789abcdef";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
};

// ---- Export ----------------------------------------------------------------------------------

// The store's member files go through the file cache, as in the program, so that the export's
// writers find the imported files; the pictures folder is the test's own.
class ExportCommandTest : public CommandDialogsTest {
  protected:
    ExportCommandTest() {
        m_oldMask = ::umask(022);
        std::filesystem::create_directories(m_dir.path() + "/config");
        std::filesystem::create_directories(pictures());
        std::ofstream(m_dir.path() + "/config/user-dirs.dirs")
            << "XDG_PICTURES_DIR=\"" << pictures() << "\"\n";
        const char* config = std::getenv("XDG_CONFIG_HOME");
        m_hadConfig = config != nullptr;
        m_savedConfig = m_hadConfig ? config : "";
        ::setenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").c_str(), 1);
        store().startFileCache();
        m_stubs.add("xdg-open");
    }
    ~ExportCommandTest() override {
        if (m_hadConfig) {
            ::setenv("XDG_CONFIG_HOME", m_savedConfig.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        ::umask(m_oldMask);
    }
    std::string pictures() const { return m_dir.path() + "/pics"; }

    // An own album holding `count` JPEGs of 1200 x 800 made with ImageMagick and imported.
    CAlbum* importAlbum(const std::u16string& name, int count) {
        desktopPreferences().showPostImportDialog = false;
        const VlPath album =
            storeMirror().createAlbum(name, false, false, albums().getRootAlbum()->getPath());
        storeMirror().beginImport(false, false);
        std::filesystem::create_directories(m_dir.path() + "/src");
        for (int i = 1; i <= count; ++i) {
            const std::string path = m_dir.path() + "/src/IMG_000" + std::to_string(i) + ".jpg";
            run("convert -size 1200x800 gradient:red-blue -quality 92 " + quoted(path));
            storeMirror().queueStoreNewPhoto(VlPath(osUtf8ToWide(path)), album, VlPath());
        }
        CAlbum* node = nullptr;
        waitFor([&] {
            node = albums().findAlbumByPath(album);
            return node != nullptr && node->getPhotoCount() == count &&
                   VlPhotosStatusManager::instance().getImports() == 0 &&
                   storeMirror().pendingStoreTasks() == 0;
        });
        return node;
    }
    // Every export started has written or failed, and its count came back.
    bool exportsEnded() {
        return waitFor([] { return VlPhotosStatusManager::instance().getExports() == 0; });
    }

    vl_test_process::TempDir m_dir;
    photos_ui_test::StubPrograms m_stubs;
    mode_t m_oldMask = 0;
    bool m_hadConfig = false;
    std::string m_savedConfig;
};

// The photos still go to their folder, and the person learns which it is when the desktop cannot
// show it: an opener that fails, then none on PATH. The folder is shown once the photos are
// written: the folder the message names is not empty while it waits for its OK.
TEST_F(ExportCommandTest, AFolderTheDesktopCannotShowIsNamedToThePerson) {
    CAlbum* trip = importAlbum(u"Trip", 1);
    ASSERT_NE(trip, nullptr);
    const std::string folder = pictures() + "/Velmorant/Trip";
    const std::u16string told =
        u"The folder could not be opened. Your exported photos are being saved in:\n" +
        osUtf8ToWide(folder);
    const auto exported = [&] {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            count += entry.path().extension() == ".jpg" ? 1 : 0;
        }
        return count;
    };
    m_stubs.add("xdg-open", "exit 3\n");
    vl_test_process::TempDir empty;
    const std::string path = std::getenv("PATH");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the opener fails" : "no opener");
        if (round == 1)
            ::setenv("PATH", empty.path().c_str(), 1);
        select(trip, {trip->getPhoto(0)});
        desktop.onModal(test::AnyWindow(), [&](HWND w) { desktop.clickControl(w, IDOK); });
        int whileTold = -1;
        desktop.onModal(test::TextHas(u"could not be opened"), [&](HWND box) {
            waitFor([&] { return exported() == round + 1; });
            whileTold = exported();
            desktop.clickControl(box, IDOK);
        });
        command(CPhotosDoc::kExportPhotos);
        const bool ended = exportsEnded();
        const bool shown =
            waitFor([&] { return desktop.messageBoxes().size() == size_t(round) + 1; });
        ::setenv("PATH", path.c_str(), 1);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(shown);
        EXPECT_EQ(desktop.messageBoxes().back().text, told);
        EXPECT_EQ(whileTold, round + 1);
    }
    EXPECT_EQ(m_stubs.runs("xdg-open").size(), 1u);
    EXPECT_EQ(run("ls " + quoted(folder) + " | wc -l"), "2\n");
}

TEST_F(ExportCommandTest, ExportOpensOnTheSelectionWritesTheFilesAndKeepsTheChosenSize) {
    CAlbum* trip = importAlbum(u"Trip", 3);
    ASSERT_NE(trip, nullptr);
    ASSERT_EQ(trip->getPhotoCount(), 3);
    select(trip, {trip->getPhoto(0), trip->getPhoto(2)});

    // Export Photos: the two selected, at the first export's default size (original); Small
    // chosen from the keyboard's way (a selection change without a close-up).
    struct Shown {
        std::u16string title;
        std::u16string count;
        std::u16string folder;
        int size = -1;
    };
    const auto shownBy = [](HWND w) {
        return Shown{CWnd::FromHandle(w)->GetWindowText(),
                     textOf(GetDlgItem(w, CExportDialog::kCountText)),
                     textOf(GetDlgItem(w, CExportDialog::kFolder)),
                     static_cast<int>(SendMessage(GetDlgItem(w, CExportDialog::kSizeCombo),
                                                  CB_GETCURSEL, 0, 0))};
    };
    Shown photos;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        photos = shownBy(w);
        const HWND combo = GetDlgItem(w, CExportDialog::kSizeCombo);
        SendMessage(combo, CB_SETCURSEL, 0, 0);
        SendMessage(w, WM_COMMAND, MAKEWPARAM(CExportDialog::kSizeCombo, CBN_SELCHANGE),
                    reinterpret_cast<LPARAM>(combo));
        desktop.clickControl(w, IDOK);
    });
    command(CPhotosDoc::kExportPhotos);
    EXPECT_EQ(photos.title, u"Export Photos");
    EXPECT_EQ(photos.count, u"Exporting 2 Photos");
    EXPECT_EQ(photos.size, 3);
    const std::string folder = wideToOsUtf8(photos.folder);
    EXPECT_EQ(folder, pictures() + "/Velmorant/Trip");
    ASSERT_TRUE(exportsEnded());
    // Small: the longer side 320, JPEG quality 7 * 8 + 20.
    EXPECT_EQ(run("cd " + quoted(folder) + " && identify -format '%w %h %Q\\n' *"),
              "320 213 76\n320 213 76\n");
    // The folder is shown to the user.
    ASSERT_TRUE(waitFor([&] { return !m_stubs.runs("xdg-open").empty(); }));
    EXPECT_EQ(m_stubs.runs("xdg-open").front().back(), folder);

    // Export Album: the whole album, opening at the size the last export chose.
    Shown album;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        album = shownBy(w);
        desktop.clickControl(w, IDCANCEL);
    });
    command(CPhotosDoc::kExportAlbum);
    EXPECT_EQ(album.title, u"Export Album");
    EXPECT_EQ(album.count, u"Exporting 3 Photos");
    EXPECT_EQ(album.size, 0);
    // Cancelled: nothing more written.
    EXPECT_EQ(run("ls " + quoted(folder) + " | wc -l"), "2\n");
}

TEST_F(CommandDialogsTest, NothingToExportOpensNoDialogEvenFromTheKeyboard) {
    // The menu greys both items here; Ctrl+E and the command itself must not get round that.
    CAlbum* album = makeAlbum(u"Trip");
    ASSERT_NE(album, nullptr);
    select(album, {});
    std::vector<std::u16string> counts;
    const auto exportDialogs = [&](const std::function<void()>& action) {
        counts.clear();
        auto armed = std::make_shared<bool>(true);
        for (int i = 0; i < 2; ++i) {
            desktop.onModal([armed](HWND) { return *armed; },
                            [&](HWND w) {
                                counts.push_back(textOf(GetDlgItem(w, CExportDialog::kCountText)));
                                desktop.clickControl(w, IDCANCEL);
                            });
        }
        action();
        desktop.pumpUntilIdle();
        *armed = false;
        return counts;
    };
    const auto ctrlE = [&] {
        SetFocus(frameHwnd());
        desktop.key('E', test::Mods{test::Mod::Ctrl});
    };
    EXPECT_TRUE(exportDialogs([&] {
                    ctrlE();
                    command(CPhotosDoc::kExportAlbum);
                }).empty());

    // One selected photo: Ctrl+E opens the dialog on it.
    CPhoto* photo = storePhoto(u"/vl/3/p1", album);
    ASSERT_NE(photo, nullptr);
    select(album, {photo});
    EXPECT_EQ(exportDialogs(ctrlE), std::vector<std::u16string>{u"Exporting 1 Photo"});
}

TEST_F(CommandDialogsTest, RenameFromTheKeyboardOnlyForAlbumsTheMenuLetsRename) {
    CAlbum* locked = makeAlbum(u"Locked");
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_TRUE(locked != nullptr && trip != nullptr);
    locked->getStoredAlbum()->setReadOnly(true);
    const struct {
        const char* what;
        CAlbum* album;
        int dialogs;  // F2, then the command
        std::u16string name;
    } cases[] = {
        {"another user's album", node(u"Hike"), 0, u"Hike"},
        {"a read-only album", locked, 0, u"Locked"},
        {"an own album", trip, 2, u"Renamed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.album, nullptr);
        select(c.album, {});
        int dialogs = 0;
        auto armed = std::make_shared<bool>(true);
        for (int i = 0; i < 2; ++i) {
            desktop.onModal([armed](HWND) { return *armed; },
                            [&](HWND w) {
                                ++dialogs;
                                SetWindowText(GetDlgItem(w, 1101), u"Renamed");
                                desktop.clickControl(w, IDOK);
                            });
        }
        SetFocus(frameHwnd());
        desktop.key(VK_F2);
        desktop.pumpUntilIdle();
        command(CPhotosDoc::kRename);
        *armed = false;
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(c.album->getStoredAlbum()->getDisplayName(), c.name);
        const VlPath path = c.album->getPath();
        EXPECT_TRUE(
            waitFor([&] { return stored(path)["dn"] == storedText(wideToOsUtf8(c.name)); }));
    }
}

// ---- About and New Contact --------------------------------------------------------------------

TEST_F(CommandDialogsTest, AboutShowsTheAboutBoxWithTheVersion) {
    std::u16string version;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        version = textOf(GetDlgItem(w, 1070));
        desktop.clickControl(w, IDOK);
    });
    command(CPhotosDoc::kAbout);
    EXPECT_EQ(version.rfind(u"Version ", 0), 0u) << wideToOsUtf8(version);
    EXPECT_NE(version.find(u"\nBuild "), std::u16string::npos);
}

TEST_F(CommandDialogsTest, NewContactStoresTheContactAmongTheAcceptedOnes) {
    std::u16string title;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        title = CWnd::FromHandle(w)->GetWindowText();
        SetWindowText(GetDlgItem(w, CContactEditDlg::kFirstName), u"Bea");
        SetWindowText(GetDlgItem(w, CContactEditDlg::kLastName), u"Kim");
        SetWindowText(GetDlgItem(w, CContactEditDlg::kEmail), u"  Bea@Example.ORG ");
        desktop.clickControl(w, IDOK);
    });
    command(CPhotosDoc::kNewContact);
    EXPECT_EQ(title, u"New Contact");
    VlContact* contact = CContactSet::instance().findContactByEmail(u"bea@example.org");
    ASSERT_NE(contact, nullptr);
    const VlPath path = contact->getPath();
    ASSERT_TRUE(waitFor([&] { return !stored(path).empty(); }));
    // The address trimmed and lower-cased; the contact in the accepted contacts' vector.
    const auto fields = stored(path);
    EXPECT_EQ(fields.at("first_name"), storedText("Bea"));
    EXPECT_EQ(fields.at("last_name"), storedText("Kim"));
    EXPECT_EQ(fields.at("email_addr"), storedText("bea@example.org"));
    EXPECT_EQ(fields.count("vm//vl/3/0_accepted_share_cg$Contacts"), 1u);
    EXPECT_EQ(fields.count("vm//vl/3/0_accepted_share_cg$Contacts/rm"), 0u);

    // Cancel stores nothing.
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        SetWindowText(GetDlgItem(w, CContactEditDlg::kEmail), u"cy@example.org");
        desktop.clickControl(w, IDCANCEL);
    });
    command(CPhotosDoc::kNewContact);
    EXPECT_EQ(CContactSet::instance().findContactByEmail(u"cy@example.org"), nullptr);
}

// ---- Sort by Date and Mark as Unread -------------------------------------------------------

TEST_F(CommandDialogsTest, SortByDateStoresTheAlbumsPhotosInTheOrderTheyWereTaken) {
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    const VlPath album = trip->getPath();
    // Filed in this order; taken (EXIF) in another.
    const struct {
        const char16_t* path;
        int64_t taken;
    } photos[] = {{u"/vl/3/late", 3000}, {u"/vl/3/early", 1000}, {u"/vl/3/middle", 2000}};
    for (const auto& p : photos) {
        ASSERT_NE(storePhoto(p.path, trip,
                             [&](VlPhoto& photo) {
                                 photo.setExif(std::make_unique<VlExifData>());
                                 photo.getExif()->values().m_origDate = p.taken;
                             }),
                  nullptr);
    }
    // The photos' ranks in the album as the store holds them.
    const std::string key = "vm/" + wideToOsUtf8(album.getText()) + "$files/rank";
    const auto rank = [&](const char16_t* path) {
        const auto fields = stored(VlPath(path));
        const auto it = fields.find(key);
        return it != fields.end() ? std::stoll(it->second.substr(it->second.rfind(' ') + 1)) : -1;
    };
    const auto takenOrder = [&] {
        return rank(u"/vl/3/early") < rank(u"/vl/3/middle") &&
               rank(u"/vl/3/middle") < rank(u"/vl/3/late");
    };
    ASSERT_FALSE(takenOrder());

    // From the album's context menu: the item is there and enabled for an own album.
    select(trip, {});
    const auto menu = rightClickRow(trip, CPhotosDoc::kSortByDate);
    const test::MenuItemView* item = itemOf(menu, CPhotosDoc::kSortByDate);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->grayed);
    ASSERT_TRUE(waitFor(takenOrder));
    for (const auto& p : photos) {
        EXPECT_EQ(albumsFiling(p.path), 1);
    }
}

TEST_F(CommandDialogsTest, MarkAsUnreadStoresTheMarkOnAnotherUsersAlbumOnly) {
    CAlbum* hike = node(u"Hike");
    ASSERT_NE(hike, nullptr);
    VlReceivedShareInfo* share = hike->getStoredAlbum()->getReceivedShareInfo(3);
    ASSERT_NE(share, nullptr);
    const VlPath record = share->getPath();
    const auto storedUnread = [&] { return stored(record)["unread"]; };
    // Read, as opening it leaves it.
    hike->setUnread(false);
    ASSERT_TRUE(waitFor([&] { return storedUnread() == "0 3 0"; }));
    select(hike, {});
    command(CPhotosDoc::kMarkAsUnread);
    EXPECT_TRUE(hike->isUnread());
    EXPECT_TRUE(waitFor([&] { return storedUnread() == "0 3 1"; }));

    // An own album has no such mark.
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    select(trip, {});
    command(CPhotosDoc::kMarkAsUnread);
    EXPECT_FALSE(trip->isUnread());
    EXPECT_EQ(trip->getReceivedShare(), nullptr);
}

}  // namespace
