// The context menus of the import view and the image preview pane.
#include "model/c_album.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/window.h"
#include "ui/import/c_import_view.h"
#include "ui/menus/context_menus.h"
#include "ui/menus/my_menu.h"
#include "ui/preview/c_image_preview_view.h"

using namespace ui;

namespace {

constexpr UINT kRotateLeft = 32792;
constexpr UINT kRotateRight = 32793;
constexpr UINT kHideCaptionsString = 211;
constexpr UINT kShowCaptionsString = 212;

POINT toScreen(HWND hwnd, CPoint point) {
    POINT screen{point.x, point.y};
    ClientToScreen(hwnd, &screen);
    return screen;
}

}  // namespace

void CImportView::OnRButtonDown(UINT, CPoint point) {
    m_nMouseMode = kIdle;  // a right press ends any left-button gesture, as in the grid
    int yInAlbum = 0;
    if (AlbumAtPoint(point.x, point.y, &yInAlbum) != nullptr) {
        // Import tiles turn through their own buttons; the menu only shows where rotating is.
        context_menu::Track(context_menu::kImportSection, toScreen(m_hWnd, point),
                            [](MyMenu& popup) {
                                popup.EnableMenuItem(kRotateLeft, MF_BYCOMMAND | MF_GRAYED);
                                popup.EnableMenuItem(kRotateRight, MF_BYCOMMAND | MF_GRAYED);
                            });
    }
    Default();
}

void CImagePreviewView::OnRButtonDown(UINT, CPoint point) {
    m_nMouseMode = kIdle;
    const bool onPhoto = HitTestPhoto(point, true);
    const bool captionsShown = m_bShowCaptions;
    Invalidate();
    UpdateWindow();
    context_menu::Track(onPhoto ? context_menu::kPhotos : context_menu::kPreview,
                        toScreen(m_hWnd, point), [onPhoto, captionsShown](MyMenu& popup) {
                            if (!onPhoto && captionsShown) {
                                popup.SetItemText(loadResString(kHideCaptionsString),
                                                  loadResString(kShowCaptionsString));
                            }
                        });
}
