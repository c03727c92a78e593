/*
 * Collects an album name, a place among the albums, or both, and leaves the results in public
 * members for the opener. The base initialisation runs the data exchange that attaches the
 * controls, so each OnInitDialog calls it before it fills the combo or colours a label. The two
 * name dialogs share one message map, which enables OK as the edit changes. Chosen albums are
 * reported as combo indexes, where -1 means that nothing is selected.
 */
#include "ui/dialogs/c_album_dialogs.h"

#include "model/c_album.h"
#include "model/c_album_set.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/win32_helpers.h"

using namespace ui;

namespace {

constexpr UINT kNewAlbumTemplate = 199;
constexpr UINT kNewGroupAlbumTemplate = 703;
constexpr UINT kRenameTemplate = 363;
constexpr UINT kMoveCopyTemplate = 322;
constexpr int kNewName = 1030;
constexpr int kRenameName = 1101;
constexpr int kAlbumCombo = 1031;
constexpr int kPlaceLabel = 1227;
constexpr int kNameLabel = 1228;
constexpr int kMoveCopyLabel = 1072;
constexpr UINT kNewAlbumCaption = 243;
constexpr UINT kNewGroupAlbumCaption = 267;
constexpr UINT kRenameCaption = 271;
constexpr UINT kRenameGroupCaption = 274;
constexpr UINT kUntitledAlbum = 3080;
constexpr UINT kMoveCaption = 3081;
constexpr UINT kCopyCaption = 3082;
constexpr UINT kMoveLabel = 3083;
constexpr UINT kCopyLabel = 3084;

// A label in black on the dialog's background, redrawn.
void blackOnBackground(CXColorStatic& label) {
    label.m_textColour = RGB(0, 0, 0);
    label.SetBackgroundColor(kDialogBackground);
    label.RedrawWindow();
}

// The combo box's index both ways.
void exchangeIndex(CDataExchange* dx, CComboBox& combo, int& index) {
    if (dx->m_bSaveAndValidate) {
        index = combo.GetCurSel();
    } else {
        combo.SetCurSel(index);
    }
}

}  // namespace

CAlbumNameDialog::CAlbumNameDialog(UINT templateId, int nameId, CWnd* parent)
    : CSkinnedDialog(templateId, parent), m_nameId(nameId) {}

// Both edit ids are listed here so that one map serves both derived dialogs; each template has one
// of them, and the handler reads the edit through m_nameId.
const MessageMap* CAlbumNameDialog::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedDialog::GetThisMessageMap(),
        {ui::OnControl(EN_CHANGE, kNewName, &CAlbumNameDialog::OnNameChange),
         ui::OnControl(EN_CHANGE, kRenameName, &CAlbumNameDialog::OnNameChange)}};
    return &map;
}

const MessageMap* CAlbumNameDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

// Setting the text from code also raises EN_CHANGE, so OK follows a name that the dialog fills in
// itself, not just typing.
void CAlbumNameDialog::OnNameChange() {
    const std::u16string name = GetDlgItemText(m_nameId);
    if (CWnd* ok = GetDlgItem(IDOK)) {
        ok->EnableWindow(hasText(name) ? TRUE : FALSE);
    }
}

void CAlbumNameDialog::selectName() {
    if (CWnd* edit = GetDlgItem(m_nameId)) {
        GotoDlgCtrl(edit);
        // The range 0 to -1 is the edit control's way of selecting the whole text, so typing
        // replaces the proposed name.
        edit->SendMessage(EM_SETSEL, 0, -1);
        edit->SendMessage(EM_SCROLLCARET, 0, 0);
    }
}

CNewAlbumDialog::CNewAlbumDialog(AlbumChoice choice, bool preselectActive, bool groupAlbum,
                                 CWnd* parent)
    : CAlbumNameDialog(groupAlbum ? kNewGroupAlbumTemplate : kNewAlbumTemplate, kNewName, parent),
      m_choice(choice),
      m_preselectActive(preselectActive),
      m_groupAlbum(groupAlbum) {}

void CNewAlbumDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    // Every write to the controls shows the proposed name.
    if (!dx->m_bSaveAndValidate) {
        m_name = loadResString(kNewAlbumCaption);
    }
    DDX_Text(dx, kNewName, m_name);
    DDX_Control(dx, kNameLabel, m_nameLabel);
    // A group album has no chooser, so for it m_parentIndex keeps its initial -1.
    if (!m_groupAlbum) {
        DDX_Control(dx, kAlbumCombo, m_combo);
        DDX_Control(dx, kPlaceLabel, m_placeLabel);
        exchangeIndex(dx, m_combo, m_parentIndex);
    }
}

BOOL CNewAlbumDialog::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    dressDialog(*this, m_groupAlbum ? kNewGroupAlbumCaption : kNewAlbumCaption);
    if (!m_groupAlbum) {
        if (m_choice.albums != nullptr) {
            m_combo.fill(*m_choice.albums, m_choice.root, m_choice.images, true);
        }
        int selected = -1;
        if (m_preselectActive && m_choice.active != nullptr) {
            // The album's item index is used directly as a combo index, so it has to match the
            // order in which fill adds the entries.
            selected = m_choice.active->getItemIndex();
        }
        m_combo.SetCurSel(selected);
        // An index of -1 or one past the end clears the selection, and GetCurSel then answers -1.
        // With no active album, -1 is set, read back and replaced by 0, the first entry.
        if (m_combo.GetCurSel() < 0) {
            m_combo.SetCurSel(0);
        }
        blackOnBackground(m_placeLabel);
    }
    selectName();
    blackOnBackground(m_nameLabel);
    // FALSE keeps the focus that selectName has set; TRUE would let the dialog manager move it to
    // its default control.
    return FALSE;
}

void CNewAlbumDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    if (hasText(m_name)) {
        EndDialog(IDOK);
        return;
    }
    // The text goes straight into the edit. UpdateData(FALSE) would not do here, because
    // DoDataExchange would overwrite m_name with the proposed name. The next OK reads the new text
    // back into m_name.
    SetDlgItemText(kNewName, loadResString(kUntitledAlbum).c_str());
    selectName();
}

CRenameAlbumDlg::CRenameAlbumDlg(bool groupAlbum, CWnd* parent)
    : CAlbumNameDialog(kRenameTemplate, kRenameName, parent), m_groupAlbum(groupAlbum) {}

// Unlike the new album dialog, this one shows m_name as the opener left it, so the current name
// must be set before the dialog runs.
void CRenameAlbumDlg::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Text(dx, kRenameName, m_name);
}

BOOL CRenameAlbumDlg::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    dressDialog(*this, m_groupAlbum ? kRenameGroupCaption : kRenameCaption);
    selectName();
    return FALSE;
}

// The move or copy wording is settled here, before any window exists, because the first exchange
// already writes m_labelText to the label.
CMoveCopyPhotosDialog::CMoveCopyPhotosDialog(AlbumChoice choice, bool move, CWnd* parent)
    : CSkinnedDialog(kMoveCopyTemplate, parent),
      m_labelText(loadResString(move ? kMoveLabel : kCopyLabel)),
      m_caption(loadResString(move ? kMoveCaption : kCopyCaption)),
      m_choice(choice) {}

void CMoveCopyPhotosDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Control(dx, kAlbumCombo, m_combo);
    DDX_Control(dx, kMoveCopyLabel, m_label);
    DDX_Text(dx, kMoveCopyLabel, m_labelText);
    exchangeIndex(dx, m_combo, m_targetIndex);
}

BOOL CMoveCopyPhotosDialog::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    if (m_choice.albums != nullptr) {
        m_combo.fill(*m_choice.albums, m_choice.root, m_choice.images, false);
    }
    // The first exchange applied m_targetIndex while the combo was still unfilled, so a selection
    // is made again once the entries are in.
    m_combo.SetCurSel(0);
    dressDialog(*this, m_caption);
    blackOnBackground(m_label);
    return FALSE;
}
