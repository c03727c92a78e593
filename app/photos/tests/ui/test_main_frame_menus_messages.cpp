// The main frame's messages that reach the user: the account notices (shown at once, or on the
// restore, the downgrade first), the notice after uploads, the notifiers' clicks and the
// print-order road against the test web host with a stub opener.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "content_view_web_fixture.h"
#include "datastore/file/vl_file_info.h"
#include "framework/text/vl_text_encoding.h"
#include "main_window_fixture.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/payload.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"
#include "ui/tray/c_taskbar_notifier.h"
#include "web_test_support.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// Drives the main frame through quota changes, posted messages and notifier clicks, and checks the
// dialogs, message boxes and web requests that follow. In the notices tests, handlers for the
// coming dialogs are registered first, then the event is raised and the message queue drained,
// since a modal window has to be answered while it is open. The cart tests first post product
// answers straight to the frame to reach the refusals, then run the whole order against the test
// host. There the stubbed opener records the address that checkout would open.
constexpr int64_t kGiB = 1073741824;

// ---- Account notices, uploads and notifiers -----------------------------------------------------

class MainFrameNoticesTest : public photos_ui_test::MainWindowFixture {
  protected:
    MainFrameNoticesTest() {
        finishStartup();
        becomeReady();
        // The first check stores the level without a notice.
        setQuota(kGiB, 0);
        // Switched off last, after the startup and the first quota, so that the tests below answer
        // the account notices with their own handlers.
        answerAccountNotices = false;
    }

    // The captions of the modal windows shown while `action` runs, each closed with OK.
    std::vector<std::u16string> dialogsDuring(const std::function<void()>& action, int expected) {
        std::vector<std::u16string> captions;
        // One handler per expected dialog, all in place before the action starts. The captions are
        // collected in the order the windows appear, which the restore test relies on.
        for (int i = 0; i < expected; ++i) {
            desktop.onModal(test::AnyWindow(), [&](HWND w) {
                captions.push_back(CWnd::FromHandle(w)->GetWindowText());
                desktop.clickControl(w, IDOK);
            });
        }
        action();
        // Dialogs opened by messages still in the queue are shown and answered here, before the
        // captions are returned.
        desktop.pumpUntilIdle();
        return captions;
    }

    // The click message identifies a notifier by its address, not by its index.
    LPARAM notifierParam(int index) { return reinterpret_cast<LPARAM>(frame().notifier(index)); }
};

TEST_F(MainFrameNoticesTest, AccountNoticesShowAtOnceWhileTheWindowIsSeen) {
    // A quota of -1 ranks above any size here: going from 1 GiB to -1 is an upgrade, and the way
    // back is a downgrade.
    EXPECT_EQ(dialogsDuring([&] { setQuota(-1, 0); }, 1),
              std::vector<std::u16string>{u"Account Upgraded"});
    EXPECT_FALSE(frame().isUpgradePending());
    EXPECT_EQ(dialogsDuring([&] { setQuota(kGiB, 0); }, 1),
              std::vector<std::u16string>{u"Account Downgraded"});
    EXPECT_FALSE(frame().isDowngradePending());
}

TEST_F(MainFrameNoticesTest, NoticesThatCameWhileAwayShowOnTheRestoreTheDowngradeFirst) {
    const struct {
        const char* what;
        std::function<void()> hide;
        std::function<void()> restore;
    } ways[] = {
        {"the tray", [&] { frame().HideToTray(true); }, [&] { frame().RestoreFromTray(); }},
        {"minimised, restored by the program", [&] { frame().ShowWindow(SW_MINIMIZE); },
         [&] { frame().RestoreFromTray(); }},
        {"minimised, restored from the taskbar", [&] { frame().ShowWindow(SW_MINIMIZE); },
         [&] { frame().ShowWindow(SW_RESTORE); }},
    };
    // The quota goes from 1 to 2 GiB and back in each round, so the next round starts from the
    // level the constructor set.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        way.hide();
        desktop.pumpUntilIdle();
        // An upgrade (larger quota), then a downgrade (a smaller one), both waiting.
        setQuota(2 * kGiB, 0);
        setQuota(kGiB, 0);
        // The later downgrade does not cancel the waiting upgrade, although the quota is back
        // where it began. Both flags stay set until the restore.
        EXPECT_TRUE(frame().isUpgradePending());
        EXPECT_TRUE(frame().isDowngradePending());
        const auto shown = dialogsDuring(way.restore, 2);
        // The order is fixed, not that of arrival: the upgrade came first but is shown second.
        EXPECT_EQ(shown, (std::vector<std::u16string>{u"Account Downgraded", u"Account Upgraded"}));
        EXPECT_FALSE(frame().isUpgradePending());
        EXPECT_FALSE(frame().isDowngradePending());
    }
}

