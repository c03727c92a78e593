// CFullScreenWnd: the full-screen slideshow. A borderless pop-up over the whole screen shows one
// photo at a time on black, fitted and centred, optionally with its caption, and a translucent
// control bar (CSlideshowBar) that fades out with the pointer after 3 seconds without mouse
// activity. Photos advance after the delay (1..60 seconds), never before the next one's bitmap
// is ready (or failed).
//
// Two ways to play: two or more selected photos (mode 0) play in selection order from a
// temporary album the show owns; otherwise (mode 2) an album and its sub-albums play in
// depth-first order, from the one selected photo or from the first photo of the tree.
//
// Made with new by CVelmorantDlg::StartSlideshow, which keeps the pointer until PostNcDestroy
// clears it; the object deletes itself when its window goes. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/c_wnd.h"
#include "ui/slideshow/c_slideshow_bar.h"

class CAlbum;
class CAlbumSet;
class CPhoto;

class CFullScreenWnd : public ui::CWnd {
  public:
    static constexpr ui::UINT_PTR kAdvanceTimer = 5001;
    static constexpr ui::UINT_PTR kFadeTimer = 5002;
    static constexpr ui::UINT_PTR kIdleTimer = 5003;
    static constexpr int kIdleTickMs = 100;
    static constexpr int kIdleMs = 3000;
    static constexpr int kFadeStep = 10;
    // The traversal modes.
    static constexpr int kModeSelection = 0;
    static constexpr int kModeTree = 2;

    CFullScreenWnd();
    ~CFullScreenWnd() override;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void SetLoop(bool loop) { m_bLoop = loop; }
    // Seconds per photo; outside 1..60 it is brought into that range.
    void SetDelay(int seconds);
    void SetAlbumSet(CAlbumSet* set) { m_pAlbumSet = set; }

    // Creates the full-screen pop-up (no parent, empty title, black background). False when
    // there is nothing to play; the object has then deleted itself.
    bool CreateShow();

    // The next paint redraws the photo.
    void Invalidate();
    // Ends the show: timers stopped and WM_CLOSE posted. Later calls do nothing.
    void CloseSlideshow();

    // ---- State the tests read ----
    CPhoto* currentPhoto() const { return m_pCurrentPhoto; }
    CAlbum* currentAlbum() const { return m_pCurrentAlbum; }
    int mode() const { return m_nMode; }
    int delay() const { return m_nDelay; }
    bool isPaused() const { return m_bPaused; }
    bool isClosing() const { return m_bClosing; }
    bool showCaptions() const { return m_bShowCaptions; }
    int barAlpha() const { return m_nBarAlpha; }
    bool pointerShown() const { return m_bPointerShown; }
    CSlideshowBar& bar() { return m_bar; }
    // The photos of the temporary album (mode 0), in playing order.
    const std::vector<CPhoto*>& temporaryPhotos() const { return m_tempPhotos; }

  protected:
    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;
    void PostNcDestroy() override;

    int OnCreate(ui::CREATESTRUCT* cs);
    void OnPaint();
    void OnSetFocus(ui::CWnd* previous);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnKeyUp(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnTimer(ui::UINT_PTR id);
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnSwallowedButton(ui::UINT, ui::CPoint) {}

  private:
    // The six members that say where the show stands; saved around the look-ahead.
    struct Position {
        CPhoto* currentPhoto;
        CAlbum* currentAlbum;
        CPhoto* albumStartPhoto;
        CAlbum* rootAlbum;
        CPhoto* startPhoto;
        CAlbum* startAlbum;
    };
    Position savePosition() const;
    void restorePosition(const Position& p);

    // Start, step 2: which photos play. False when there is nothing to play.
    bool ChoosePhotos();
    void MakeTemporaryAlbum();
    void DeleteTemporaryAlbum();

    // Painting.
    void PaintPhoto(ui::CDC* dc);
    void DrawCaption(ui::CDC* dc, const std::u16string& caption);
    void LookAhead();
    // The photo's size fitted into the screen (small photos enlarged).
    ui::CSize FittedSize(const CPhoto& photo) const;
    // The hi-res cache's state after the last retrieve counts as ready: loaded, or failed.
    static bool CacheReady();

    // Navigation; each changes only the six members and answers whether there is a photo to
    // go to.
    bool StepNext();
    bool StepPrev();
    // The mode-2 move to the next (previous) album with photos in depth-first order.
    bool MoveToNextAlbum(bool causedByLeaving);
    bool MoveToPrevAlbum();
    // Whether the show's photo is still shown: tracked (mode 0) or in the album (mode 2).
    bool IsShownPhotoAlive() const;
    void FixAlbumStartPhoto();
    void StepForward();
    void StepBack();
    // Shows the photo `step` (StepNext or StepPrev) moves to, or ends the show when there is
    // none.
    void ShowStep(bool (CFullScreenWnd::*step)());
    void UpdateRotateButtons();
    void Rotate(int step);

    void WakeControls();
    void RestartAdvanceTimer();
    void TogglePause();
    void ChangeDelay(int step);
    void OnBarClick(int index);
    void SetPointerShown(bool shown);
    void RepaintControls();

    CSlideshowBar m_bar;
    ui::CFont m_controlsFont;
    ui::CFont m_captionFont;
    ui::CDC m_frameDC;
    ui::CBitmap m_frameBitmap;
    ui::CBitmap* m_oldFrameBitmap = nullptr;
    bool m_bFullRepaint = true;
    bool m_bPaused = false;
    bool m_bLoop = false;
    bool m_bShowCaptions = true;
    bool m_bPointerShown = true;
    bool m_bClosing = false;
    int m_nDelay = 3;
    int m_nMode = kModeTree;
    // The monitor the show covers (the one holding most of the main window), screen
    // coordinates; the "screen" of the drawing is that monitor.
    ui::RECT m_monitor{};
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    CAlbumSet* m_pAlbumSet = nullptr;
    CPhoto* m_pCurrentPhoto = nullptr;
    CAlbum* m_pCurrentAlbum = nullptr;
    CPhoto* m_pAlbumStartPhoto = nullptr;
    CAlbum* m_pRootAlbum = nullptr;
    CPhoto* m_pStartPhoto = nullptr;
    CAlbum* m_pStartAlbum = nullptr;
    int m_nBarAlpha = CSlideshowBar::kShownAlpha;
    int m_nIdleCountdown = kIdleMs;
    int m_nKeyRepeat = 0;
    bool m_bNextReady = false;
    bool m_bDelayElapsed = false;
    bool m_bCurrentReady = false;
    // Set by a paint whose look-ahead found the next photo ready after the delay ran out.
    bool m_bAdvanceNow = false;
    ui::CPoint m_lastMouse{0, 0};
    // Mode 0: the temporary album and its photos, owned by the show.
    std::unique_ptr<CAlbum> m_tempAlbum;
    std::vector<CPhoto*> m_tempPhotos;
    // The album each temporary photo was selected in; its rights decide the rotate buttons.
    std::vector<CAlbum*> m_tempSources;
};
