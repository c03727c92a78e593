// CViewWnd: the left column of the main content view. It owns the three photo views (image
// 1025, thumbnails 1028, import 1208), shows exactly one of them over its whole client area,
// and keeps the process-wide current view mode and current photo view.
//
// UI thread only; made through the content splitter's dynamic creation (it deletes itself when
// its window goes, and the process-wide values are cleared then).
#pragma once

#include "platform/ui/mfc/c_view.h"

class CPhotosView;

class CViewWnd : public ui::CView {
  public:
    enum ViewMode { kNoMode = -1, kThumbnails = 0, kImage = 1, kImport = 2 };
    static constexpr ui::UINT kImageViewId = 1025;
    static constexpr ui::UINT kThumbnailViewId = 1028;
    static constexpr ui::UINT kImportViewId = 1208;
    static constexpr int kImageThumbnailSize = 53;
    static constexpr int kGridThumbnailSize = 158;

    CViewWnd();
    ~CViewWnd() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The process-wide current view mode (-1 at start and after an unknown mode) and view
    // (null when none).
    static int currentViewMode();
    static CPhotosView* currentView();

    // Shows the view of `mode` (0 thumbnails, 1 image, 2 import) and hides the one before;
    // another value leaves no current view. The same mode again changes nothing.
    void SetViewMode(int mode);

    CPhotosView* imageView() const { return m_pImageView; }
    CPhotosView* thumbnailView() const { return m_pThumbnailView; }
    CPhotosView* importView() const { return m_pImportView; }

    void OnDraw(ui::CDC*) override {}

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnDestroy();

  private:
    CPhotosView* m_pImageView = nullptr;
    CPhotosView* m_pThumbnailView = nullptr;
    CPhotosView* m_pImportView = nullptr;
};
