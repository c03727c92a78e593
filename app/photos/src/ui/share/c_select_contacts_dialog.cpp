/*
 * Shows contacts in a check-box tree, with one dialog to choose share recipients and one to remove
 * them. The base class prepares the images, check boxes and click handling in OnInitDialog; each
 * derived class calls that first, then fills the tree in its own Populate. Items carry a
 * VlDatastoreObject pointer that they do not own, and its dynamic type tells contacts, lists and
 * placeholders apart. Nothing takes effect until OnOK walks the root items and acts on the ticked
 * ones.
 */
#include "ui/share/c_select_contacts_dialog.h"

#include <algorithm>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "framework/text/vl_text_utils.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"
#include "photo/album/vl_album.h"
#include "platform/res_lookup.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/share/c_share_wizard_sheet.h"
#include "ui/share/share_contacts.h"
#include "ui/share/share_strings.h"

using namespace ui;
using namespace share_strings;

namespace {

constexpr UINT kTemplate = 528;
constexpr int kTree = 1244;
constexpr int kMessage = 1267;
constexpr int kExplanation = 1251;
// Positions in the image list that OnInitDialog cuts from one bitmap, so they must follow the
// order of the pictures in it.
constexpr int kContactImage = 0;
constexpr int kListImage = 1;

// Prefers the name of the CContact model object, and falls back to the stored contact when there
// is none.
std::u16string contactText(VlContact& contact) {
    if (CContact* shown = CContact::fromObject(contact)) {
        return shown->getDisplayName(true);
    }
    return contact.getDisplayName();
}

// The member contacts' addresses of a list, each once.
void appendMembers(VlContactGroup& list, std::vector<std::u16string>& out) {
    for (VlContact* contact : contactsOfList(list)) {
        // The search covers everything already in out, so a contact ticked by itself and also a
        // member of a ticked list is added once.
        if (std::find(out.begin(), out.end(), contact->getEmailAddr()) == out.end()) {
            out.push_back(contact->getEmailAddr());
        }
    }
}

}  // namespace

// ---- CSelectContactsDialog ------------------------------------------------------------------

CSelectContactsDialog::CSelectContactsDialog(CWnd* parent) : CSkinnedDialog(kTemplate, parent) {}

CSelectContactsDialog::~CSelectContactsDialog() = default;

const MessageMap* CSelectContactsDialog::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedDialog::GetThisMessageMap(),
        {
            ui::OnNotify(NM_CLICK, kTree, &CSelectContactsDialog::OnClickTree),
            ui::OnNotify(NM_DBLCLK, kTree, &CSelectContactsDialog::OnDblClick),
        }};
    return &map;
}

const MessageMap* CSelectContactsDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

void CSelectContactsDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    // Attaches the members to their controls; m_tree and m_message can be used only after this has
    // run.
    DDX_Control(dx, kTree, m_tree);
    DDX_Control(dx, kMessage, m_message);
}

BOOL CSelectContactsDialog::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    SetBkColor(RGB(234, 239, 242));
    if (loadResBitmap(kContactImages, m_imageBitmap)) {
        BITMAP info{};
        m_imageBitmap.GetBitmap(&info);
        // The bitmap holds two pictures side by side: one of 32 by 16 pixels gives two images of
        // 16 by 16. If loading fails, the tree simply has no images.
        m_images.Create(info.bmWidth / 2, info.bmHeight, ILC_COLOR32, 2, 0);
        m_images.Add(&m_imageBitmap, nullptr);
        m_tree.SetImageList(&m_images, TVSIL_NORMAL);
    }
    // Must come before the first item is added, since the derived classes tick items while filling
    // the tree.
    m_tree.ModifyStyle(0, TVS_CHECKBOXES);
    return result;
}

void CSelectContactsDialog::OnClickTree(NMHDR*, LRESULT* result) {
    *result = 0;
    // NM_CLICK carries no position, so it is taken from the message in screen coordinates. The
    // casts to short keep the sign for monitors left of or above the primary one: 0xFFF6 becomes
    // -10, not 65526.
    const DWORD position = GetMessagePos();
    POINT at{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    m_tree.ScreenToClient(&at);
    UINT flags = 0;
    HTREEITEM item = m_tree.HitTest(CPoint(at.x, at.y), &flags);
    // The control itself toggles a click on the check box. Toggling here as well would undo it, so
    // only clicks on the rest of the item, such as its text or image, are handled.
    if (item != nullptr && (flags & TVHT_ONITEM) != 0 && (flags & TVHT_ONITEMSTATEICON) == 0) {
        m_tree.SetCheck(item, m_tree.GetCheck(item) ? FALSE : TRUE);
    }
}

// A nonzero result tells the tree to skip its default handling of the double click.
void CSelectContactsDialog::OnDblClick(NMHDR*, LRESULT* result) {
    *result = -1;
}

// The label is made visible last, once its colours and text are set.
void CSelectContactsDialog::ShowEmptyMessage(const std::u16string& text) {
    m_message.SetBackgroundColor(RGB(255, 255, 255));
    m_message.m_textColour = RGB(98, 98, 98);
    m_message.Invalidate();
    m_message.SetWindowText(text);
    m_message.ShowWindow(SW_SHOW);
}

HTREEITEM CSelectContactsDialog::AddItem(const std::u16string& text, int image,
                                         VlDatastoreObject* data) {
    // The item stores only the pointer, so the object must live as long as the item. It may be
    // null, as for an unshare recipient with no contact.
    return m_tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, text.c_str(),
                             image, image, 0, 0, reinterpret_cast<LPARAM>(data), TVI_ROOT,
                             TVI_LAST);
}