TEST_F(MainFrameNoticesTest, UploadsFinishedOffersTheNextStepsUnlessSomethingElseIsGoingOn) {
    auto postUploadsFinished = [&] {
        frame().PostMessage(CMainFrame::kUploadsFinishedMsg);
        desktop.pumpUntilIdle();
    };
    // Closed with its "Order Prints" link, it leads to the order-prints notice.
    std::vector<std::u16string> captions;
    // Both handlers accept any window, so the order of registration matters: the first answers the
    // upload notice, the second the order-prints notice that its link opens.
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        captions.push_back(CWnd::FromHandle(w)->GetWindowText());
        desktop.click(desktop.centerOf(w, 1265));
    });
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        captions.push_back(CWnd::FromHandle(w)->GetWindowText());
        desktop.clickControl(w, IDCANCEL);
    });
    postUploadsFinished();
    EXPECT_EQ(captions,
              (std::vector<std::u16string>{u"Your Photos Have Been Uploaded!", u"Order Prints"}));

    // Pending imports, the tray, or the preference switched off: no notice (an unanswered
    // dialog would fail the test).
    VlPhotosStatusManager::instance().incrementImports();
    postUploadsFinished();
    // Each condition is undone before the next is set, so that every silent case has one reason.
    // The window is likewise restored before the preference is switched off.
    VlPhotosStatusManager::instance().resetImports();
    frame().HideToTray(true);
    postUploadsFinished();
    frame().RestoreFromTray();
    desktop.pumpUntilIdle();
    desktopPreferences().showPostImportDialog = false;
    postUploadsFinished();

    // "Don't show this again" ticked switches it off for good, however the dialog ended.
    desktopPreferences().showPostImportDialog = true;
    // Ticks the box and then cancels, to show that the preference is stored without an OK.
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        desktop.clickControl(w, 1266);
        desktop.clickControl(w, IDCANCEL);
    });
    postUploadsFinished();
    EXPECT_FALSE(desktopPreferences().showPostImportDialog);
}

TEST_F(MainFrameNoticesTest, NotifierClicksRestoreTheWindowAndActByNotifier) {
    ASSERT_NE(frame().notifier(0), nullptr);
    // Share requests: the content view's banner command.
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    // The spy is set up before the click is posted and watches the content view, where the frame
    // sends the banner's command.
    auto viewSpy = desktop.spy(contentView().m_hWnd, {WM_COMMAND});
    bool requestsShown = false;
    desktop.onModal(test::Caption(u"New Share Requests"), [&](HWND w) {
        requestsShown = true;
        desktop.clickControl(w, IDCANCEL);
    });
    frame().PostMessage(CMainFrame::kNotifierClickedMsg, 0, notifierParam(0));
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().isInTray());
    EXPECT_TRUE(frame().IsWindowVisible());
    // Has to hold before the first record is read below.
    ASSERT_EQ(viewSpy->count(WM_COMMAND), 1);
    // The low word of the wParam of WM_COMMAND is the command id. The high word holds the
    // notification code and is left out.
    EXPECT_EQ(LOWORD(viewSpy->records()[0].wParam), CVelmorantDlg::kShareRequestsId);
    EXPECT_TRUE(requestsShown);

    // Shared photos leave import mode for the albums.
    for (int index : {1, 3}) {
        // The click leaves import mode, so it is entered again for the second notifier.
        frame().EnterImportMode();
        desktop.pumpUntilIdle();
        frame().PostMessage(CMainFrame::kNotifierClickedMsg, 0, notifierParam(index));
        desktop.pumpUntilIdle();
        EXPECT_FALSE(frame().isImportMode()) << index;
    }

    // New comments: none unread, and no message says so.
    frame().PostMessage(CMainFrame::kNotifierClickedMsg, 0, notifierParam(2));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(desktop.messageBoxes().empty());

    // Something that is no notifier of ours changes nothing.
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    // 12345 is not the address of any object, so the frame has to compare the value with its own
    // notifiers before using it as a pointer. Staying in the tray shows that the click was
    // ignored.
    frame().PostMessage(CMainFrame::kNotifierClickedMsg, 0, 12345);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().isInTray());
}

