// The album dialogs: a new album's name and place (template 199, or 703 for a group album, which
// has no place), an album's new name (363) and the album photos are moved or copied to (322).
// They only collect and check input; the opener acts through the store mirror, mapping the
// chosen combo index to an album with findAlbumByItemIndex.
#pragma once

#include <string>

#include "ui/controls/c_x_color_static.h"
#include "ui/dialogs/dialog_support.h"
#include "ui/skin/c_skinned_dialog.h"

class CAlbum;
class CAlbumSetCommon;

namespace ui {
class CImageList;
}

// Where an album dialog's chooser gets its albums: the album set, the user's album root, the
// album tree's image list and the active album (none when there is no current album).
struct AlbumChoice {
    CAlbumSetCommon* albums = nullptr;
    CAlbum* root = nullptr;
    ui::CImageList* images = nullptr;
    CAlbum* active = nullptr;
};

// Enables OK only while the name edit holds more than white space.
class CAlbumNameDialog : public CSkinnedDialog {
  public:
    CAlbumNameDialog(ui::UINT templateId, int nameId, ui::CWnd* parent);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnNameChange();

    std::u16string m_name;

  protected:
    // Selects the whole name and scrolls to the caret.
    void selectName();
    int m_nameId;
};

class CNewAlbumDialog : public CAlbumNameDialog {
  public:
    CNewAlbumDialog(AlbumChoice choice, bool preselectActive, bool groupAlbum,
                    ui::CWnd* parent = nullptr);

    void DoDataExchange(ui::CDataExchange* dx) override;
    ui::BOOL OnInitDialog() override;
    // A blank name is replaced by "Untitled Album", selected, and the dialog stays open.
    void OnOK() override;

    int m_parentIndex = -1;
    CAlbumComboBoxEx m_combo;
    CXColorStatic m_placeLabel;
    CXColorStatic m_nameLabel;

  private:
    AlbumChoice m_choice;
    bool m_preselectActive;
    bool m_groupAlbum;
};

class CRenameAlbumDlg : public CAlbumNameDialog {
  public:
    explicit CRenameAlbumDlg(bool groupAlbum, ui::CWnd* parent = nullptr);

    void DoDataExchange(ui::CDataExchange* dx) override;
    ui::BOOL OnInitDialog() override;

  private:
    bool m_groupAlbum;
};

class CMoveCopyPhotosDialog : public CSkinnedDialog {
  public:
    CMoveCopyPhotosDialog(AlbumChoice choice, bool move, ui::CWnd* parent = nullptr);

    void DoDataExchange(ui::CDataExchange* dx) override;
    ui::BOOL OnInitDialog() override;

    int m_targetIndex = -1;
    std::u16string m_labelText;
    std::u16string m_caption;
    CAlbumComboBoxEx m_combo;
    CXColorStatic m_label;

  private:
    AlbumChoice m_choice;
};
