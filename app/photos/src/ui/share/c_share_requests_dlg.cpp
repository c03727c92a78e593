/*
 * Lists the contacts who wait to be accepted and collects the user's decisions about them, and
 * holds the small confirmation dialog for a dropped album. FillList turns the pending members into
 * rows whose item data is the contact. The buttons move contacts from the rows into the accepted
 * or the blocked list, and nothing reaches the cache until OnClose applies both lists. OnCancel
 * empties them first, so no decision survives it. The contact pointers are borrowed: nothing here
 * deletes them, and they must stay valid until the window closes.
 */
#include "ui/share/c_share_requests_dlg.h"

#include <cstdio>

#include "datastore/contact/vl_contact.h"
#include "mirror/ds_cache.h"
#include "model/c_contact_set.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/share/share_contacts.h"
#include "ui/share/share_strings.h"

using namespace ui;
using namespace share_strings;

namespace {

constexpr UINT kRequestsTemplate = 1129;
constexpr UINT kDropTemplate = 32969;
constexpr int kList = 1075;
constexpr int kText = 1098;
constexpr int kAccept = 1130;
constexpr int kBlock = 1131;
constexpr int kAcceptAll = 1132;
constexpr int kSendNotification = 32970;

}  // namespace

CShareRequestsDlg::CShareRequestsDlg(CWnd* parent) : CSkinnedDialog(kRequestsTemplate, parent) {}

const MessageMap* CShareRequestsDlg::GetThisMessageMap() {
    static const MessageMap map{CSkinnedDialog::GetThisMessageMap(),
                                {
                                    ui::OnCommand(kAccept, &CShareRequestsDlg::OnAccept),
                                    ui::OnCommand(kBlock, &CShareRequestsDlg::OnBlock),
                                    ui::OnCommand(kAcceptAll, &CShareRequestsDlg::OnAcceptAll),
                                    ui::OnWmClose(&CShareRequestsDlg::OnClose),
                                }};
    return &map;
}

const MessageMap* CShareRequestsDlg::GetMessageMap() const {
    return GetThisMessageMap();
}

void CShareRequestsDlg::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Control(dx, kList, m_list);
    DDX_Text(dx, kText, m_text);
}

BOOL CShareRequestsDlg::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    SetBkColor(RGB(234, 239, 242));
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    const std::u16string name = loadResWString(kNameColumn);
    m_list.InsertColumn(0, name.c_str(), LVCFMT_LEFT, 428);
    m_accepted.clear();
    m_blocked.clear();
    // Takes the text from the control first, so m_text agrees with the window if FillList returns
    // early without choosing another text.
    if (CWnd* text = GetDlgItem(kText)) {
        m_text = text->GetWindowText();
    }
    FillList();
    return result;
}

// Rebuilds the rows, the explanation and the caption from the pending members. Without a window or
// a pending list it returns before changing anything. An empty list still goes on and shows the
// text for no requests.
void CShareRequestsDlg::FillList() {
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    CContactSet& contacts = CContactSet::instance();
    VlRefVector* pending = contacts.getPendingMembers();
    if (pending == nullptr) {
        return;
    }
    const std::vector<VlContact*> members = contactsIn(pending);
    m_text = loadResWString(members.empty() ? kNoRequests : kRequestsExplanation);
    m_list.DeleteAllItems();
    m_rowCount = 0;
    for (VlContact* contact : members) {
        AddRequestRow(*contact);
    }
    if (m_list.GetItemCount() > 0) {
        m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    std::u16string caption;
    if (m_rowCount == 1) {
        caption = loadResWString(kOneRequest);
    } else {
        // The count is put in by hand in place of the first "%d": with 3 rows those two characters
        // become "3". A format without "%d" is shown unchanged.
        const std::u16string format = loadResWString(kRequestCount);
        const std::u16string count = [this] {
            const std::string digits = std::to_string(m_rowCount);
            return std::u16string(digits.begin(), digits.end());
        }();
        caption = format;
        const size_t at = caption.find(u"%d");
        if (at != std::u16string::npos) {
            caption.replace(at, 2, count);
        }
    }
    m_title = caption;
    SetWindowText(caption);
    UpdateData(FALSE);
}

// Adds the sender's name when it is known and the sender is not the contact itself. The row number
// counts only successful inserts, so a failed one leaves no gap.
void CShareRequestsDlg::AddRequestRow(VlContact& contact) {
    std::u16string text = contact.getDisplayName();
    const std::u16string sender = contact.getSourceSender();
    const std::u16string senderName = CContactSet::instance().getNameForEmail(sender);
    if (!senderName.empty() && sender != contact.getEmailAddr()) {
        text += loadResWString(kSentBy) + senderName + u")";
    }
    const int row = m_list.InsertItem(m_rowCount, text.c_str());
    if (row != -1) {
        m_list.SetItemData(row, reinterpret_cast<DWORD_PTR>(&contact));
        ++m_rowCount;
    }
}

// Each search starts again from -1 because deleting a row moves the later ones up. With rows 1 and
// 2 selected, row 1 is deleted, the old row 2 becomes row 1 and is found next. The contact must be
// read before its row goes.
void CShareRequestsDlg::decideSelected(std::vector<VlContact*>& decisions) {
    UpdateData(TRUE);
    for (int row = m_list.GetNextItem(-1, LVNI_SELECTED); row != -1;
         row = m_list.GetNextItem(-1, LVNI_SELECTED)) {
        decisions.push_back(reinterpret_cast<VlContact*>(m_list.GetItemData(row)));
        m_list.DeleteItem(row);
    }
    if (m_list.GetItemCount() > 0) {
        m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        // Posted, not sent, so the button's handler finishes before the close is handled.
        PostMessage(WM_CLOSE);
    }
}

void CShareRequestsDlg::OnAccept() {
    decideSelected(m_accepted);
}

void CShareRequestsDlg::OnBlock() {
    decideSelected(m_blocked);
}

// Rows decided earlier have already left the list, so contacts blocked before stay blocked and
// only the remaining ones are accepted.
void CShareRequestsDlg::OnAcceptAll() {
    UpdateData(TRUE);
    for (int row = 0; row < m_list.GetItemCount(); ++row) {
        m_accepted.push_back(reinterpret_cast<VlContact*>(m_list.GetItemData(row)));
    }
    m_list.DeleteAllItems();
    PostMessage(WM_CLOSE);
}

// Without a cache the decisions are dropped and the window still closes.
void CShareRequestsDlg::OnClose() {
    UpdateData(TRUE);
    if (DsCache* cache = DsCache::instance()) {
        for (VlContact* contact : m_accepted) {
            cache->setContactAccepted(*contact, true);
        }
        for (VlContact* contact : m_blocked) {
            cache->setContactAccepted(*contact, false);
        }
    }
    // Applied once: the close that follows must not apply them again.
    m_accepted.clear();
    m_blocked.clear();
    Default();
}

void CShareRequestsDlg::OnCancel() {
    m_accepted.clear();
    m_blocked.clear();
    EndDialog(IDCANCEL);
}

// ---- CShareDragDropDialog -------------------------------------------------------------------

CShareDragDropDialog::CShareDragDropDialog(CWnd* parent) : CSkinnedDialog(kDropTemplate, parent) {}

// The check box is copied both ways: the opener's value is shown at the start, and the user's
// choice is back in m_sendNotification after OK.
void CShareDragDropDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Check(dx, kSendNotification, m_sendNotification);
}

BOOL CShareDragDropDialog::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    SetBkColor(RGB(234, 239, 242));
    m_title = loadResWString(kDropCaption);
    SetWindowText(m_title);
    return result;
}
