// The main frame's messages that end in something the user sees: the notice after uploads,
// the taskbar notifiers' clicks, and the print-order road (products, the add-to-cart dialog,
// the confirmation and the cart page).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/file/vl_file_info.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/dialog/message_box.h"
#include "status/vl_photos_status_manager.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/dialogs/c_cart_dialogs.h"
#include "ui/frame/c_main_frame.h"
#include "ui/import/c_import_properties_view.h"
#include "ui/notices/c_notice_dialog.h"
#include "ui/tray/c_taskbar_notifier.h"
#include "web/c_cart_task.h"
#include "web/web_links.h"

using namespace ui;

namespace {

constexpr UINT kPostImportDialog = 709;

// Notifier indexes.
constexpr int kShareRequestNotifier = 0;
constexpr int kSharedPhotosNotifier = 1;
constexpr int kNewCommentsNotifier = 2;
constexpr int kSharedGroupPhotosNotifier = 3;

constexpr UINT kErrorCaption = 270;
constexpr UINT kOnePhotoSyncingString = 2189;
constexpr UINT kPhotosSyncingString = 2190;
constexpr UINT kConnectionErrorCaption = 2191;
constexpr UINT kOfflineString = 2192;

// The file variants a print can be made from, the preferred first.
constexpr const char16_t* kPrintVariants[] = {u"jpg1600x1200", u"orig"};

// A photo can be printed once one of its printable variants is stored on the server.
bool printableOnServer(const CPhoto* photo) {
    const VlPhoto* stored = photo != nullptr ? photo->getStoredPhoto() : nullptr;
    if (stored == nullptr) {
        return false;
    }
    for (const char16_t* key : kPrintVariants) {
        const VlFileInfo* info = stored->getFileInfo(key);
        if (info != nullptr && info->isPresentOnServer()) {
            return true;
        }
    }
    return false;
}

// The web services answer to the frame's window by handle: a frame that is gone by then is
// never reached, and the payload goes with the message.
WebPost postTo(HWND frame) {
    return
        [frame](UINT message, WPARAM wParam, LPARAM lParam, std::unique_ptr<MsgPayload> payload) {
            ui::PostMessage(frame, message, wParam, lParam, std::move(payload));
        };
}

// Hands a cart task of `mode`, answering to `frame`, to the mirror's general group once `fill`
// (when given) has completed its order; nothing happens without the mirror's group.
void queueCartTask(int mode, HWND frame, const std::function<void(CCartTask&)>& fill = {}) {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || mirror->generalGroup() == nullptr) {
        return;
    }
    auto* task = new CCartTask(mode, postTo(frame), &mirror->pool());
    if (fill) {
        fill(*task);
    }
    mirror->generalGroup()->addTask(task);
}

// The name the cart's address files a photo under: the user's own display name for the user's
// albums, the owner's for another user's.
std::u16string ownerNameOf(CAlbum* album, const std::u16string& ownName) {
    if (album == nullptr || album->isMine()) {
        return ownName;
    }
    VlContact* owner = album->getOwnerContact();
    return owner != nullptr ? owner->getVlDisplay() : ownName;
}

}  // namespace

// ---- Uploads and notifiers ----------------------------------------------------------------------

LRESULT CMainFrame::OnUploadsFinished(WPARAM, LPARAM) {
    CVelmorantDlg* view = mainView();
    if (view == nullptr || IsStatusBusy() || IsHiddenOrIconic() || !IsWindowVisible() ||
        view->slideshowWnd() != nullptr) {
        return 0;
    }
    // Not after an import that queued device items: the flag stays until the next import
    // started without any.
    if (CImportPropertiesView* imports = CImportPropertiesView::instance();
        imports != nullptr && imports->deviceImportQueued()) {
        return 0;
    }
    // It says the photos are backed up online: not while originals are known that cannot be
    // (the message naming them tells what is not).
    if (VlPhotosStatusManager::instance().getOriginalsNotBackedUp() > 0) {
        return 0;
    }
    view->ShowEducationalDialog(kPostImportDialog);
    return 0;
}

