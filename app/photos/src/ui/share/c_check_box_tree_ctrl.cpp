/*
 * Adds a per-album lock to a tree control and copies branches between trees. Painting and clicking
 * both read the album from the item data and ask isShareable, so an item drawn grey is also one
 * that ignores the click. Both skip that lookup when the restriction is off, and then the item
 * data may be anything. The copy functions pass item data on unchanged, so a copied tree refers to
 * the same objects as its source.
 */
#include "ui/share/c_check_box_tree_ctrl.h"

#include <string>

#include "model/c_album.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/message_map.h"

using namespace ui;

CCheckBoxTreeCtrl::CCheckBoxTreeCtrl(bool shareableAlbumsOnly)
    : m_shareableOnly(shareableAlbumsOnly) {}

const CRuntimeClass* CCheckBoxTreeCtrl::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CCheckBoxTreeCtrl", CTreeCtrl::GetThisClass());
    return &c;
}

const CRuntimeClass* CCheckBoxTreeCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CCheckBoxTreeCtrl::GetThisMessageMap() {
    static const MessageMap map{
        CTreeCtrl::GetThisMessageMap(),
        {
            OnNotifyReflect(NM_CUSTOMDRAW, &CCheckBoxTreeCtrl::OnCustomDraw),
            OnWmLButtonDown(&CCheckBoxTreeCtrl::OnLButtonDown),
        }};
    return &map;
}

const MessageMap* CCheckBoxTreeCtrl::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CCheckBoxTreeCtrl::isShareable(const CAlbumCommon* album) {
    return album == nullptr || album->isMine() || album->canReshare();
}

void CCheckBoxTreeCtrl::OnCustomDraw(NMHDR* header, LRESULT* result) {
    *result = CDRF_DODEFAULT;
    // Without the restriction the item data need not be an album, so it must not be cast below.
    if (!m_shareableOnly) {
        return;
    }
    auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(header);
    // Item stages are sent only if this first stage asks for them; otherwise the colouring branch
    // would not run.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        *result = CDRF_NOTIFYITEMDRAW;
    } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const auto* album = reinterpret_cast<const CAlbumCommon*>(
            GetItemData(reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec)));
        if (!isShareable(album)) {
            draw->clrText = kLockedTextColour;
        }
    }
}

void CCheckBoxTreeCtrl::OnLButtonDown(UINT, CPoint point) {
    HTREEITEM item = HitTest(point);
    if (m_shareableOnly && item != nullptr &&
        !isShareable(reinterpret_cast<const CAlbumCommon*>(GetItemData(item)))) {
        // Returning without Default keeps the control from seeing the press, so neither the
        // selection nor the check box changes.
        return;
    }
    Default();
    // Default sends notifications whose handlers may destroy this window, so it is tested again
    // before use.
    if (item != nullptr && IsWindow(GetSafeHwnd())) {
        SelectItem(item);
    }
}

namespace {

// Inserts a copy of `item` under `parent` of the destination with all its descendants.
HTREEITEM copyItem(const CTreeCtrl& source, HTREEITEM item, CTreeCtrl& destination,
                   HTREEITEM parent) {
    int image = 0;
    int selectedImage = 0;
    source.GetItemImage(item, image, selectedImage);
    const std::u16string text = source.GetItemText(item);
    // The item data is copied as a bare value, so what it points to must outlive both trees. Check
    // marks are not carried over, and TVI_LAST keeps the siblings in order.
    HTREEITEM copy = destination.InsertItem(
        TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, text.c_str(), image,
        selectedImage, 0, 0, static_cast<LPARAM>(source.GetItemData(item)), parent, TVI_LAST);
    // A failed insert drops the item with its whole branch; the caller's loop goes on with the
    // next sibling.
    if (copy == nullptr) {
        return nullptr;
    }
    for (HTREEITEM child = source.GetChildItem(item); child != nullptr;
         child = source.GetNextSiblingItem(child)) {
        copyItem(source, child, destination, copy);
    }
    // Expansion has to wait until the children exist, as an item without children cannot be
    // expanded.
    if (destination.ItemHasChildren(copy)) {
        destination.Expand(copy, TVE_EXPAND);
    }
    return copy;
}

}  // namespace

HTREEITEM copyTreeSubtree(const CTreeCtrl& source, HTREEITEM item, CTreeCtrl& destination,
                          bool includeItem) {
    if (item == nullptr) {
        return nullptr;
    }
    if (includeItem) {
        return copyItem(source, item, destination, TVI_ROOT);
    }
    HTREEITEM first = nullptr;
    for (HTREEITEM child = source.GetChildItem(item); child != nullptr;
         child = source.GetNextSiblingItem(child)) {
        HTREEITEM copy = copyItem(source, child, destination, TVI_ROOT);
        // Later copies do not replace the first one that succeeded.
        if (first == nullptr) {
            first = copy;
        }
    }
    return first;
}