// ---- Print orders -------------------------------------------------------------------------------

class MainFrameCartTest : public photos_ui_test::ContentViewWebFixture {
  protected:
    void SetUp() override {
        ContentViewWebFixture::SetUp();
        // In a raw string the \n stays as two characters, which the JSON parser then turns into
        // line breaks. The host therefore serves two product lines, A and B.
        m_host.configure(
            R"({"users": {"alice": "s3cret"}, "products": "A,4x6,0.29\nB,5x7,0.99\n"})");
        m_album = makeAlbum(u"Trip");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_album
        // without checking it.
        ASSERT_NE(m_album, nullptr);
    }

    // A photo of the album whose large copy is (or is not yet) on the server.
    CPhoto* photo(const std::u16string& path, bool onServer) {
        // The photo gets an entry for its large copy in both cases, and the flag alone tells the
        // synced photo from the syncing one.
        return storePhoto(path, m_album, [onServer](VlPhoto& stored) {
            VlFileInfo info;
            info.setPresentOnServer(onServer);
            stored.addGlobalFile(u"jpg1600x1200", info);
        });
    }

    // 0x80A4 as the cart task posts it.
    void postProducts(bool worked, const std::u16string& text) {
        // wParam tells success from failure, and the text travels as the payload. The queue is
        // drained before returning, so the resulting boxes are already recorded.
        frame().post(CMainFrame::kCartProductsMsg, worked ? 1 : 0, 0, MakePayload(text));
        desktop.pumpUntilIdle();
    }

