// The preview pane's fit, zoom, pan and mini-pan geometry against the pane oracle, and the main
// zoom slider it drives from inside the image view.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_preview_fixture.h"
#include "ui/content/c_velmorant_dlg.h"

using namespace ui;
using namespace preview_test;

namespace {

// One run of the pane, with the steps applied in a fixed order: size, captions, photo, zoom, pans,
// mini-pan click, resize. A percent of 100 means that SetZoom is not called. The loop looks at the
// first number of `click` and `resize` to see whether there is one, so that number must not be 0
// in a real step.
struct FitCase {
    int photo;  // index in the album of sized photos
    int W;
    int H;
    bool captions;
    int percent;
    std::vector<std::pair<int, int>> pans;
    std::pair<int, int> click;   // (0, 0): none
    std::pair<int, int> resize;  // (0, 0): none
};

// The photos of the album, in order.
const std::vector<std::pair<int, int>> kSizes = {
    {600, 400}, {4000, 3000}, {3000, 4000}, {0, 0}, {50, 12000}};

class PreviewFitTest : public PreviewFixture {
  protected:
    void placeSizedAlbum() {
        placeAlbum(kAlbum, u"Trip");
        for (size_t i = 0; i < kSizes.size(); ++i) {
            // Paths run from pa to pe and positions from 1 to 5, which keeps the album in the
            // order of kSizes. A case can then use one index for both the tile and its size.
            placePhoto(u"/vl/3/p" + std::u16string(1, static_cast<char16_t>(u'a' + i)), kAlbum,
                       static_cast<uint32_t>(i + 1), kSizes[i].first, kSizes[i].second);
        }
        ASSERT_EQ(album()->getPhotoCount(), static_cast<int>(kSizes.size()));
    }
    // Gives the host and the pane inside it the same size, the host first so that the pane is not
    // cut off while it grows.
    void resize(ProbePane& pane, int w, int h) {
        m_host.MoveWindow(0, 0, w, h, TRUE);
        pane.MoveWindow(0, 0, w, h, TRUE);
        desktop.pumpUntilIdle();
    }
};

// Works in two passes: the pane is driven through the cases while the same inputs are written as
// JSON, then a single oracle run answers for the whole list and the fields are compared case by
// case.
TEST_F(PreviewFitTest, FitZoomPanAndMiniPanAgreeWithTheOracle) {
    placeSizedAlbum();
    select(0);
    ProbePane& pane = standalonePane();
    const std::vector<FitCase> cases = {
        {0, 1000, 700, false, 100, {}, {0, 0}, {0, 0}},                // never enlarged: 100 %
        {1, 1000, 700, false, 100, {}, {0, 0}, {0, 0}},                // 17 %
        {1, 1000, 700, true, 110, {}, {0, 0}, {0, 0}},                 // sliding towards the centre
        {2, 1000, 700, true, 250, {{-40, 25}}, {0, 0}, {0, 0}},        // portrait, panned
        {1, 1000, 700, false, 300, {{10000, 10000}}, {0, 0}, {0, 0}},  // pan stops at the centre
        {1, 1000, 700, false, 300, {{-10000, -10000}}, {0, 0}, {0, 0}},
        {1, 1000, 700, false, 300, {}, {900, 640}, {0, 0}},         // mini-pan click centres there
        {1, 1000, 700, false, 200, {{30, 0}}, {0, 0}, {800, 600}},  // resize keeps the scale
        {1, 1000, 700, false, 100, {}, {0, 0}, {800, 600}},         // resize at 1.0 re-fits
        {0, 1000, 700, true, 150, {}, {0, 0}, {0, 0}},              // larger, not clipped
        {0, 500, 300, true, 300, {{5, 5}}, {0, 0}, {0, 0}},         // small pane, caption box
        {3, 1000, 700, false, 100, {}, {0, 0}, {0, 0}},             // no stored size: fit 1.0
        {4, 1000, 700, false, 400, {}, {0, 0}, {0, 0}},             // thinner than 1 : 100
    };
    std::ostringstream json;
    std::vector<std::map<std::string, std::string>> ours;
    json << "[";
    for (size_t i = 0; i < cases.size(); ++i) {
        const FitCase& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        resize(pane, c.W, c.H);
        // Captions can be toggled but not set, and the pane is shared by the cases, so the current
        // state is checked first.
        if (pane.GetShowCaptions() != c.captions) {
            pane.ToggleCaptions();
        }
        select(c.photo);
        // Resets what the previous case left behind. Cases at 100 percent depend on it, since they
        // do not set a zoom themselves.
        pane.OnPhotoChanged();
        if (c.percent != 100) {
            pane.SetZoom(c.percent);
        }
        for (const auto& [dx, dy] : c.pans) {
            pane.PanBy(dx, dy);
        }
        // Drawn before the click and again after the last step, so that both the click and the
        // fields read afterwards meet a pane laid out for its current state.
        pane.DrawPreview(nullptr);
        if (c.click.first != 0) {
            pane.CenterOnMiniPanPoint(c.click.first, c.click.second);
        }
        if (c.resize.first != 0) {
            resize(pane, c.resize.first, c.resize.second);
        }
        pane.DrawPreview(nullptr);
        ours.push_back(paneFields(pane));
        // The caption's height is measured from the pane and handed to the oracle, which then
        // checks the geometry built on that height and not the height itself.
        const std::string caption = c.captions && pane.IsCaptionShown()
                                        ? std::to_string(pane.GetCaptionHeight(false))
                                        : "null";
        json << (i ? ",\n" : "") << "{\"W\": " << c.W << ", \"H\": " << c.H
             << ", \"w\": " << kSizes[c.photo].first << ", \"h\": " << kSizes[c.photo].second
             << ", \"caption\": " << caption << ", \"percent\": " << c.percent << ", \"pan\": [";
        for (size_t p = 0; p < c.pans.size(); ++p) {
            json << (p ? ", " : "") << "[" << c.pans[p].first << ", " << c.pans[p].second << "]";
        }
        json << "]";
        if (c.click.first != 0) {
            json << ", \"click\": [" << c.click.first << ", " << c.click.second << "]";
        }
        if (c.resize.first != 0) {
            json << ", \"resize\": [" << c.resize.first << ", " << c.resize.second << "]";
        }
        json << "}";
    }
    json << "]";
    const std::vector<std::string> oracle = runGeometryOracle(json.str());
    ASSERT_EQ(oracle.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto expected = fieldsOf(oracle[i]);
        // The pane's fields decide what is compared: one the oracle lacks makes at() throw, while
        // extra fields in the oracle's answer are passed over.
        for (const auto& [key, value] : ours[i]) {
            EXPECT_EQ(value, expected.at(key)) << "case " << i << " field " << key << "\n"
                                               << oracle[i];
        }
    }
    // The two figures the user sees most.
    EXPECT_EQ(fieldsOf(oracle[0])["label"], "100%");
    EXPECT_EQ(fieldsOf(oracle[1])["label"], "17%");
}

TEST_F(PreviewFitTest, AtZoomOnePointOneThePhotoSitsHalfwayBetweenBothCentres) {
    showOnePhoto(4000, 3000);
    ProbePane& pane = standalonePane();
    ASSERT_TRUE(pane.IsCaptionShown());  // the user's photo shows the invitation
    pane.SetZoom(110);
    pane.DrawPreview(nullptr);
    const int budget = pane.GetPhotoBudget();
    // The image area starts at y = 91. The fitted centre is the middle of the photo's budget, the
    // area centre the middle of everything below 91: in a pane 700 high that is 91 + 609 / 2 =
    // 395.5. The tolerance of one pixel allows for whole-pixel edges.
    const double fittedCentre = 91 + budget / 2.0;
    const double areaCentre = 91 + (kPaneHeight - 91) / 2.0;
    const CRect& r = pane.GetPhotoRect();
    EXPECT_NEAR((r.top + r.bottom) / 2.0, (fittedCentre + areaCentre) / 2.0, 1.0);
    // Turning captions off gives the photo the whole image area.
    pane.OnPhotoChanged();
    const double withCaption = pane.GetFitScale();
    pane.ToggleCaptions();
    // In a pane 700 high this leaves 585 pixels. An area of 1000 x 585 is wider in shape than a 4
    // : 3 photo, so the height limits the fit and the extra height enlarges it.
    EXPECT_EQ(pane.GetPhotoBudget(), kPaneHeight - 115);
    EXPECT_GT(pane.GetFitScale(), withCaption);
}

TEST_F(PreviewFitTest, APaneWithoutExtentGetsAPositiveFit) {
    showOnePhoto(4000, 3000);
    ProbePane& pane = standalonePane(0, 0);
    pane.UpdateZoomSlider();
    EXPECT_GT(pane.GetFitScale(), 0.0);
    // A slider range is worked out by dividing by the fit, so a fit of 0, or one close enough to
    // it, would turn the quotient into infinity.
    EXPECT_TRUE(std::isfinite(401.0 / pane.GetFitScale()));
}

TEST_F(PreviewFitTest, TheImageViewsPaneDrivesTheZoomSlider) {
    placeSizedAlbum();
    select(0);
    contentView().viewWnd()->SetViewMode(CViewWnd::kImage);
    desktop.pumpUntilIdle();
    auto* view = dynamic_cast<CImageView*>(CViewWnd::currentView());
    ASSERT_NE(view, nullptr);
    CImagePreviewView* pane = view->activePreview();
    ASSERT_NE(pane, nullptr);
    CBitmapSlider& slider = contentView().zoomSlider();
    pane->MoveWindow(0, 0, kPaneWidth, kPaneHeight, TRUE);
    desktop.pumpUntilIdle();
    pane->OnPhotoChanged();
    // 600 x 400 fits without scaling in the 1000 x 700 pane.
    EXPECT_EQ(pane->GetFitScale(), 1.0);
    // The slider counts in percent relative to the fit, so at a fit of 1.0 the range is 100 to 401
    // and the fitted photo sits at its lower end.
    EXPECT_EQ(slider.m_nMin, 100);
    EXPECT_EQ(slider.m_nMax, 401);
    EXPECT_EQ(slider.GetPos(), 100);

    select(1);
    pane->OnPhotoChanged();
    // Zoomed before the window shrinks, because a pane still at the fit would just fit again. Here
    // the slider has to follow a fit that changes while the scale is kept.
    pane->SetZoom(200);
    CRect client;
    pane->GetClientRect(&client);
    pane->MoveWindow(0, 0, client.Width() - 100, client.Height() - 50, TRUE);
    desktop.pumpUntilIdle();
    std::ostringstream json;
    json << "[{\"W\": " << client.Width() << ", \"H\": " << client.Height()
         << ", \"w\": 4000, \"h\": 3000, \"caption\": "
         << (pane->IsCaptionShown() ? std::to_string(pane->GetCaptionHeight(false)) : "null")
         << ", \"percent\": 200, \"resize\": [" << client.Width() - 100 << ", "
         << client.Height() - 50 << "]}]";
    const auto oracle = runGeometryOracle(json.str());
    ASSERT_EQ(oracle.size(), 1u);
    auto expected = fieldsOf(oracle[0]);
    // The oracle gives the slider as three numbers in one text. The minimum is read to get to the
    // other two, which are the ones compared.
    std::istringstream range(expected["slider"]);
    int min = 0;
    int max = 0;
    int pos = 0;
    range >> min >> max >> pos;
    EXPECT_EQ(slider.m_nMax, max) << oracle[0];
    EXPECT_EQ(slider.GetPos(), pos) << oracle[0];
    EXPECT_EQ(fixed6(pane->Zoom()), expected["zoom"]);
}

}  // namespace

