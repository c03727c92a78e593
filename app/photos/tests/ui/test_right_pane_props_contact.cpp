// The properties pane's contact face (names, nickname, address, the albums shared with the
// contact, storing a changed name, scrolling to the list's end), and what starts the share
// wizard and the educational dialogs in the main window. The store is user 3's of the light
// main-window fixture; records are placed in it as a sync download would.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/contact/vl_contact.h"
#include "dialogs_test_support.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/ui/base/keys.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "right_pane_test_support.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/frame/c_photos_doc.h"
#include "ui/panes/c_contact_properties_view.h"
#include "ui/share/c_share_wizard_sheet.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

constexpr const char16_t* kAnnPath = u"/vl/3/ann";
constexpr const char16_t* kContactAnnAddress = u"ann@x.org";
constexpr const char16_t* kContactMyAddress = u"me@x.org";
// The share wizard's recipients edit.
constexpr int kWizardTo = 1239;

// The payload record_format.py shows for a stored ASCII string: its bytes in hex.
std::string hexOf(const std::u16string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char16_t c : text) {
        out += digits[(c >> 4) & 0xF];
        out += digits[c & 0xF];
    }
    return out;
}

// User 3 with the accepted contact Ann.
class ContactStoreTest : public photos_ui_test::RightPaneFixture {
  protected:
    void SetUp() override {
        CContactSet::resetForTests();
        finishStartup();
        storeMirror().setLoginUserName(kContactMyAddress);
        placeContactGroups();
        placeContact(kAnnPath, kContactAnnAddress, 10001, u"Ann", u"Lee");
        if (hideBeforeReady) {
            frame().HideToTray(true);
            desktop.pumpUntilIdle();
        }
        becomeReady([this](VlPhotosDesktopGlobalPreferences& global) {
            global.setPref(DsCache::kPrefShowAllContacts, true);
            global.setPref(DsCache::kPrefCreatedFirstAlbum, createdFirstAlbum);
        });
    }
    void TearDown() override { CContactSet::resetForTests(); }

    CAlbumSet& albums() { return contentView().albumSet(); }
    VlContact* ann() {
        return dynamic_cast<VlContact*>(store().resultSet->getObject(VlPath(kAnnPath)));
    }

    // An accepted share of `album` with `recipient`.
    void placeShare(const std::u16string& album, const std::u16string& leaf,
                    const char16_t* recipient) {
        auto element = std::make_unique<VlShareListElem>();
        element->setPath(VlPath(leaf));
        element->setRecipEmail(recipient);
        element->setSharerEmail(kContactMyAddress);
        element->addMembership(VlPath(album), VlCollectionObject::kShareList, 1);
        place(std::move(element));
    }
    // A share of `album` with `recipient` the service has not yet carried out.
    void placePendingShare(const std::u16string& album, const std::u16string& leaf,
                           const char16_t* recipient) {
        auto request = std::make_unique<VlShareListAddRequest>();
        request->setPath(VlPath(leaf));
        request->setRecipName(recipient);
        request->setDefaultPermsetKey();
        request->addCollectionPath(VlPath(album));
        place(std::move(request));
    }

    bool createdFirstAlbum = true;
    bool hideBeforeReady = false;
};

// ---- The contact pane --------------------------------------------------------------------------

