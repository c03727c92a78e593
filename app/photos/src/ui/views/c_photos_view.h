// CPhotosView: what the view container asks of a photo view (thumbnails, single image,
// import). The real views derive from it; until they exist CPlaceholderPhotoView stands in,
// an empty view that only remembers what it was told.
//
// UI thread only. Views are children of the view container, made with new (they delete
// themselves when their window goes).
#pragma once

#include "platform/ui/mfc/c_view.h"
#include "ports/photos_view_sink.h"

class CAlbum;

class CPhotosView : public ui::CView, public PhotosViewSink {
  public:
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The view becomes the current photo view (before it is shown) or stops being it (after it
    // was hidden).
    virtual void ActivateView() {}
    virtual void DeactivateView() {}
    // The album the view shows from now on.
    virtual void SetShownAlbum(CAlbum* album) { m_pShownAlbum = album; }
    CAlbum* GetShownAlbum() const { return m_pShownAlbum; }
    virtual void SetThumbnailSize(int size) { m_nThumbnailSize = size; }
    int GetThumbnailSize() const { return m_nThumbnailSize; }

    // PhotosViewSink
    void OnAlbumNodeChanged(CAlbum*, bool) override {}
    void OnAlbumNodeRemoved(CAlbum*) override {}
    void RefreshLayout() override {}
    void OnTileLeaving(CPhoto*) override {}
    void Repaint() override;

    void OnDraw(ui::CDC*) override {}

  protected:
    CPhotosView() = default;
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);

  private:
    CAlbum* m_pShownAlbum = nullptr;
    int m_nThumbnailSize = 0;
};

// Stands in for a photo view whose part of the window is not built yet: a white window.
class CPlaceholderPhotoView : public CPhotosView {
  public:
    CPlaceholderPhotoView() = default;
    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    void ActivateView() override { ++m_nActivations; }
    void DeactivateView() override { ++m_nDeactivations; }
    int activations() const { return m_nActivations; }
    int deactivations() const { return m_nDeactivations; }

  private:
    int m_nActivations = 0;
    int m_nDeactivations = 0;
};