namespace {

TEST_F(PreviewFitTest, ScreenRectanglesMapToUnitsOfTheShownPhoto) {
    showOnePhoto(600, 400);
    ProbePane& pane = standalonePane();
    pane.ToggleCaptions();
    pane.DrawPreview(nullptr);
    // Fixes the rectangle the cases below are worked out from. At 1 : 1 the photo starts at (1000
    // - 600) / 2 = 200 across and at 91 + (585 - 400) / 2 = 183.5 down, cut to 183.
    ASSERT_EQ(rectText(pane.GetPhotoRect()), "200 183 800 583");
    struct Case {
        CRect in;
        int scale;
        CRect out;
    };
    // For the last case, x = 201 is one pixel of 600 into the photo, and 1000000 / 600 = 1666.7 is
    // cut to 1666; y = 184 is one of 400, giving 2500. A rectangle wholly above and to the left of
    // the photo collapses to its corner, 0 0 0 0.
    const std::vector<Case> cases = {
        // Reversed corners are normalised, then clamped to the photo.
        {CRect(900, 700, 500, 383), 10000, CRect(5000, 5000, 10000, 10000)},
        {CRect(200, 183, 800, 583), 1000000, CRect(0, 0, 1000000, 1000000)},
        {CRect(0, 0, 50, 50), 10000, CRect(0, 0, 0, 0)},
        {CRect(201, 184, 203, 185), 1000000, CRect(1666, 2500, 5000, 5000)},
    };
    for (const Case& c : cases) {
        CRect out;
        pane.ScreenRectToPhoto(out, c.in, c.scale);
        EXPECT_EQ(rectText(out), rectText(c.out)) << rectText(c.in);
    }
}

}  // namespace