class ContactPropertiesTest : public ContactStoreTest {
  protected:
    // A pane of the properties pane's width, shown in the content view.
    CContactPropertiesView& makePane(int height = 400) {
        auto* view = new CContactPropertiesView();
        EXPECT_TRUE(view->Create(nullptr, u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                 CRect(0, 0, 206, height), &contentView(),
                                 CContactPropertiesView::kViewId, nullptr));
        pane = view;
        desktop.pumpUntilIdle();
        return *view;
    }
    void TearDown() override {
        if (pane != nullptr && pane->m_hWnd != nullptr) {
            pane->DestroyWindow();
        }
        ContactStoreTest::TearDown();
    }
    std::vector<std::u16string> listLines() {
        std::vector<std::u16string> lines;
        const std::u16string text = pane->sharedAlbumsList().GetWindowText();
        size_t start = 0;
        for (size_t end; (end = text.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        EXPECT_EQ(start, text.size()) << "every name ends with a line break";
        return lines;
    }
    // The payload of the stored contact's field as the outside reader decodes it.
    std::string storedName(const char* field) {
        const std::string decoded = photos_ui_test::storedFields(store(), VlPath(kAnnPath))[field];
        return decoded.substr(decoded.rfind(' ') + 1);
    }
    // The mirror's asynchronous saves have all been carried out.
    void settleSaves() {
        desktop.pumpUntilIdle();
        store().resultSet->waitForAsyncSaves();
        desktop.pumpUntilIdle();
    }
    // Focus into the edit, then Tab away from it.
    void tabThrough(CEdit& edit) {
        edit.SetFocus();
        desktop.pumpUntilIdle();
        desktop.key(VK_TAB);
    }

    CContactPropertiesView* pane = nullptr;
};

TEST_F(ContactPropertiesTest, ShowsTheNamesNicknameAddressAndTheOwnAlbumsSharedWithTheContact) {
    placeAlbum(u"/vl/3/summer", u"Summer", 1);
    placeShare(u"/vl/3/summer", u"/vl/3/s1", kContactAnnAddress);
    placeAlbum(u"/vl/3/asked", u"Asked", 2);
    placePendingShare(u"/vl/3/asked", u"/vl/3/p1", kContactAnnAddress);
    placeAlbum(u"/vl/3/other", u"Other", 3);
    placeShare(u"/vl/3/other", u"/vl/3/s2", u"bob@x.org");
    placeAlbum(u"/vl/3/mine", u"Mine Only", 4);
    const std::u16string longName = u"A Very Long Album Name About The Summer Holiday By The Sea";
    placeAlbum(u"/vl/3/long", longName, 5);
    placeShare(u"/vl/3/long", u"/vl/3/s3", kContactAnnAddress);

    CContactPropertiesView& view = makePane();
    // The placeholders until a contact is given.
    EXPECT_EQ(view.nicknameValue().GetWindowText(), u"(Nickname)");
    EXPECT_EQ(view.emailValue().GetWindowText(), u"(Email)");

    view.SetContact(ann());
    EXPECT_EQ(view.firstNameEdit().GetWindowText(), u"Ann");
    EXPECT_EQ(view.lastNameEdit().GetWindowText(), u"Lee");
    EXPECT_EQ(view.nicknameValue().GetWindowText(), u"(none)");
    EXPECT_EQ(view.emailValue().GetWindowText(), kContactAnnAddress);

    // In the album set's order; the pending share counts, another's share and none do not.
    std::vector<std::u16string> lines = listLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"Summer");
    EXPECT_EQ(lines[1], u"Asked");
    EXPECT_EQ(lines[2], longName.substr(0, 25) + u"...");

    // The list is as tall as its lines, one "Extent" high each, at y 230.
    CRect list;
    view.sharedAlbumsList().GetWindowRect(&list);
    view.ScreenToClient(&list);
    EXPECT_EQ(list, CRect(10, 230, 190, 230 + 3 * view.GetListLineHeight()));
    EXPECT_GT(view.GetListLineHeight(), 0);

    ann()->setVlDisplay(u"annie");
    view.SetContact(ann());
    EXPECT_EQ(view.nicknameValue().GetWindowText(), u"annie");
}

TEST_F(ContactPropertiesTest, NamesAreCutOnlyWhenWiderThanTheList) {
    // Widths by a stand-in measure: ten pixels a character.
    auto measure = [](const std::u16string& text) { return static_cast<int>(text.size()) * 10; };
    const std::u16string exact(17, u'x');  // 170 pixels
    const std::u16string over(18, u'x');   // 180 pixels
    const std::u16string longer = u"abcdefghijklmnopqrstuvwxyz0123";
    EXPECT_EQ(CContactPropertiesView::FitListName(exact, measure), exact);
    // Too wide though shorter than 25 characters: whole, marked as cut all the same.
    EXPECT_EQ(CContactPropertiesView::FitListName(over, measure), over + u"...");
    EXPECT_EQ(CContactPropertiesView::FitListName(longer, measure),
              u"abcdefghijklmnopqrstuvwxy...");
    auto wide = [](const std::u16string& text) { return text.empty() ? 0 : 175; };
    EXPECT_EQ(CContactPropertiesView::FitListName(u"Hi", wide), u"Hi...");
}

TEST_F(ContactPropertiesTest, AChangedNameIsStoredOnceWhenTheFocusLeavesItsEdit) {
    CContactPropertiesView& view = makePane();
    view.SetContact(ann());

    struct Case {
        CEdit& edit;
        const char* field;
        const char16_t* typed;
        void (VlContact::*set)(const std::u16string&);
    };
    for (const Case& c :
         {Case{view.firstNameEdit(), "first_name", u"Annie", &VlContact::setFirstName},
          Case{view.lastNameEdit(), "last_name", u"Smith", &VlContact::setLastName}}) {
        SCOPED_TRACE(c.field);
        c.edit.SetWindowText(c.typed);
        tabThrough(c.edit);
        const std::string expected = hexOf(c.typed);
        ASSERT_TRUE(desktop.pumpUntil([&] { return storedName(c.field) == expected; },
                                      std::chrono::seconds(10)))
            << storedName(c.field);

        // The contact as held now and the edit agree: leaving the edit stores nothing, so the
        // stored name stays as it was.
        (ann()->*c.set)(u"Held");
        c.edit.SetWindowText(u"Held");
        tabThrough(c.edit);
        settleSaves();
        EXPECT_EQ(storedName(c.field), expected);
        (ann()->*c.set)(c.typed);
        c.edit.SetWindowText(c.typed);
    }

    // Without a contact the edits store nothing.
    view.SetContact(nullptr);
    view.firstNameEdit().SetWindowText(u"Nobody");
    tabThrough(view.firstNameEdit());
    settleSaves();
    EXPECT_NE(storedName("first_name"), hexOf(u"Nobody"));
}

TEST_F(ContactPropertiesTest, WithManySharedAlbumsThePaneScrollsToJustBelowTheList) {
    for (int i = 0; i < 40; ++i) {
        const std::u16string n = std::u16string(1, static_cast<char16_t>(u'a' + i / 10)) +
                                 static_cast<char16_t>(u'0' + i % 10);
        placeAlbum(u"/vl/3/a" + n, u"Album " + n, static_cast<uint32_t>(i + 1));
        placeShare(u"/vl/3/a" + n, u"/vl/3/s" + n, kContactAnnAddress);
    }
    CContactPropertiesView& view = makePane(300);
    view.SetContact(ann());
    ASSERT_EQ(view.GetSharedAlbumCount(), 40);

    const int line = view.GetListLineHeight();
    const int listBottom = 230 + 40 * line;
    // Scrolled as far as it goes, the list ends 10 pixels above the client's bottom.
    const CPoint center = desktop.centerOf(view.m_hWnd);
    view.OnPaneMouseWheel(0, -120 * 200, center);
    CRect client;
    view.GetClientRect(&client);
    EXPECT_EQ(view.GetScrollY(), listBottom + 10 - client.Height());
    CRect list;
    view.sharedAlbumsList().GetWindowRect(&list);
    view.ScreenToClient(&list);
    EXPECT_EQ(list.bottom, client.Height() - 10);

    // Rebuilt while scrolled, the list keeps its place and the pane its end.
    const int scrolled = view.GetScrollY();
    view.SetContact(ann());
    view.sharedAlbumsList().GetWindowRect(&list);
    view.ScreenToClient(&list);
    EXPECT_EQ(list.top, 230 - scrolled);
    view.OnPaneMouseWheel(0, -120 * 50, center);
    EXPECT_EQ(view.GetScrollY(), scrolled);
}

// ---- The share wizard and the educational dialogs -----------------------------------------------

class ShareStartsTest : public ContactStoreTest {
  protected:
    // The share wizard's sheet of a modal loop's window.
    static CShareWizardSheet* sheetOf(HWND w) {
        return dynamic_cast<CShareWizardSheet*>(CWnd::FromHandlePermanent(w));
    }
    std::string storedPref(const char* name) {
        return photos_ui_test::storedDesktopPreferences(store())[name];
    }
};

TEST_F(ShareStartsTest, TheNavigationButtonOpensTheWizardWithoutAnAlbum) {
    placeAlbum(u"/vl/3/summer", u"Summer", 1);
    bool opened = false;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        CShareWizardSheet* sheet = sheetOf(w);
        ASSERT_NE(sheet, nullptr);
        opened = true;
        EXPECT_EQ(sheet->album(), nullptr);
        EXPECT_TRUE(sheet->showsAlbumsPage());
        desktop.clickControl(w, IDCANCEL);
    });
    desktop.click(desktop.centerOf(navFrame().toolBar().m_hWnd, CPhotosDoc::kShareAlbumsButton));
    EXPECT_TRUE(opened);

    // The command does the same; nothing is offered while the user has no album proper.
    opened = false;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        opened = sheetOf(w) != nullptr;
        desktop.clickControl(w, IDCANCEL);
    });
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kShareSelection, 0);
    EXPECT_TRUE(opened);
}

