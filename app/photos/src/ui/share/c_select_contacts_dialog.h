// The contact choosers of sharing, on the abstract CSelectContactsDialog (dialog 528: a check-box
// tree of one level, a message shown when there is nothing to list, OK and Cancel):
// - CSelectContactsToShareDialog: the share wizard's address book. It lists the accepted
//   contacts, the user's contact lists and the typed addresses that are neither, checks those
//   among the wizard's recipients, and on OK replaces the recipients with the checked entries.
// - CSelectContactsToUnshareDialog: stops sharing one album with the checked people.
// Each item's data is the object it stands for: a VlContact, a VlContactGroup, a placeholder
// VlDatastoreObject named after a typed address, or none. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gdi/c_image_list.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/share/c_check_box_tree_ctrl.h"
#include "ui/skin/c_skinned_dialog.h"

class CAlbum;
class VlDatastoreObject;

class CSelectContactsDialog : public CSkinnedDialog {
  public:
    explicit CSelectContactsDialog(ui::CWnd* parent = nullptr);
    ~CSelectContactsDialog() override;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    // Fills the tree.
    virtual void Populate() = 0;

    CCheckBoxTreeCtrl& tree() { return m_tree; }
    CXColorStatic& messageStatic() { return m_message; }

  protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnClickTree(ui::NMHDR* header, ui::LRESULT* result);
    void OnDblClick(ui::NMHDR* header, ui::LRESULT* result);
    // Shows `text` in grey on white where the tree has nothing to list.
    void ShowEmptyMessage(const std::u16string& text);
    ui::HTREEITEM AddItem(const std::u16string& text, int image, VlDatastoreObject* data);
    VlDatastoreObject* ItemObject(ui::HTREEITEM item) const;

  private:
    CCheckBoxTreeCtrl m_tree{false};
    CXColorStatic m_message;
    ui::CImageList m_images;
    ui::CBitmap m_imageBitmap;
};

class CSelectContactsToShareDialog : public CSelectContactsDialog {
  public:
    // `recipients` is the wizard's list, replaced on OK.
    CSelectContactsToShareDialog(std::vector<std::u16string>& recipients,
                                 ui::CWnd* parent = nullptr);
    ~CSelectContactsToShareDialog() override;

    ui::BOOL OnInitDialog() override;
    void Populate() override;
    void OnOK() override;

    // Contact lists first, then by name without case.
    static int CompareItems(ui::LPARAM first, ui::LPARAM second, ui::LPARAM sort);

  private:
    std::vector<std::u16string>& m_recipients;
    std::vector<std::unique_ptr<VlDatastoreObject>> m_placeholders;
};

class CSelectContactsToUnshareDialog : public CSelectContactsDialog {
  public:
    CSelectContactsToUnshareDialog(CAlbum* album, ui::CWnd* parent = nullptr);

    ui::BOOL OnInitDialog() override;
    void Populate() override;
    void OnOK() override;

  private:
    CAlbum* m_album;
};
