// The preview's caption box: its line layout, the invitation, who may edit, the edit that opens
// over it and what it stores.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main_frame_test_support.h"
#include "platform/ui/base/keys.h"
#include "test_preview_fixture.h"
#include "ui/preview/preview_caption_layout.h"

using namespace ui;
using namespace preview_test;

namespace {

// Every character 7 pixels wide and 13 high, as a fixed-pitch font would measure.
void fixedPitch(const std::u16string& text, int* width, int* height) {
    *width = static_cast<int>(text.size()) * 7;
    *height = 13;
}

std::vector<std::u16string> texts(const std::vector<PreviewCaptionLine>& lines) {
    std::vector<std::u16string> out;
    for (const PreviewCaptionLine& line : lines) {
        out.push_back(line.text);
    }
    return out;
}

TEST(PreviewCaptionLayout, LinesBreakAtSpacesInsideWordsAndAlwaysEnd) {
    struct Case {
        std::u16string text;
        int width;
        std::vector<std::u16string> lines;
    };
    const std::vector<Case> cases = {
        {u"hello world", 200, {u"hello world"}},
        // Breaks go to the last space of the estimate; the next line starts with it.
        {u"aaaa bbbb cccc", 50, {u"aaaa", u" bbbb", u" cccc"}},
        // A word wider than the box breaks inside.
        {u"abcdefghijklmnopqrst", 50, {u"abcdefg", u"hijklmn", u"opqrst"}},
        // CR LF and a bare LF end paragraphs; an empty paragraph is an empty line.
        {u"one\r\n\r\ntwo\nthree", 200, {u"one", u"", u"two", u"three"}},
        // A box narrower than one character: one character a line, and the layout ends.
        {u"a\r\n\r\nbc", 1, {u"a", u"", u"b", u"c"}},
        {u"WWW", 0, {u"W", u"W", u"W"}},
    };
    for (const Case& c : cases) {
        const auto lines = layoutCaptionText(c.text, c.width, fixedPitch);
        EXPECT_EQ(texts(lines), c.lines) << "width " << c.width;
        for (const PreviewCaptionLine& line : lines) {
            EXPECT_EQ(line.lineHeight, 13);
        }
    }
    // Lines are centred in the box.
    const auto centred = layoutCaptionText(u"abc", 100, fixedPitch);
    ASSERT_EQ(centred.size(), 1u);
    EXPECT_EQ(centred[0].xOffset, (100 - 21) / 2);
}

TEST(PreviewCaptionLayout, APieceStillTooWideMovesItsBreakBack) {
    // Wide capitals make the paragraph's average a poor estimate for the first line.
    const CaptionMeasure measure = [](const std::u16string& text, int* width, int* height) {
        *width = 0;
        for (char16_t c : text) {
            *width += c == u'M' ? 20 : 5;
        }
        *height = 10;
    };
    // 10 M and 30 x: 350 pixels, 8.75 a character; 100 pixels give an estimate of 11.
    const std::u16string text = std::u16string(10, u'M') + std::u16string(30, u'x');
    const auto lines = layoutCaptionText(text, 100, measure);
    ASSERT_FALSE(lines.empty());
    // The first 11 characters are 205 pixels: the break moves back by 105 / (205 / 11) = 5.
    EXPECT_EQ(lines[0].text, std::u16string(6, u'M'));
    std::u16string joined;
    for (const auto& line : lines) {
        joined += line.text;
    }
    EXPECT_EQ(joined, text);
}

class PreviewCaptionTest : public PreviewFixture {
  protected:
    std::map<std::string, std::string> stored(const char16_t* path) {
        return main_frame_test::storedFields(store().session, VlPath(path));
    }
    // The image view's pane, 1000 x 700, showing the selection.
    CImagePreviewView& imageViewPane() {
        contentView().viewWnd()->SetViewMode(CViewWnd::kImage);
        desktop.pumpUntilIdle();
        auto* view = dynamic_cast<CImageView*>(CViewWnd::currentView());
        EXPECT_NE(view, nullptr);
        CImagePreviewView* pane = view->activePreview();
        EXPECT_NE(pane, nullptr);
        pane->OnPhotoChanged();
        view->UpdatePagingButtons();
        return *pane;
    }
    POINT screenPoint(CWnd& wnd, CPoint client) {
        POINT p{client.x, client.y};
        wnd.ClientToScreen(&p);
        return p;
    }
    CRect captionBox(CImagePreviewView& pane) {
        CRect client;
        pane.GetClientRect(&client);
        CRect box;
        pane.GetCaptionRect(box, client, false);
        return box;
    }
};

TEST_F(PreviewCaptionTest, AnEmptyCaptionOfTheUsersPhotoInvitesOneAndAnothersGroupPhotoShowsNone) {
    showOnePhoto(600, 400);
    ProbePane& pane = standalonePane();
    ASSERT_TRUE(pane.IsCaptionShown());
    EXPECT_EQ(texts(pane.GetCaptionLines()), std::vector<std::u16string>{u"Type a caption here!"});
    EXPECT_TRUE(pane.HitTestCaptionBox(captionBox(pane).CenterPoint()));

    // Someone else's group album: no box, and nothing to enter.
    CAlbum* club = album();
    CPhoto* photo = tile(0);
    club->getStoredAlbum()->setPath(VlPath(u"/vl/10001/club"));
    club->getStoredAlbum()->setGroupAlbum(true, true, store().session);
    ASSERT_FALSE(photo->canModify());
    pane.OnPhotoChanged();
    EXPECT_FALSE(pane.IsCaptionShown());
    EXPECT_EQ(pane.GetPhotoBudget(), kPaneHeight - 115);
    const CPoint where = captionBox(pane).CenterPoint();
    EXPECT_FALSE(pane.HitTestCaptionBox(where));
    desktop.moveTo(screenPoint(pane, where));
    desktop.click(screenPoint(pane, where));
    EXPECT_FALSE(pane.IsCaptionEditing());
}

TEST_F(PreviewCaptionTest, TheEditOpensOnAClickAndStoresTheTrimmedTextOnce) {
    showOnePhoto(4000, 3000);
    CImagePreviewView& pane = imageViewPane();
    ASSERT_TRUE(pane.IsCaptionShown());
    const CPoint where = captionBox(pane).CenterPoint();
    desktop.moveTo(screenPoint(pane, where));
    ASSERT_TRUE(pane.IsCaptionHot());
    desktop.click(screenPoint(pane, where));
    ASSERT_TRUE(pane.IsCaptionEditing());
    EXPECT_EQ(pane.PagingButtons()[0].m_state, CVirtualButton::kDisabled);
    EXPECT_EQ(pane.PagingButtons()[1].m_state, CVirtualButton::kDisabled);

    const std::string countBefore = main_frame_test::payloadOf(stored(u"/vl/3/p1"), "rsch");
    desktop.type(u"  hi  ");
    // A click on the photo ends the editing and stores.
    const CRect photo = pane.GetPhotoRect();
    desktop.click(screenPoint(pane, photo.CenterPoint()));
    EXPECT_FALSE(pane.IsCaptionEditing());
    // The record's text, as the record oracle prints it: hex of "hi", no blanks.
    ASSERT_TRUE(desktop.pumpUntil(
        [&] { return main_frame_test::payloadOf(stored(u"/vl/3/p1"), "Caption") == "6869"; },
        std::chrono::seconds(10)))
        << main_frame_test::payloadOf(stored(u"/vl/3/p1"), "Caption");
    const auto fields = stored(u"/vl/3/p1");
    const std::string countAfter = main_frame_test::payloadOf(fields, "rsch");
    EXPECT_NE(countAfter, countBefore);

    // The same text again saves nothing.
    desktop.moveTo(screenPoint(pane, where));
    desktop.click(screenPoint(pane, captionBox(pane).CenterPoint()));
    ASSERT_TRUE(pane.IsCaptionEditing());
    EXPECT_EQ(pane.GetCaptionEdit().GetWindowText(), u"hi");
    desktop.click(screenPoint(pane, pane.GetPhotoRect().CenterPoint()));
    desktop.pumpUntilIdle();
    EXPECT_EQ(main_frame_test::payloadOf(stored(u"/vl/3/p1"), "rsch"), countAfter);
}

TEST_F(PreviewCaptionTest, BareLineFeedsBreakLinesAndATallCaptionIsCut) {
    std::u16string lines;
    for (int i = 0; i < 30; ++i) {
        lines += u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"\n";
    }
    showOnePhoto(600, 400, u"first\nsecond");
    ProbePane& pane = standalonePane();
    EXPECT_EQ(pane.GetCaptionEdit().GetWindowText(), u"first\r\nsecond");
    EXPECT_EQ(texts(pane.GetCaptionLines()), (std::vector<std::u16string>{u"first", u"second"}));

    tile(0)->setCaption(lines);
    pane.OnPhotoChanged();
    EXPECT_EQ(pane.GetCaptionLines().size(), 30u);
    EXPECT_EQ(pane.GetCaptionHeight(false), kPaneHeight / 4);
    EXPECT_EQ(pane.GetPhotoBudget(), kPaneHeight - 115 - kPaneHeight / 4 - 8);
}

}  // namespace

namespace {

TEST_F(PreviewCaptionTest, ThePagingButtonsStepTheImageViewAndADisabledOneDoesNothing) {
    placeAlbum(kAlbum, u"Trip");
    placePhoto(u"/vl/3/p1", kAlbum, 1, 600, 400);
    placePhoto(u"/vl/3/p2", kAlbum, 2, 600, 400);
    select(0);
    CImagePreviewView& pane = imageViewPane();
    auto& buttons = pane.PagingButtons();
    EXPECT_EQ(buttons[0].m_state, CVirtualButton::kDisabled);
    desktop.click(screenPoint(pane, buttons[0].m_rect.CenterPoint()));
    EXPECT_EQ(albums().getSelectedPhoto(0), tile(0));
    desktop.click(screenPoint(pane, buttons[1].m_rect.CenterPoint()));
    EXPECT_EQ(albums().getSelectedPhoto(0), tile(1));
    EXPECT_EQ(buttons[1].m_state, CVirtualButton::kDisabled);
    desktop.advance(std::chrono::seconds(1));
    desktop.click(screenPoint(pane, buttons[0].m_rect.CenterPoint()));
    EXPECT_EQ(albums().getSelectedPhoto(0), tile(0));
}

}  // namespace