TEST_F(ShareStartsTest, WithoutAnAlbumProperTheNavigationButtonOpensNothing) {
    EXPECT_FALSE(contentView().StartShareWizardForSelection());
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kShareSelection, 0);
    desktop.pumpUntilIdle();  // a modal loop without a script would fail the test
}

TEST_F(ShareStartsTest, TheShareBadgeOpensTheWizardForTheActiveAlbum) {
    placeAlbum(u"/vl/3/summer", u"Summer", 1);
    CAlbum* summer = albums().findAlbumByPath(VlPath(u"/vl/3/summer"));
    ASSERT_NE(summer, nullptr);
    albums().tree()->SelectAlbumItem(summer);
    desktop.pumpUntilIdle();
    ASSERT_EQ(contentView().GetActiveAlbum(), summer);
    ASSERT_FALSE(summer->isBadgeHidden());
    CRect badge = summer->m_shareBadge.m_rect;
    CWnd* grid = CViewWnd::currentView();
    ASSERT_NE(grid, nullptr);
    POINT at{(badge.left + badge.right) / 2, (badge.top + badge.bottom) / 2};
    ClientToScreen(grid->m_hWnd, &at);

    // Cancelled: nothing follows (a tips dialog would run without a script).
    CAlbum* shown = nullptr;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        CShareWizardSheet* sheet = sheetOf(w);
        ASSERT_NE(sheet, nullptr);
        shown = sheet->album();
        desktop.clickControl(w, IDCANCEL);
    });
    desktop.click(at);
    EXPECT_EQ(shown, summer);

    // Finished with a share: the sharing tips follow.
    std::vector<std::u16string> after;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        CShareWizardSheet* sheet = sheetOf(w);
        ASSERT_NE(sheet, nullptr);
        desktop.pumpUntilIdle();
        sheet->contactsPage().GetDlgItem(kWizardTo)->SetWindowText(u"bob@y.com");
        desktop.clickControl(w, ID_WIZNEXT);
        desktop.pumpUntilIdle();
        desktop.clickControl(w, ID_WIZFINISH);
    });
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        after.push_back(photos_ui_test::textOf(w));
        desktop.clickControl(w, IDCANCEL);
    });
    desktop.click(at);
    EXPECT_EQ(after, std::vector<std::u16string>{u"3 Sharing Tips!"});
}

