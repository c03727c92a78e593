// Web addresses of albums and photos: Go to Web Albums hands the signed address of the active
// album and last selected photo to the desktop's opener, Copy Web Address puts it on the
// clipboard without holding up the window; the web host is the test host on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "content_view_web_fixture.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/ui/core/clipboard.h"
#include "ui/content/c_launch_web_task.h"
#include "ui/frame/c_photos_doc.h"
#include "web_test_support.h"

using namespace std::chrono_literals;

namespace {

class ContentViewWebTest : public photos_ui_test::ContentViewWebFixture {
  protected:
    // Runs Go to Web Albums (as the menus and Ctrl+L send it) and answers the address the
    // opener was given.
    std::string openedAddress() { return openedBy(CPhotosDoc::kGoToWebAlbums); }

    // The signed query for the last auto-login text the host handed out.
    std::string signedQuery() { return signedQueryFor(lastToken()); }
    static std::string signedQueryFor(const std::string& token) {
        return "u=" + kUser + "&p=" + signatureFor(token) + "&s=" + token;
    }

    std::string base() { return "https://" + m_host.host() + "/redirect/desktop/1.0/user/"; }

    void setClipboard(const std::u16string& text) {
        ASSERT_TRUE(ui::OpenClipboard(nullptr));
        ui::EmptyClipboard();
        ui::SetClipboardData(ui::CF_UNICODETEXT, text);
        ui::CloseClipboard();
    }

    bool askedToTryAgain() {
        for (const ui::MessageBoxRecord& box : desktop.messageBoxes()) {
            if (box.text == u"Please try again later." && box.caption == u"Warning") {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ContentViewWebTest, GoToWebAlbumsOpensTheSignedAddressOfTheActiveAlbum) {
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    CPhoto* first = storePhoto(u"/vl/3/p1", trip);
    CPhoto* second = storePhoto(u"/vl/3/p2", trip);
    CPhoto* third = storePhoto(u"/vl/3/p3", trip);
    ASSERT_TRUE(first && second && third);
    const std::string tripPath = wideToOsUtf8(trip->getPath().getText());

    struct Case {
        const char* what;
        CAlbum* album;
        std::vector<CPhoto*> selected;
        std::string expected;  // up to the signed query
    };
    const Case cases[] = {
        {"the user's root", albums().getRootAlbum(), {}, kDisplayName + "/photos?"},
        {"the contacts root", albums().getContactsRoot(), {}, kDisplayName + "/photos/myContacts?"},
        {"the group root", albums().getGroupRoot(), {}, kDisplayName + "/photos/groupAlbums?"},
        // The photo part names the last photo selected, not the last in the album.
        {"an album with three photos selected",
         trip,
         {first, third, second},
         kDisplayName + "/photos?album=" + tripPath + "&photo=/vl/3/p2&"},
        {"a contact", node(u"Ann Lee"), {}, "annweb/photos?"},
        {"a contact's album", node(u"Hike"), {}, "annweb/photos?album=/vl/10001/hike&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.album, nullptr);
        select(c.album, c.selected);
        ASSERT_EQ(contentView().GetActiveAlbum(), c.album);
        const std::string opened = openedAddress();
        EXPECT_EQ(opened, base() + c.expected + signedQuery());
    }

    // The plain form shown in the properties pane: no query, no auto-login request.
    const size_t requests = m_host.requests().size();
    int kind = 0;
    std::u16string albumPart, photoPart, user;
    select(trip, {second});
    contentView().GetWebAddressParts(kind, albumPart, photoPart, user);
    EXPECT_EQ(wideToOsUtf8(BuildWebAddress(kind, albumPart, photoPart, false, user)),
              "http://" + m_host.host() + "/redirect/desktop/1.0/user/" + kDisplayName +
                  "/photos?album=" + tripPath + "&photo=/vl/3/p2");
    EXPECT_EQ(m_host.requests().size(), requests);
}

TEST_F(ContentViewWebTest, WithoutAWebHostTheUserIsAskedToTryAgainAndNothingOpens) {
    signIn("");
    select(albums().getRootAlbum(), {});
    desktop.answerMessageBox(ui::test::TextHas(u"Please try again later."), ui::IDOK);
    contentView().GoToWebAlbums();
    ASSERT_TRUE(desktop.pumpUntil([&] { return askedToTryAgain(); }, 30s));
    EXPECT_TRUE(m_stubs.runs("xdg-open").empty());
}

TEST_F(ContentViewWebTest, CopyWebAddressWaitsForTheTokenWithoutHoldingTheWindow) {
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    CPhoto* photo = storePhoto(u"/vl/3/p1", trip);
    ASSERT_NE(photo, nullptr);
    select(trip, {photo});
    setClipboard(u"before");
    // The auto-login text arrives in two halves 2.5 s apart.
    m_host.configure(R"({"autologin": {"body_bytes": 80, "chunk": 40, "pause": 2.5}})");
    frame().SendMessage(ui::WM_COMMAND, CPhotosDoc::kCopyWebAddress, 0);
    // Had the command waited for the request, the address would be there already.
    EXPECT_EQ(ui::GetClipboardText(), std::u16string(u"before"));
    ASSERT_TRUE(desktop.pumpUntil([] { return ui::GetClipboardText() != u"before"; }, 30s));

    std::string token;
    for (int i = 0; i < 80; ++i) {
        token += static_cast<char>('A' + i % 26);
    }
    const std::string expected = base() + kDisplayName +
                                 "/photos?album=" + wideToOsUtf8(trip->getPath().getText()) +
                                 "&photo=/vl/3/p1&" + signedQueryFor(token);
    EXPECT_EQ(wideToOsUtf8(ui::GetClipboardText().value_or(u"")), expected);
    EXPECT_TRUE(m_stubs.runs("xdg-open").empty());
}

TEST_F(ContentViewWebTest, CopyWithoutAWebHostKeepsTheClipboard) {
    signIn("");
    select(albums().getRootAlbum(), {});
    setClipboard(u"before");
    desktop.answerMessageBox(ui::test::TextHas(u"Please try again later."), ui::IDOK);
    contentView().CopyWebAddress();
    ASSERT_TRUE(desktop.pumpUntil([&] { return askedToTryAgain(); }, 30s));
    EXPECT_EQ(ui::GetClipboardText(), std::u16string(u"before"));
}

}  // namespace