VlDatastoreObject* CSelectContactsDialog::ItemObject(HTREEITEM item) const {
    // Valid because AddItem stores a VlDatastoreObject pointer, converted from the derived type
    // before the cast. Storing a derived pointer directly could break this.
    return reinterpret_cast<VlDatastoreObject*>(m_tree.GetItemData(item));
}

// ---- CSelectContactsToShareDialog -----------------------------------------------------------

CSelectContactsToShareDialog::CSelectContactsToShareDialog(std::vector<std::u16string>& recipients,
                                                           CWnd* parent)
    : CSelectContactsDialog(parent), m_recipients(recipients) {}

CSelectContactsToShareDialog::~CSelectContactsToShareDialog() = default;

BOOL CSelectContactsToShareDialog::OnInitDialog() {
    const BOOL result = CSelectContactsDialog::OnInitDialog();
    m_title = loadResWString(kSelectContacts);
    SetWindowText(m_title);
    Populate();
    // Sorting comes after Populate, which has by then added and ticked the items; the ticks move
    // with them.
    if (tree().GetCount() > 0) {
        TVSORTCB sort{};
        sort.hParent = TVI_ROOT;
        sort.lpfnCompare = &CSelectContactsToShareDialog::CompareItems;
        tree().SortChildrenCB(&sort);
    } else {
        ShowEmptyMessage(loadResWString(kNoContacts) + u"\n\n" + loadResWString(kNoContactsHint));
    }
    return result;
}

void CSelectContactsToShareDialog::Populate() {
    CContactSet& contacts = CContactSet::instance();
    // Fills the tree from three sources: accepted contacts, contact lists, and current recipients
    // that match neither. The ticks are set in a separate pass at the end, so one rule serves all
    // three.
    for (VlContact* contact : contactsIn(contacts.getAcceptedMembers())) {
        AddItem(contactText(*contact), kContactImage, contact);
    }
    for (int index = 0; index < contacts.getGroupCount(); ++index) {
        if (VlContactGroup* list = contacts.getGroup(index)) {
            AddItem(list->getDisplayName(), kListImage, list);
        }
    }
    for (const std::u16string& recipient : m_recipients) {
        if (contacts.findContactByEmail(recipient) != nullptr ||
            contacts.findGroupByName(recipient) != nullptr) {
            continue;
        }
        // Stands in for an address without a contact, so that OnOK can read it back from the
        // display name. m_placeholders keeps the object alive, because the item holds only a bare
        // pointer.
        auto placeholder = std::make_unique<VlDatastoreObject>();
        placeholder->setDisplayName(recipient);
        AddItem(recipient, kContactImage, placeholder.get());
        m_placeholders.push_back(std::move(placeholder));
    }
    for (HTREEITEM item = tree().GetRootItem(); item != nullptr;
         item = tree().GetNextSiblingItem(item)) {
        VlDatastoreObject* object = ItemObject(item);
        // The item text serves as the key only for placeholders. A contact is matched by e-mail
        // address, since its text may be a display name, and a list by its name.
        std::u16string key = tree().GetItemText(item);
        if (auto* contact = dynamic_cast<VlContact*>(object)) {
            key = contact->getEmailAddr();
        } else if (auto* list = dynamic_cast<VlContactGroup*>(object)) {
            key = list->getDisplayName();
        }
        if (std::find(m_recipients.begin(), m_recipients.end(), key) != m_recipients.end()) {
            tree().SetCheck(item, TRUE);
        }
    }
}

int CSelectContactsToShareDialog::CompareItems(LPARAM first, LPARAM second, LPARAM) {
    auto* a = reinterpret_cast<VlDatastoreObject*>(first);
    auto* b = reinterpret_cast<VlDatastoreObject*>(second);
    const bool aList = dynamic_cast<VlContactGroup*>(a) != nullptr;
    const bool bList = dynamic_cast<VlContactGroup*>(b) != nullptr;
    // Lists come before everything else, so a list "Work" precedes a contact "Anna". Placeholders
    // are ranked among the contacts.
    if (aList != bList) {
        return aList ? -1 : 1;
    }
    // Uses the stored display name, which can differ from the text shown for a contact. Null item
    // data counts as an empty name.
    auto nameOf = [](VlDatastoreObject* object) -> std::u16string {
        if (object == nullptr) {
            return {};
        }
        if (auto* contact = dynamic_cast<VlContact*>(object)) {
            return contact->getDisplayName();
        }
        return object->getDisplayName();
    };
    return compareNoCase(nameOf(a), nameOf(b));
}