// The three choices of the sharing tips and what each opens.
TEST_F(ShareStartsTest, TheSharingTipsChoicesOpenTheirPanes) {
    placeAlbum(u"/vl/3/summer", u"Summer", 1);
    struct Case {
        int link;
        int mode;
    };
    for (const Case& c : {Case{1267, CRightWnd::kComments}, Case{1268, CRightWnd::kPhotoEdit},
                          Case{1269, CRightWnd::kProperties}}) {
        SCOPED_TRACE(c.link);
        contentView().HideRightPane();
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(photos_ui_test::textOf(w), u"3 Sharing Tips!");
            desktop.clickControl(w, c.link);
        });
        contentView().ShowEducationalDialog(710);
        desktop.pumpUntilIdle();
        EXPECT_EQ(CRightWnd::currentMode(), c.mode);
        EXPECT_FALSE(contentView().IsRightPaneHidden());
    }
}

// Whatever closes the tips, a ticked box turns them off for good.
TEST_F(ShareStartsTest, ATickedBoxClearsThePreferenceWhateverClosedTheDialog) {
    struct Case {
        UINT dialog;
        int box;
        int closeWith;
        const char* pref;
    };
    for (const Case& c : {Case{710, 1270, IDCANCEL, "PREF_SHOW_POST_SHARE_DLG"},
                          Case{709, 1266, 1265, "PREF_SHOW_POST_IMPORT_DLG"}}) {
        SCOPED_TRACE(c.pref);
        const bool VlPhotosDesktopPreferences::*flag =
            c.dialog == 710 ? &VlPhotosDesktopPreferences::showPostShareDialog
                            : &VlPhotosDesktopPreferences::showPostImportDialog;
        ASSERT_TRUE(desktopPreferences().*flag);
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            desktop.clickControl(w, c.box);
            desktop.clickControl(w, c.closeWith);
        });
        if (c.closeWith == 1265) {
            // Order Prints leads on to the prints dialog.
            desktop.onModal(test::AnyWindow(), [&](HWND w) {
                EXPECT_EQ(photos_ui_test::textOf(w), u"Order Prints");
                desktop.clickControl(w, IDCANCEL);
            });
        }
        contentView().ShowEducationalDialog(c.dialog);
        EXPECT_EQ(storedPref(c.pref), "0 3 0");  // stored false
        // Not shown again: no script, and a modal loop would fail the test.
        contentView().ShowEducationalDialog(c.dialog);
    }
}