int CMainFrame::notifierIndex(LPARAM notifier) const {
    for (std::size_t i = 0; i < m_notifiers.size(); ++i) {
        if (m_notifiers[i] != nullptr &&
            reinterpret_cast<LPARAM>(m_notifiers[i].get()) == notifier) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

LRESULT CMainFrame::OnNotifierClicked(WPARAM, LPARAM lParam) {
    const int index = notifierIndex(lParam);
    if (index < 0) {
        return 0;
    }
    // What the notice points at is shown in the window, so the window comes back first.
    RestoreFromTray();
    CVelmorantDlg* view = mainView();
    if (view == nullptr) {
        return 0;
    }
    switch (index) {
        case kShareRequestNotifier:
            view->PostMessage(WM_COMMAND, CVelmorantDlg::kShareRequestsId, 0);
            break;
        case kSharedPhotosNotifier:
        case kSharedGroupPhotosNotifier:
            view->OnSharedNoticeClicked();
            break;
        case kNewCommentsNotifier:
            view->GoToNextNewComment(true);
            break;
        default:
            break;
    }
    return 0;
}

LRESULT CMainFrame::OnNotifierClosed(WPARAM, LPARAM lParam) {
    const int index = notifierIndex(lParam);
    if (index != kSharedPhotosNotifier && index != kSharedGroupPhotosNotifier) {
        return 0;
    }
    if (CVelmorantDlg* view = mainView()) {
        view->ForgetSharedNotice();
    }
    return 0;
}

// ---- Print orders -------------------------------------------------------------------------------

void CMainFrame::RequestCartProducts() {
    queueCartTask(CCartTask::kGetProducts, m_hWnd);
}

void CMainFrame::OpenShoppingCart() {
    queueCartTask(CCartTask::kGoToCart, m_hWnd);
}

LRESULT CMainFrame::OnCartProducts(WPARAM wParam, LPARAM) {
    // Taken at once: the text is owned here and freed on every way out.
    const std::unique_ptr<ValuePayload<std::u16string>> products =
        TakeMessagePayload<ValuePayload<std::u16string>>();
    CVelmorantDlg* view = mainView();
    if (view == nullptr) {
        return 0;
    }
    CAlbumSet& albums = view->albumSet();
    const int count = albums.getSelectionCount();
    m_cartPhotoCount = count;
    // The selection may have emptied while the products were on their way: an empty order
    // would only confirm "0 photos" added.
    if (count <= 0) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (!printableOnServer(albums.getSelectedPhoto(i))) {
            MessageBox(
                loadResWString(count == 1 ? kOnePhotoSyncingString : kPhotosSyncingString).c_str(),
                loadResWString(kErrorCaption).c_str(), MB_OK | MB_ICONERROR);
            return 0;
        }
    }
    if (wParam == 0) {
        MessageBox(loadResWString(kOfflineString).c_str(),
                   loadResWString(kConnectionErrorCaption).c_str(), MB_OK | MB_ICONERROR);
        return 0;
    }
    // The order is taken as the selection stands now, by value: the dialog runs its own loop,
    // during which the store may change the tiles.
    const std::u16string ownName = currentWebLogin().displayName;
    std::vector<CartItem> items;
    for (int i = 0; i < count; ++i) {
        CPhoto* photo = albums.getSelectedPhoto(i);
        CAlbum* album = albums.getSelectedPhotoAlbum(i);
        if (album == nullptr) {
            album = photo->getAlbum();
        }
        if (album == nullptr) {
            continue;
        }
        items.push_back({photo->getStoredPhoto()->getPath().getLeaf(), album->getPath().getLeaf(),
                         ownerNameOf(album, ownName)});
    }
    CAddToCartDialog dialog(this);
    if (products == nullptr || !dialog.ParseProductInfo(products->value())) {
        MessageBox(u"Could not load the product information.", u"error", MB_OK | MB_ICONERROR);
        return 0;
    }
    if (dialog.DoModal() != IDOK || items.empty()) {
        return 0;
    }
    queueCartTask(CCartTask::kAddToCart, m_hWnd, [&](CCartTask& task) {
        task.m_product = dialog.GetProductCode();
        task.m_quantity = dialog.GetQuantityText();
        task.m_items = std::move(items);
        m_cartPhotoCount = static_cast<int>(task.m_items.size());
    });
    return 0;
}

LRESULT CMainFrame::OnCartItemsAdded(WPARAM wParam, LPARAM) {
    if (wParam == 0) {
        MessageBox(loadResWString(kOfflineString).c_str(),
                   loadResWString(kConnectionErrorCaption).c_str(), MB_OK | MB_ICONERROR);
        return 0;
    }
    CAddToCartConfirmDialog confirm(m_cartPhotoCount, this);
    // "Checkout Now" ends the dialog with 0.
    if (confirm.DoModal() == 0) {
        OpenShoppingCart();
    }
    return 0;
}

// ---- Account notices ----------------------------------------------------------------------------

void CMainFrame::ShowAccountNotices() {
    if (m_accountNoticeOpen) {
        return;  // the running loop below takes the new one
    }
    m_accountNoticeOpen = true;
    while (!IsHiddenOrIconic() && (m_downgradePending || m_upgradePending)) {
        if (m_downgradePending) {
            m_downgradePending = false;
            CAccountDowngradedDlg notice(this);
            notice.DoModal();
        } else {
            m_upgradePending = false;
            CAccountUpgradedDlg notice(this);
            notice.DoModal();
        }
    }
    m_accountNoticeOpen = false;
}
