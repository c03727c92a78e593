// CCheckBoxTreeCtrl: the plain check-box tree of the share dialogs. With its album restriction
// on (the owner's choice at construction), every item's data is an album node (CAlbum), and the
// albums the user may not share (neither the user's own nor open to resharing) are drawn grey
// and ignore left clicks. Without the restriction it behaves as the tree control it is, except
// that a click selects the clicked row.
//
// copyTreeSubtree copies items between two tree controls, as the share wizard fills its album
// tree from the main one. UI thread only.
#pragma once

#include "platform/ui/controls/c_tree_ctrl.h"

class CAlbumCommon;

class CCheckBoxTreeCtrl : public ui::CTreeCtrl {
  public:
    explicit CCheckBoxTreeCtrl(bool shareableAlbumsOnly = false);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    bool shareableAlbumsOnly() const { return m_shareableOnly; }
    // Whether the album may be shared by the user: the user's own or reshareable. An item
    // without an album counts as shareable.
    static bool isShareable(const CAlbumCommon* album);
    // The grey of the albums that may not be shared.
    static constexpr ui::COLORREF kLockedTextColour = 0x969696;

  protected:
    void OnCustomDraw(ui::NMHDR* header, ui::LRESULT* result);
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);

  private:
    bool m_shareableOnly;
};

// Copies `source`'s item (when `includeItem`) or only its children, with their texts, images and
// item data and every descendant, to the root level of `destination`; each copied item that
// gets children is expanded. Returns the first item made at the root level (none when nothing
// was copied).
ui::HTREEITEM copyTreeSubtree(const ui::CTreeCtrl& source, ui::HTREEITEM item,
                              ui::CTreeCtrl& destination, bool includeItem);