TEST_F(ShareStartsTest, ThePostImportChoicesGoToTheWebAlbumsOrTheWizard) {
    placeAlbum(u"/vl/3/summer", u"Summer", 1);
    CAlbum* summer = albums().findAlbumByPath(VlPath(u"/vl/3/summer"));
    albums().tree()->SelectAlbumItem(summer);
    desktop.pumpUntilIdle();

    desktop.onModal(test::AnyWindow(), [&](HWND w) { desktop.clickControl(w, 1263); });
    // Without a signed-in web session the address cannot be built; the user is told so.
    desktop.answerMessageBox(test::Caption(u"Warning"), IDOK);
    contentView().ShowEducationalDialog(709);
    desktop.pumpUntilIdle();
    EXPECT_EQ(albums().getCurrentAlbum(), albums().getRootAlbum());

    bool wizard = false;
    desktop.onModal(test::AnyWindow(), [&](HWND w) { desktop.clickControl(w, 1264); });
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        CShareWizardSheet* sheet = sheetOf(w);
        wizard = sheet != nullptr && sheet->album() == nullptr;
        desktop.clickControl(w, IDCANCEL);
    });
    contentView().ShowEducationalDialog(709);
    EXPECT_TRUE(wizard);
}

// ---- The first-album hint ----------------------------------------------------------------------

class FirstAlbumHintTest : public ShareStartsTest {
  protected:
    void SetUp() override {
        createdFirstAlbum = false;
        expectHint();
        ShareStartsTest::SetUp();
    }
    // The next hint is recorded and closed.
    void expectHint() {
        desktop.onModal(test::AnyWindow(), [this](HWND w) {
            hints.push_back(photos_ui_test::textOf(w));
            desktop.clickControl(w, IDCANCEL);
        });
    }
    void hideAndRestore() {
        frame().HideToTray(true);
        desktop.pumpUntilIdle();
        frame().RestoreFromTray();
        desktop.pumpUntilIdle();
    }
    std::vector<std::u16string> hints;
};

TEST_F(FirstAlbumHintTest, ShowsOnceAtReadinessAndNotAgainOnARestore) {
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_TRUE(contentView().firstAlbumHintShown());
    hideAndRestore();  // a second dialog would run without a script and fail the test
    EXPECT_EQ(hints.size(), 1u);
}

// Readiness while the window is in the notification area leaves the hint to the restore.
class FirstAlbumHintInTrayTest : public FirstAlbumHintTest {
  protected:
    void SetUp() override {
        createdFirstAlbum = false;
        hideBeforeReady = true;
        ShareStartsTest::SetUp();
    }
};

TEST_F(FirstAlbumHintInTrayTest, ARestoreShowsItOnceWhileNoFirstAlbumWasMade) {
    ASSERT_TRUE(hints.empty());
    ASSERT_FALSE(contentView().firstAlbumHintShown());
    // Made a first album on another computer: nothing.
    storeMirror().globalPreferences()->setPref(DsCache::kPrefCreatedFirstAlbum, true);
    hideAndRestore();
    EXPECT_TRUE(hints.empty());

    storeMirror().globalPreferences()->setPref(DsCache::kPrefCreatedFirstAlbum, false);
    expectHint();
    hideAndRestore();
    EXPECT_EQ(hints.size(), 1u);
    hideAndRestore();
    EXPECT_EQ(hints.size(), 1u);
}

// Without a notification area the window waits minimised instead: readiness then leaves the
// hint to whatever restores it (a window manager's list, a second start of the program).
class FirstAlbumHintMinimisedTest : public FirstAlbumHintTest {
  protected:
    void SetUp() override {
        createdFirstAlbum = false;
        hideBeforeReady = true;
        desktop.setTrayHost(false);
        ShareStartsTest::SetUp();
    }
};

TEST_F(FirstAlbumHintMinimisedTest, TheRestoreFromMinimisedShowsItOnce) {
    ASSERT_TRUE(frame().IsIconic());
    ASSERT_FALSE(frame().isInTray());
    ASSERT_TRUE(hints.empty());
    expectHint();
    frame().ShowWindow(SW_RESTORE);
    desktop.pumpUntilIdle();
    EXPECT_EQ(hints.size(), 1u);
    frame().ShowWindow(SW_MINIMIZE);
    desktop.pumpUntilIdle();
    frame().ShowWindow(SW_RESTORE);
    desktop.pumpUntilIdle();
    EXPECT_EQ(hints.size(), 1u);
}

TEST_F(FirstAlbumHintInTrayTest, AnAlbumProperKeepsItAway) {
    placeAlbum(u"/vl/3/summer", u"Summer", 1);
    storeMirror().globalPreferences()->setPref(DsCache::kPrefCreatedFirstAlbum, false);
    hideAndRestore();
    EXPECT_TRUE(hints.empty());
}

}  // namespace