void CSelectContactsToShareDialog::OnOK() {
    // The result is rebuilt from the ticks alone, so recipients that were unticked disappear. The
    // new order is that of the sorted tree.
    m_recipients.clear();
    auto add = [this](const std::u16string& address) {
        if (std::find(m_recipients.begin(), m_recipients.end(), address) == m_recipients.end()) {
            m_recipients.push_back(address);
        }
    };
    for (HTREEITEM item = tree().GetRootItem(); item != nullptr;
         item = tree().GetNextSiblingItem(item)) {
        if (!tree().GetCheck(item)) {
            continue;
        }
        VlDatastoreObject* object = ItemObject(item);
        if (auto* contact = dynamic_cast<VlContact*>(object)) {
            add(contact->getEmailAddr());
        } else if (auto* list = dynamic_cast<VlContactGroup*>(object)) {
            // A list is replaced by its members' addresses; its own name does not enter the
            // result.
            appendMembers(*list, m_recipients);
        } else if (object != nullptr) {
            add(object->getDisplayName());
        }
    }
    EndDialog(IDOK);
}

// ---- CSelectContactsToUnshareDialog ---------------------------------------------------------

CSelectContactsToUnshareDialog::CSelectContactsToUnshareDialog(CAlbum* album, CWnd* parent)
    : CSelectContactsDialog(parent), m_album(album) {}

BOOL CSelectContactsToUnshareDialog::OnInitDialog() {
    const BOOL result = CSelectContactsDialog::OnInitDialog();
    Populate();
    CWnd* ok = GetDlgItem(IDOK);
    // Has to follow Populate: an empty tree means there is nobody to remove, so OK is disabled and
    // the message shown.
    if (tree().GetCount() == 0) {
        if (ok != nullptr) {
            ok->EnableWindow(FALSE);
        }
        ShowEmptyMessage(loadResWString(kCannotUnshare));
    }
    m_title = loadResWString(kRemoveFrom) + u" " +
              (m_album != nullptr ? m_album->getDisplayName() : std::u16string());
    SetWindowText(m_title);
    CRect rect;
    tree().GetWindowRect(&rect);
    // GetWindowRect answers in screen coordinates, while MoveWindow expects the dialog's client
    // coordinates.
    ScreenToClient(&rect);
    // Only the top edge moves, so the tree becomes 18 pixels shorter and its bottom stays in
    // place.
    rect.top += 18;
    tree().MoveWindow(&rect);
    if (ok != nullptr) {
        ok->GetWindowRect(&rect);
        ScreenToClient(&rect);
        // Widens the button by 30 pixels to the left; the right edge stays where it was.
        rect.left -= 30;
        ok->MoveWindow(&rect);
        ok->SetWindowText(loadResWString(kRemoveSelected));
    }
    if (CWnd* explanation = GetDlgItem(kExplanation)) {
        explanation->SetWindowText(loadResWString(kRemoveExplanation));
        explanation->ShowWindow(SW_SHOW);
    }
    return result;
}

void CSelectContactsToUnshareDialog::Populate() {
    // The tree stays empty for a missing, private or unstored album, and OnInitDialog then shows
    // the message instead.
    if (m_album == nullptr || m_album->getShareState() == CAlbumCommon::kSharePrivate ||
        m_album->getStoredAlbum() == nullptr) {
        return;
    }
    std::vector<VlCollectionObject::ShareEntry> shares;
    m_album->getStoredAlbum()->getShares(shares);
    const bool mine = m_album->isMine();
    const std::u16string user = currentUserName();
    for (const auto& share : shares) {
        // The user's own album lists every share. On another's album a share that is not pending
        // is listed only if the user made it; with no user name known, only the pending ones
        // remain.
        if (!mine && !share.pending && (user.empty() || share.sharer != user)) {
            continue;
        }
        if (VlContact* contact = CContactSet::instance().findContactByEmail(share.recipient)) {
            AddItem(contactText(*contact), 0, contact);
        } else {
            // With no contact to point to, the item text is the address itself, and OnOK reads it
            // back from there.
            AddItem(share.recipient, 0, nullptr);
        }
    }
}

void CSelectContactsToUnshareDialog::OnOK() {
    DsCache* cache = DsCache::instance();
    VlDatastoreSession* session = cache != nullptr ? cache->applicationSession() : nullptr;
    VlAlbum* stored = m_album != nullptr ? m_album->getStoredAlbum() : nullptr;
    for (HTREEITEM item = tree().GetRootItem(); item != nullptr;
         item = tree().GetNextSiblingItem(item)) {
        // Without a session or a stored album every item is passed over, and the dialog still
        // closes with IDOK.
        if (!tree().GetCheck(item) || session == nullptr || stored == nullptr) {
            continue;
        }
        // The cast gives null for null item data too, which selects the item text as the
        // recipient.
        auto* contact = dynamic_cast<VlContact*>(ItemObject(item));
        const std::u16string recipient =
            contact != nullptr ? contact->getEmailAddr() : tree().GetItemText(item);
        // One call is made for each ticked recipient, and its outcome does not stop the loop.
        VlAlbum::unshare(*stored, *session, recipient);
    }
    EndDialog(IDOK);
}
