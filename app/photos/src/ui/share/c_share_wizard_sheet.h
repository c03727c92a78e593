// The share wizard: CShareWizardSheet with its pages CShareWizAlbumsPage (choose albums; only
// when the wizard starts without an album), CShareWizContactsPage (recipients, message and the
// restricted option) and CShareWizConfirmationPage (summary, send-me-a-copy and Finish).
//
// Finish adds every new recipient to the address book and, once per recipient, shares all the
// chosen albums with that address, which saves one pending share request per recipient. Cancel
// changes nothing. The opener sets PSH_WIZARD, runs the sheet modally and reads wasShared()
// afterwards (the modal result does not tell). UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/c_button_st.h"
#include "ui/controls/c_edit_ex.h"
#include "ui/controls/c_tool_tip_button.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/share/c_check_box_tree_ctrl.h"
#include "ui/skin/c_skinned_property_sheet.h"

class CAlbum;
class CShareWizardSheet;
class ShareAlbumSource;
class VlAlbum;

class CShareWizAlbumsPage : public CSkinnedPropertyPage {
  public:
    CShareWizAlbumsPage();

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    ui::BOOL OnSetActive() override;
    ui::LRESULT OnWizardNext() override;

    // Checks the item (when its album may be checked) and, expanding it, its whole subtree.
    void SetItemCheckRecursive(ui::HTREEITEM item, bool check);

    CCheckBoxTreeCtrl& tree() { return m_tree; }
    CXColorStatic& title() { return m_title; }
    // The albums of the last Next, in tree order.
    const std::vector<CAlbum*>& chosenAlbums() const { return m_albums; }
    bool contactMode() const { return m_contactMode; }

  protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnSelChanging(ui::NMHDR* header, ui::LRESULT* result);
    void OnDblClick(ui::NMHDR* header, ui::LRESULT* result);
    void OnClickTree(ui::NMHDR* header, ui::LRESULT* result);

  private:
    CShareWizardSheet* sheet() const;
    void fillTree();
    void updateButtons();
    bool anyShareableChecked(ui::HTREEITEM item) const;
    void collect(ui::HTREEITEM item);
    ui::HTREEITEM findItem(ui::HTREEITEM item, const CAlbum* album) const;

    CCheckBoxTreeCtrl m_tree{true};
    CXColorStatic m_title;
    ui::CBitmap m_picture;
    std::vector<CAlbum*> m_albums;
    bool m_contactMode = false;
};

class CShareWizContactsPage : public CSkinnedPropertyPage {
  public:
    // AddRecipient's answers.
    enum AddResult { kAdded = 0, kOwner = 1, kInvalid = 2, kDuplicate = 3 };

    CShareWizContactsPage();

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    ui::BOOL OnSetActive() override;
    ui::LRESULT OnWizardBack() override;
    ui::LRESULT OnWizardNext() override;

    // Splits the To text into recipients; false, after a message box, when an entry is invalid
    // or only the album's owner was named.
    bool ValidateRecipients();
    AddResult AddRecipient(const std::u16string& token);
    void OnAddressBook();

    const std::vector<std::u16string>& recipients() const { return m_recipients; }
    const std::u16string& message() const { return m_message; }
    bool restricted() const { return m_restricted == ui::BST_CHECKED; }
    void setReturning(bool returning) { m_returning = returning; }
    // Reads the controls into the fields.
    void readControls() { UpdateData(TRUE); }

    CEditEx& toEdit() { return m_toEdit; }
    CToolTipButton& restrictedBox() { return m_restrictedBox; }
    ui::CButtonST& addressBookButton() { return m_addressBook; }

  protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
    // The address book button is drawn over the skin's colour.
    ui::HBRUSH OnCtlColor(ui::CDC* dc, ui::CWnd* control, ui::UINT type);

  private:
    CShareWizardSheet* sheet() const;
    // The e-mail address of the first album's owner; empty for the user's own albums.
    std::u16string ownerAddress() const;

    std::vector<std::u16string> m_recipients;
    std::u16string m_to;
    std::u16string m_message;
    int m_restricted = 0;
    bool m_returning = false;
    CEditEx m_toEdit;
    CEditEx m_messageEdit;
    ui::CButtonST m_addressBook;
    CToolTipButton m_restrictedBox;
    ui::CBitmap m_bitmaps[3];
    ui::CBrush m_skinBrush;
};

class CShareWizConfirmationPage : public CSkinnedPropertyPage {
  public:
    CShareWizConfirmationPage();

    ui::BOOL OnInitDialog() override;
    ui::BOOL OnSetActive() override;
    ui::LRESULT OnWizardBack() override;
    ui::BOOL OnWizardFinish() override;

    void BuildSummary();
    bool sendMeCopy() const { return m_sendMeCopy == 1; }
    const std::u16string& summary() const { return m_summary; }
    const std::u16string& topText() const { return m_topText; }

  protected:
    void DoDataExchange(ui::CDataExchange* dx) override;

  private:
    CShareWizardSheet* sheet() const;

    CXColorStatic m_top;
    CToolTipButton m_copyBox;
    std::u16string m_topText;
    std::u16string m_summary;
    int m_sendMeCopy = 0;
};

class CShareWizardSheet : public CSkinnedPropertySheet {
  public:
    // `album` may be none: the wizard then starts on the albums page, filled from `source`.
    CShareWizardSheet(CAlbum* album, const ShareAlbumSource* source, ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    ui::BOOL OnInitDialog() override;
    ui::BOOL PreTranslateMessage(ui::MSG* msg) override;

    void PostWizardButtons(ui::DWORD flags);
    // The chosen albums: the single album, else the albums page's list.
    std::vector<CAlbum*> albums() const;
    bool HasNoOwnAlbum() const;
    // Finish: the new recipients become contacts, then each address gets one share of every
    // chosen album.
    void ShareAlbums();
    std::vector<std::u16string> CollectRecipientAddresses();

    CAlbum* album() const { return m_album; }
    void setAlbum(CAlbum* album) { m_album = album; }
    bool wasShared() const { return m_shared; }
    bool showsAlbumsPage() const { return m_showAlbumsPage; }
    const ShareAlbumSource* source() const { return m_source; }

    CShareWizAlbumsPage& albumsPage() { return m_albumsPage; }
    CShareWizContactsPage& contactsPage() { return m_contactsPage; }
    CShareWizConfirmationPage& confirmationPage() { return m_confirmationPage; }

  private:
    CAlbum* m_album;
    const ShareAlbumSource* m_source;
    bool m_shared = false;
    bool m_showAlbumsPage;
    CShareWizAlbumsPage m_albumsPage;
    CShareWizContactsPage m_contactsPage;
    CShareWizConfirmationPage m_confirmationPage;
};

// The name the user signed in with (the login manager's cached login), else the name the
// mirror's store was opened for; empty when neither is known.
std::u16string currentUserName();