    std::vector<MessageBoxRecord> boxesSince(size_t before) {
        // The desktop's list grows through the whole test. With 3 boxes before and 4 now, the
        // result holds just the fourth.
        const auto& all = desktop.messageBoxes();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    CAlbum* m_album = nullptr;
};

TEST_F(MainFrameCartTest, RefusalsComeAsMessageBoxesAndPostNothing) {
    CPhoto* synced = photo(u"/vl/3/p1", true);
    CPhoto* syncing = photo(u"/vl/3/p2", false);
    ASSERT_TRUE(synced && syncing);
    const std::u16string products = u"A,4x6,0.29\nB,5x7,0.99\n";
    // Both syncing cases come with a good product answer, so the refusal is due to the photos
    // alone. One unsynced photo among two is enough to refuse the whole order. The captions are
    // compared exactly, and the last one begins with a small letter.
    const struct {
        const char* what;
        std::vector<CPhoto*> selected;
        bool worked;
        std::u16string text;
        std::u16string boxText;
        std::u16string boxCaption;
    } cases[] = {
        {"one photo still syncing",
         {syncing},
         true,
         products,
         u"We were unable to add the photo to the cart because it is\nstill being synced to our "
         u"servers. Please try again later.",
         u"Error"},
        {"one of two still syncing",
         {synced, syncing},
         true,
         products,
         u"Some of the files selected haven't finished syncing to our servers.\nPlease try "
         u"adding them to the cart later.",
         u"Error"},
        {"the request failed",
         {synced},
         false,
         u"",
         u"You must be online to order prints. Please check your Internet connection and try "
         u"again.",
         u"Connection Error"},
        {"no products in the answer",
         {synced},
         true,
         u"nothing to see",
         u"Could not load the product information.",
         u"error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(m_album, c.selected);
        // A message box waits for its answer, so the answer is registered before the message is
        // posted.
        desktop.answerMessageBox(test::AnyWindow(), IDOK);
        const size_t before = desktop.messageBoxes().size();
        postProducts(c.worked, c.text);
        const auto boxes = boxesSince(before);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.boxText);
        EXPECT_EQ(boxes[0].caption, c.boxCaption);
    }
    // An emptied selection orders nothing and says nothing.
    select(m_album, {});
    // Taken once and used twice: first to show that the empty selection raised no box, then to
    // show that the failed adding raised exactly one.
    const size_t before = desktop.messageBoxes().size();
    postProducts(true, products);
    EXPECT_TRUE(boxesSince(before).empty());
    // Covers the refusals above as well as the empty selection: nothing so far has reached the
    // server.
    EXPECT_TRUE(m_host.requestsTo("/photos/user/" + kDisplayName + "/addprints").empty());

    // Adding failed on the way: the same connection error, and no confirmation.
    desktop.answerMessageBox(test::TextHas(u"You must be online"), IDOK);
    // A wParam of 0 reports the failure.
    frame().PostMessage(CMainFrame::kCartItemsAddedMsg, 0, 0);
    desktop.pumpUntilIdle();
    const auto boxes = boxesSince(before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Connection Error");
}

TEST_F(MainFrameCartTest, OkAddsEveryPhotoThenCheckoutOpensTheSignedCart) {
    CPhoto* first = photo(u"/vl/3/p1", true);
    // The original is on the server, the large copy not yet: printable.
    CPhoto* second = storePhoto(u"/vl/3/p2", m_album, [](VlPhoto& stored) {
        VlFileInfo info;
        info.setPresentOnServer(true);
        stored.addGlobalFile(u"orig", info);
    });
    ASSERT_TRUE(first && second);
    select(m_album, {first, second});

    std::u16string confirmation;
    // The handler for the named dialog comes first and the one for any window second, matching the
    // order in which the two dialogs open. The quantity 3 typed here has to turn up in both
    // requests below.
    desktop.onModal(test::Caption(u"Order Prints: Add to Cart"), [&](HWND w) {
        CWnd::FromHandle(w)->GetDlgItem(1256)->SetWindowText(u"3");
        desktop.clickControl(w, IDOK);
    });
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        confirmation = CWnd::FromHandle(w)->GetDlgItem(1265)->GetWindowText();
        desktop.clickControl(w, 1266);  // "Checkout Now"
    });
    // Starts the real path: the products are fetched from the test host, the dialog is answered,
    // the photos are added, and the confirmation leads to the checkout.
    frame().RequestCartProducts();
    // The opener runs at the end of that chain, so once it has run, the confirmation and the
    // requests can be checked.
    ASSERT_TRUE(desktop.pumpUntil([&] { return !m_stubs.runs("xdg-open").empty(); }, 30s));
    // The confirmation counts the photos added.
    EXPECT_EQ(confirmation, u"2 items have been added successfully to your online cart.");
    EXPECT_EQ(frame().cartPhotoCount(), 2);

    const auto adds = m_host.requestsTo("/photos/user/" + kDisplayName + "/addprints");
    ASSERT_EQ(adds.size(), 2u);
    const std::string album = wideToOsUtf8(m_album->getPath().getLeaf());
    // One request per photo, in the order of the selection: i = 0 expects photo=p1 and i = 1
    // expects photo=p2.
    for (size_t i = 0; i < adds.size(); ++i) {
        // The second product is preselected.
        const std::string expected = "album=" + album + "&photo=p" + std::to_string(i + 1) +
                                     "&product=B&quantity=3&u=" + kUser + "&p=";
        // Searched for as a part of the path, because a signature follows after "&p=" and is not
        // compared here.
        EXPECT_NE(web_test::WebHost::field(adds[i], "path").find(expected), std::string::npos)
            << adds[i];
    }
    const auto runs = m_stubs.runs("xdg-open");
    // A single run with a single argument: the address must reach the opener whole, not split up,
    // and just once.
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 1u);
    // Takes the token of the latest auto-login request, as that is the one the opened address
    // carries.
    const std::string token =
        web_test::WebHost::field(m_host.requestsTo("/account/access/auto-login").back(), "token");
    // Worked out again from that token, so the address is right only if its signature and token
    // belong together.
    const std::string signature = signatureFor(token);
    EXPECT_EQ(runs[0][0], "http://" + m_host.host() + "/redirect/desktop/1.0/user/" + kDisplayName +
                              "/shoppingcart?u=" + kUser + "&p=" + signature + "&s=" + token);
}

}  // namespace
