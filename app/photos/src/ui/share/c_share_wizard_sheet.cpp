/*
 * Leads the user through sharing albums: choosing them, naming the recipients, and confirming. The
 * sheet adds the album page only when it is opened without an album; the pages reach each other's
 * choices through the sheet. Leaving the album page stores the checked albums, leaving the
 * contacts page rebuilds the recipient list from the typed text, and the confirmation page
 * summarises both. Finish reads the last check box and calls ShareAlbums, which shares the stored
 * albums with one address after another.
 */
#include "ui/share/c_share_wizard_sheet.h"

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/login/vl_login_manager.h"
#include "framework/auth/vl_login_info.h"
#include "framework/text/vl_text_utils.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_contact_set.h"
#include "photo/album/vl_album.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/scroll_bar.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/win32_helpers.h"
#include "ui/share/c_select_contacts_dialog.h"
#include "ui/share/share_album_source.h"
#include "ui/share/share_contacts.h"
#include "ui/share/share_strings.h"

using namespace ui;
using namespace share_strings;

namespace {

constexpr int kAlbumTree = 1136;
constexpr int kAlbumsTitle = 1140;
constexpr int kAlbumsPictureStatic = 1138;
constexpr int kToEdit = 1239;
constexpr int kMessageEdit = 1240;
constexpr int kHintLabel = 1241;
constexpr int kMessageLabelId = 1242;
constexpr int kAddressBookButton = 1143;
// Both the contacts page and the confirmation page bind this id, each to its own check box.
// Control ids need to be unique only within one page.
constexpr int kCheckBox = 1222;
constexpr int kTopLabel = 1177;
constexpr int kSummaryEdit = 1237;

constexpr UINT kAlbumsTemplate = 1137;
constexpr UINT kContactsTemplate = 527;
constexpr UINT kConfirmationTemplate = 1174;

const COLORREF kSkinBackground = RGB(234, 239, 242);

std::u16string lowerCase(std::u16string text) {
    toLowerInPlace(text);
    return text;
}

// Puts the separator only between parts: "a" and "b" with ", " give "a, b", one part stands alone,
// and no parts give an empty text.
std::u16string joined(const std::vector<std::u16string>& parts, const std::u16string& between) {
    std::u16string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? u"" : between) + parts[i];
    }
    return text;
}

// Item data is read as a CAlbum without a check of its type, so trees passed here must hold albums
// or null. Callers test for null before they use the album.
CAlbum* albumOf(const CTreeCtrl& tree, HTREEITEM item) {
    return reinterpret_cast<CAlbum*>(tree.GetItemData(item));
}

// Without an album, or with a shared or private one, the caption speaks of sharing, and the
// album's name is added when there is one. A public album gets the caption for sending a note
// instead.
std::u16string wizardCaption(const CAlbum* album) {
    if (album == nullptr) {
        return loadResWString(kShareAlbum);
    }
    if (album->getShareState() == CAlbumCommon::kSharePublic) {
        return loadResWString(kSendNote);
    }
    return loadResWString(kShareAlbum) + u": " + album->getDisplayName();
}

}  // namespace

// Returns an empty name when there is neither a cached login nor a cache, so callers must test for
// it before comparing or sending.
std::u16string currentUserName() {
    VlLoginManager& manager = VlLoginManager::instance();
    if (manager.isLoginCached()) {
        return manager.getCachedLogin().getUsername();
    }
    // Offline, the mirror keeps the name the store was opened for.
    DsCache* cache = DsCache::instance();
    return cache != nullptr ? cache->loginUserName() : std::u16string();
}

// ---- CShareWizardSheet ----------------------------------------------------------------------

CShareWizardSheet::CShareWizardSheet(CAlbum* album, const ShareAlbumSource* source, CWnd* parent)
    : CSkinnedPropertySheet(wizardCaption(album)),
      m_album(album),
      m_source(source),
      m_showAlbumsPage(album == nullptr) {
    m_pParentWnd = parent;
    for (CSkinnedPropertyPage* page : {static_cast<CSkinnedPropertyPage*>(&m_albumsPage),
                                       static_cast<CSkinnedPropertyPage*>(&m_contactsPage),
                                       static_cast<CSkinnedPropertyPage*>(&m_confirmationPage)}) {
        page->m_psp.dwFlags &= ~PSP_HASHELP;
    }
    // Pages appear in the order they are added. Whether the album page takes part is fixed here in
    // m_showAlbumsPage, because m_album may be set later by that page and can no longer tell.
    if (m_showAlbumsPage) {
        AddPage(&m_albumsPage);
    }
    AddPage(&m_contactsPage);
    AddPage(&m_confirmationPage);
    m_psh.dwFlags &= ~PSH_HASHELP;
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
}

const CRuntimeClass* CShareWizardSheet::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CShareWizardSheet", CSkinnedPropertySheet::GetThisClass());
    return &c;
}

const CRuntimeClass* CShareWizardSheet::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CShareWizardSheet::OnInitDialog() {
    const BOOL result = CSkinnedPropertySheet::OnInitDialog();
    SetBkColor(kSkinBackground);
    return result;
}

BOOL CShareWizardSheet::PreTranslateMessage(MSG* msg) {
    // Return belongs to the edits; it never presses the wizard's default button.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
        // FALSE lets the key go on to the focused control by normal dispatch, while the base
        // class, which would treat it as a dialog key, is skipped.
        return FALSE;
    }
    return CSkinnedPropertySheet::PreTranslateMessage(msg);
}

// Posted because pages call this while they are being activated: the buttons are then set after
// the sheet has finished switching pages.
void CShareWizardSheet::PostWizardButtons(DWORD flags) {
    PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

// A single album takes precedence over the album page's list. With two albums checked, m_album is
// null and the list is returned; with one, the page has set m_album and the result is that album.
std::vector<CAlbum*> CShareWizardSheet::albums() const {
    if (m_album != nullptr) {
        return {m_album};
    }
    return m_albumsPage.chosenAlbums();
}

// Also true when there are no albums at all.
bool CShareWizardSheet::HasNoOwnAlbum() const {
    for (CAlbum* album : albums()) {
        if (album->isMine()) {
            return false;
        }
    }
    return true;
}

// Turns the typed recipients into the addresses to send to. The user's own address is taken as it
// is; others go through the cache, and the address of the contact it returns is used rather than
// the typed one. A recipient without a contact is left out, so without a cache only the user's own
// address can remain. The copy to the user is added only if the user was not already named.
std::vector<std::u16string> CShareWizardSheet::CollectRecipientAddresses() {
    const std::u16string user = currentUserName();
    DsCache* cache = DsCache::instance();
    std::vector<std::u16string> addresses;
    bool userIncluded = false;
    for (const std::u16string& recipient : m_contactsPage.recipients()) {
        if (!user.empty() && recipient == user) {
            addresses.push_back(recipient);
            userIncluded = true;
            continue;
        }
        VlContact* contact = cache != nullptr ? cache->addShareRecipient(recipient) : nullptr;
        if (contact != nullptr) {
            addresses.push_back(contact->getEmailAddr());
        }
    }
    // Without a signed-in user there is no copy to send.
    if (!userIncluded && !user.empty() && m_confirmationPage.sendMeCopy()) {
        addresses.push_back(user);
    }
    return addresses;
}

// Makes one share call per address, each with all the stored albums: 2 albums and 3 addresses give
// 3 calls. Albums without a stored counterpart are left out. m_shared turns true only once a call
// has been made, so it stays unchanged when there is no session, stored album or address.
void CShareWizardSheet::ShareAlbums() {
    std::vector<VlAlbum*> stored;
    for (CAlbum* album : albums()) {
        if (VlAlbum* vlAlbum = album->getStoredAlbum()) {
            stored.push_back(vlAlbum);
        }
    }
    DsCache* cache = DsCache::instance();
    VlDatastoreSession* session = cache != nullptr ? cache->applicationSession() : nullptr;
    const std::vector<std::u16string> addresses = CollectRecipientAddresses();
    if (session == nullptr || stored.empty()) {
        return;
    }
    for (const std::u16string& address : addresses) {
        m_contactsPage.readControls();
        VlAlbum::shareAlbums(stored, address, m_contactsPage.message(), m_contactsPage.restricted(),
                             true, *session);
        m_shared = true;
    }
}

// ---- CShareWizAlbumsPage --------------------------------------------------------------------

CShareWizAlbumsPage::CShareWizAlbumsPage() : CSkinnedPropertyPage(kAlbumsTemplate) {}

const MessageMap* CShareWizAlbumsPage::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedPropertyPage::GetThisMessageMap(),
        {
            ui::OnNotify(TVN_SELCHANGING, kAlbumTree, &CShareWizAlbumsPage::OnSelChanging),
            ui::OnNotify(NM_DBLCLK, kAlbumTree, &CShareWizAlbumsPage::OnDblClick),
            ui::OnNotify(NM_CLICK, kAlbumTree, &CShareWizAlbumsPage::OnClickTree),
        }};
    return &map;
}

const MessageMap* CShareWizAlbumsPage::GetMessageMap() const {
    return GetThisMessageMap();
}

void CShareWizAlbumsPage::DoDataExchange(CDataExchange* dx) {
    CSkinnedPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kAlbumTree, m_tree);
    DDX_Control(dx, kAlbumsTitle, m_title);
}

CShareWizardSheet* CShareWizAlbumsPage::sheet() const {
    return static_cast<CShareWizardSheet*>(GetSheet());
}

BOOL CShareWizAlbumsPage::OnInitDialog() {
    const BOOL result = CSkinnedPropertyPage::OnInitDialog();
    SetBkColor(kSkinBackground);
    m_title.SetBackgroundColor(kSkinBackground);
    m_title.SetBold();
    if (CWnd* picture = GetDlgItem(kAlbumsPictureStatic);
        picture != nullptr && loadResBitmap(kAlbumsPicture, m_picture)) {
        // The picture control only uses the bitmap's handle, so the bitmap is kept in a member
        // that lives as long as the page.
        picture->SendMessage(STM_SETIMAGE, IMAGE_BITMAP,
                             reinterpret_cast<LPARAM>(static_cast<HBITMAP>(m_picture)));
    }
    // The check-box style has to be set after the control exists and before items are added;
    // otherwise their boxes may not appear or take a state.
    m_tree.ModifyStyle(0, TVS_CHECKBOXES);
    fillTree();
    return result;
}

// Copies the fitting part of the main window's tree. An active album of the user's own, a group
// album or no active album leads to the user's root; a contact's node leads to itself, and another
// person's album to its parent node. If that node is missing, nothing is copied. Without a source
// the page stays empty.
void CShareWizAlbumsPage::fillTree() {
    const ShareAlbumSource* source = sheet() != nullptr ? sheet()->source() : nullptr;
    if (source == nullptr) {
        return;
    }
    const CTreeCtrl& main = source->albumTree();
    CAlbum* active = source->activeAlbum();
    HTREEITEM root = source->userRootItem();
    CAlbum* contactNode = nullptr;
    if (active == nullptr || (active->getKind() != CAlbumCommon::kKindContact &&
                              (active->isMine() || active->isGroupAlbum()))) {
        // The user's own albums and group albums (and a start without an active album) offer
        // the user's root.
    } else {
        contactNode =
            active->getKind() == CAlbumCommon::kKindContact ? active : active->parentAlbum();
        root = contactNode != nullptr ? reinterpret_cast<HTREEITEM>(contactNode->getTreeItem())
                                      : nullptr;
        m_contactMode = true;
    }
    if (root != nullptr) {
        const CAlbum* rootAlbum = albumOf(main, root);
        // The group branches are added only beside the user's root and only when they have
        // children, so a contact's tree shows that contact's albums alone and no empty group
        // heading appears.
        const bool userRoot =
            rootAlbum != nullptr && rootAlbum->getKind() == CAlbumCommon::kKindRootAlbum;
        copyTreeSubtree(main, root, m_tree, userRoot);
        if (userRoot) {
            for (HTREEITEM groups : {source->ownGroupsItem(), source->receivedGroupsItem()}) {
                if (groups != nullptr && main.GetChildItem(groups) != nullptr) {
                    copyTreeSubtree(main, groups, m_tree, true);
                }
            }
        }
    }
    if (m_contactMode && contactNode != nullptr) {
        std::u16string name;
        if (VlContact* contact = contactNode->getContact()) {
            // The first name is preferred and the display name is the fallback; a node without a
            // contact uses its own name.
            name = contact->getFirstName().empty() ? contact->getDisplayName()
                                                   : contact->getFirstName();
        } else {
            name = contactNode->getDisplayName();
        }
        m_title.SetWindowText(name + loadResWString(kContactsAlbums));
    }
    m_tree.Select(nullptr, TVGN_CARET);
    // Checks the album the user started from, if it may be shared, and scrolls it to the top
    // without selecting it. The search covers each top-level item because groups may have been
    // copied beside the root.
    if (active != nullptr && active->canReshare()) {
        for (HTREEITEM item = m_tree.GetRootItem(); item != nullptr;
             item = m_tree.GetNextSiblingItem(item)) {
            if (HTREEITEM found = findItem(item, active)) {
                m_tree.SetCheck(found, TRUE);
                m_tree.Select(found, TVGN_FIRSTVISIBLE);
                break;
            }
        }
    }
}

// Searches the item first, then its children in depth. The match is by pointer, so the copied
// items must carry the same album objects as the main tree.
HTREEITEM CShareWizAlbumsPage::findItem(HTREEITEM item, const CAlbum* album) const {
    if (albumOf(m_tree, item) == album) {
        return item;
    }
    for (HTREEITEM child = m_tree.GetChildItem(item); child != nullptr;
         child = m_tree.GetNextSiblingItem(child)) {
        if (HTREEITEM found = findItem(child, album)) {
            return found;
        }
    }
    return nullptr;
}

// Looks at the item, its following siblings and everything below them, and stops at the first hit.
// A check alone is not enough: SetItemCheckRecursive also ticks items without an album and own
// albums whatever canReshare says. An empty tree gives false.
bool CShareWizAlbumsPage::anyShareableChecked(HTREEITEM item) const {
    for (; item != nullptr; item = m_tree.GetNextSiblingItem(item)) {
        const CAlbum* album = albumOf(m_tree, item);
        if (m_tree.GetCheck(item) && album != nullptr && album->canReshare()) {
            return true;
        }
        if (anyShareableChecked(m_tree.GetChildItem(item))) {
            return true;
        }
    }
    return false;
}

// With no shareable album checked the flags are 0, which disables Next.
void CShareWizAlbumsPage::updateButtons() {
    sheet()->PostWizardButtons(anyShareableChecked(m_tree.GetRootItem()) ? PSWIZB_NEXT : 0);
}

BOOL CShareWizAlbumsPage::OnSetActive() {
    updateButtons();
    return CSkinnedPropertyPage::OnSetActive();
}

// Adds the item's album before those of its children, so the list follows the order of the tree.
// Unlike anyShareableChecked it does not visit siblings; the caller loops over the top level. The
// same condition is used in both, so an enabled Next means at least one album is collected.
void CShareWizAlbumsPage::collect(HTREEITEM item) {
    CAlbum* album = albumOf(m_tree, item);
    if (m_tree.GetCheck(item) && album != nullptr && album->canReshare()) {
        m_albums.push_back(album);
    }
    for (HTREEITEM child = m_tree.GetChildItem(item); child != nullptr;
         child = m_tree.GetNextSiblingItem(child)) {
        collect(child);
    }
}

LRESULT CShareWizAlbumsPage::OnWizardNext() {
    // Cleared first so that coming back and choosing again does not add to the earlier choice.
    m_albums.clear();
    for (HTREEITEM item = m_tree.GetRootItem(); item != nullptr;
         item = m_tree.GetNextSiblingItem(item)) {
        collect(item);
    }
    // One album is also set as the sheet's single album, which selects the captions and texts for
    // one. For several it must be null, or albums() would return the old single album in place of
    // the list.
    sheet()->setAlbum(m_albums.size() == 1 ? m_albums.front() : nullptr);
    return 0;
}

// Gives the item and everything below it the same state and opens the branches, so the user sees
// what was changed. An album that is neither the user's own nor shareable keeps its state, but its
// children are still visited.
void CShareWizAlbumsPage::SetItemCheckRecursive(HTREEITEM item, bool check) {
    const CAlbum* album = albumOf(m_tree, item);
    if (album == nullptr || album->isMine() || album->canReshare()) {
        m_tree.SetCheck(item, check ? TRUE : FALSE);
    }
    if (m_tree.GetChildItem(item) != nullptr) {
        m_tree.Expand(item, TVE_EXPAND);
        for (HTREEITEM child = m_tree.GetChildItem(item); child != nullptr;
             child = m_tree.GetNextSiblingItem(child)) {
            SetItemCheckRecursive(child, check);
        }
    }
}

// TRUE refuses the change of selection: in this tree only the check boxes carry the choice.
void CShareWizAlbumsPage::OnSelChanging(NMHDR*, LRESULT* result) {
    *result = TRUE;
}

// A nonzero result stops the control's own handling, so a double click does not open or close a
// branch.
void CShareWizAlbumsPage::OnDblClick(NMHDR*, LRESULT* result) {
    *result = -1;
}

void CShareWizAlbumsPage::OnClickTree(NMHDR*, LRESULT* result) {
    *result = 0;
    const DWORD position = GetMessagePos();
    // The position is in screen coordinates, packed as two signed 16-bit values. The casts keep
    // the sign for monitors left of or above the main one: a low word of 65526 becomes -10, not
    // 65526.
    POINT at{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    m_tree.ScreenToClient(&at);
    UINT flags = 0;
    HTREEITEM item = m_tree.HitTest(CPoint(at.x, at.y), &flags);
    if (item == nullptr) {
        return;
    }
    const bool old = m_tree.GetCheck(item) != FALSE;
    // The box is tested before the rest of the item because TVHT_ONITEM includes the bit for the
    // box as well. On the box, the item is set back to its old state at the end; on the icon or
    // label the control toggles nothing, so the new state stays. updateButtons has to run before
    // the state is set back, since it reads the boxes as they stand.
    if (flags == TVHT_ONITEMSTATEICON) {
        SetItemCheckRecursive(item, !old);
        updateButtons();
        // The control toggles the box itself once this notification returns.
        m_tree.SetCheck(item, old ? TRUE : FALSE);
    } else if ((flags & TVHT_ONITEM) != 0) {
        SetItemCheckRecursive(item, !old);
        updateButtons();
    }
}

// ---- CShareWizContactsPage ------------------------------------------------------------------

CShareWizContactsPage::CShareWizContactsPage() : CSkinnedPropertyPage(kContactsTemplate) {}

const MessageMap* CShareWizContactsPage::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedPropertyPage::GetThisMessageMap(),
        {
            ui::OnCommand(kAddressBookButton, &CShareWizContactsPage::OnAddressBook),
            ui::OnWmCtlColor(&CShareWizContactsPage::OnCtlColor),
        }};
    return &map;
}

const MessageMap* CShareWizContactsPage::GetMessageMap() const {
    return GetThisMessageMap();
}

void CShareWizContactsPage::DoDataExchange(CDataExchange* dx) {
    CSkinnedPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kToEdit, m_toEdit);
    DDX_Control(dx, kMessageEdit, m_messageEdit);
    DDX_Control(dx, kAddressBookButton, m_addressBook);
    DDX_Control(dx, kCheckBox, m_restrictedBox);
    DDX_Text(dx, kToEdit, m_to);
    DDX_Text(dx, kMessageEdit, m_message);
    DDX_Check(dx, kCheckBox, m_restricted);
}

// Paints the address book button's background in the skin's colour. The brush is made on first use
// and kept in a member, as the system only borrows the returned handle. Other controls go to the
// base class.
HBRUSH CShareWizContactsPage::OnCtlColor(CDC* dc, CWnd* control, UINT type) {
    if (control != nullptr && control->GetSafeHwnd() == m_addressBook.GetSafeHwnd()) {
        if (m_skinBrush.GetSafeHandle() == nullptr) {
            m_skinBrush.CreateSolidBrush(kSkinBackground);
        }
        return static_cast<HBRUSH>(m_skinBrush.GetSafeHandle());
    }
    return CSkinnedPropertyPage::OnCtlColor(dc, control, type);
}

CShareWizardSheet* CShareWizContactsPage::sheet() const {
    return static_cast<CShareWizardSheet*>(GetSheet());
}

BOOL CShareWizContactsPage::OnInitDialog() {
    const BOOL result = CSkinnedPropertyPage::OnInitDialog();
    SetBkColor(kSkinBackground);
    if (CWnd* hint = GetDlgItem(kHintLabel)) {
        hint->SetWindowText(loadResWString(kAddressHint));
    }
    if (CWnd* label = GetDlgItem(kMessageLabelId)) {
        label->SetWindowText(loadResWString(kMessageLabel) + u":");
    }
    m_restrictedBox.SetWindowText(loadResWString(kRestrictedCaption));
    const std::u16string restrictedTip = loadResWString(kRestrictedTip);
    m_restrictedBox.SetTooltipText(restrictedTip.c_str());

    const std::vector<CAlbum*> albums = sheet()->albums();
    // Starts false for an empty list, which then gets the default message. One group album gets
    // the text for one, two get the text for several, and a group album together with an ordinary
    // one gets the default.
    bool allGroups = !albums.empty();
    for (CAlbum* album : albums) {
        allGroups = allGroups && album->isGroupAlbum();
    }
    const bool single = sheet()->album() != nullptr;
    m_message = loadResWString(!allGroups ? kDefaultMessage
                               : single   ? kGroupAlbumMessage
                                          : kGroupAlbumsMessage);

    const UINT images[3] = {kAddressBookHover, kAddressBookNormal, kAddressBookDisabled};
    for (int i = 0; i < 3; ++i) {
        loadResBitmap(images[i], m_bitmaps[i]);
    }
    m_addressBook.SetImage(CButtonST::Image::Hover, m_bitmaps[0]);
    m_addressBook.SetImage(CButtonST::Image::Normal, m_bitmaps[1]);
    m_addressBook.SetImage(CButtonST::Image::Disabled, m_bitmaps[2]);
    m_addressBook.SetImage(CButtonST::Image::Pressed, m_bitmaps[0]);
    m_addressBook.SetTransparentColor(RGB(255, 255, 255));
    const std::u16string bookTip = loadResWString(kAddressBookTip);
    m_addressBook.SetTooltipText(bookTip.c_str());
    // Writes the chosen message into its edit, so it must follow the assignment to m_message.
    UpdateData(FALSE);
    return result;
}

// Sets the restriction box afresh unless the user comes back from the confirmation page, whose
// OnWizardBack sets m_returning; then the user's own choice stays. The flag counts for one
// activation only.
BOOL CShareWizContactsPage::OnSetActive() {
    CShareWizardSheet* owner = sheet();
    owner->PostWizardButtons(owner->showsAlbumsPage() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_NEXT);
    if (!m_returning) {
        m_restrictedBox.SetCheck(BST_UNCHECKED);
        CAlbum* album = owner->album();
        // A single album that is already shared shows its stored setting; several albums or one
        // not yet shared start unchecked.
        if (album != nullptr && album->getShareState() == CAlbumCommon::kShareShared &&
            album->getStoredAlbum() != nullptr) {
            m_restrictedBox.SetCheck(album->getStoredAlbum()->isRestricted() ? BST_CHECKED
                                                                             : BST_UNCHECKED);
        }
        // The restriction is offered only if at least one of the albums is the user's own.
        if (owner->HasNoOwnAlbum()) {
            m_restrictedBox.SetCheck(BST_UNCHECKED);
            m_restrictedBox.EnableWindow(FALSE);
        } else {
            m_restrictedBox.EnableWindow(TRUE);
        }
    }
    m_returning = false;
    return CSkinnedPropertyPage::OnSetActive();
}

// The address is taken from the first album; without albums or an owner contact it is empty, which
// AddRecipient treats as no owner to compare with.
std::u16string CShareWizContactsPage::ownerAddress() const {
    const std::vector<CAlbum*> albums = sheet()->albums();
    if (albums.empty()) {
        return {};
    }
    VlContact* owner = albums.front()->getOwnerContact();
    return owner != nullptr ? owner->getEmailAddr() : std::u16string();
}

// Tries the token as an address first and only then as the name of a contact list. The owner of
// the album is refused, and an address already present is not added twice.
CShareWizContactsPage::AddResult CShareWizContactsPage::AddRecipient(const std::u16string& token) {
    if (token.empty()) {
        return kInvalid;
    }
    if (isValidEmailAddress(token.c_str())) {
        const std::u16string owner = ownerAddress();
        if (!owner.empty() && lowerCase(token) == owner) {
            return kOwner;
        }
        for (const std::u16string& recipient : m_recipients) {
            if (recipient == token) {
                return kDuplicate;
            }
        }
        m_recipients.push_back(token);
        return kAdded;
    }
    VlContactGroup* list = CContactSet::instance().findGroupByName(token);
    if (list == nullptr) {
        return kInvalid;
    }
    // A list is expanded into its members' addresses through the same checks. Their results are
    // ignored, so a list counts as added even if it is empty or its members were already there or
    // include the owner.
    for (VlContact* contact : contactsOfList(*list)) {
        AddRecipient(contact->getEmailAddr());
    }
    return kAdded;
}

bool CShareWizContactsPage::ValidateRecipients() {
    UpdateData(TRUE);
    m_recipients.clear();
    std::vector<std::u16string> invalid;
    bool ownerNamed = false;
    auto add = [&](const std::u16string& token) {
        switch (AddRecipient(token)) {
            case kInvalid:
                invalid.push_back(token);
                break;
            case kOwner:
                ownerNamed = true;
                break;
            default:
                break;
        }
    };
    static const std::u16string kSeparators = u";, \n\r\t";
    std::u16string token;
    for (char16_t c : m_to) {
        if (kSeparators.find(c) != std::u16string::npos) {
            // Separators in a row, as in ", ", produce no empty token, which AddRecipient would
            // report as invalid.
            if (!token.empty()) {
                add(token);
                token.clear();
            }
        } else {
            token += c;
        }
    }
    // The last token usually has no separator behind it and has to be added here.
    if (!token.empty()) {
        add(token);
    }
    if (!invalid.empty()) {
        std::u16string text = loadResWString(kInvalidAddresses);
        for (const std::u16string& entry : invalid) {
            text += u"\n" + entry;
        }
        const std::u16string caption = loadResWString(kInvalidEntriesCaption);
        ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
        return false;
    }
    // Naming the owner is an error only if nobody else remains; beside other recipients the owner
    // is left out without a message.
    if (m_recipients.empty() && ownerNamed) {
        const std::u16string text = loadResWString(kOwnerRecipient);
        const std::u16string caption = loadResWString(kInvalidEntriesCaption);
        ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
        return false;
    }
    return true;
}

// A result of -1 keeps the wizard on this page, so invalid entries must be corrected before going
// back too.
LRESULT CShareWizContactsPage::OnWizardBack() {
    return ValidateRecipients() ? 0 : -1;
}

LRESULT CShareWizContactsPage::OnWizardNext() {
    if (!ValidateRecipients()) {
        return -1;
    }
    if (m_recipients.empty()) {
        const std::u16string text = loadResWString(kNoAddresses);
        const std::u16string caption = loadResWString(kNoContactsCaption);
        ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
        return -1;
    }
    return 0;
}

// The text is checked first because the chooser starts from m_recipients and replaces it on OK.
// After Cancel the typed text stays as it was.
void CShareWizContactsPage::OnAddressBook() {
    if (!ValidateRecipients()) {
        return;
    }
    CSelectContactsToShareDialog chooser(m_recipients, this);
    if (chooser.DoModal() != IDOK) {
        return;
    }
    m_to.clear();
    for (const std::u16string& recipient : m_recipients) {
        // The separator after the last entry does no harm, as ValidateRecipients skips empty
        // tokens when it reads the text again.
        m_to += recipient + u", ";
    }
    m_toEdit.SetWindowText(m_to);
}

// ---- CShareWizConfirmationPage --------------------------------------------------------------

CShareWizConfirmationPage::CShareWizConfirmationPage()
    : CSkinnedPropertyPage(kConfirmationTemplate) {}

void CShareWizConfirmationPage::DoDataExchange(CDataExchange* dx) {
    CSkinnedPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kTopLabel, m_top);
    DDX_Control(dx, kCheckBox, m_copyBox);
    DDX_Text(dx, kTopLabel, m_topText);
    DDX_Text(dx, kSummaryEdit, m_summary);
    DDX_Check(dx, kCheckBox, m_sendMeCopy);
}

CShareWizardSheet* CShareWizConfirmationPage::sheet() const {
    return static_cast<CShareWizardSheet*>(GetSheet());
}

BOOL CShareWizConfirmationPage::OnInitDialog() {
    const BOOL result = CSkinnedPropertyPage::OnInitDialog();
    SetBkColor(kSkinBackground);
    m_top.SetBackgroundColor(kSkinBackground);
    m_top.SetBold();
    m_copyBox.SetWindowText(loadResWString(kSendMeCopy));
    const std::u16string tip = loadResWString(kSendMeCopyTip);
    m_copyBox.SetTooltipText(tip.c_str());
    return result;
}

// Lists the albums and the names of the recipients. The title depends on whether the sheet has a
// single album. Lines end in \r\n, which a multi-line edit needs to break them.
void CShareWizConfirmationPage::BuildSummary() {
    CShareWizardSheet* owner = sheet();
    m_topText =
        owner->album() != nullptr ? loadResWString(kSummaryTitle) : loadResWString(kAlbumsUpdated);
    std::vector<std::u16string> names;
    for (CAlbum* album : owner->albums()) {
        names.push_back(album->getDisplayName());
    }
    std::vector<std::u16string> people;
    for (const std::u16string& recipient : owner->contactsPage().recipients()) {
        people.push_back(CContactSet::instance().getNameForEmail(recipient));
    }
    m_summary = loadResWString(kAlbumsShared) + u":\r\n" + joined(names, u", ") + u"\r\n\r\n" +
                loadResWString(kEmailSent) + u":\r\n" + joined(people, u", ") + u"\r\n\r\n" +
                loadResWString(kSummaryClosing) + u"\r\n\r\n";
    // Cuts white space from the end: for "abc\r\n" the last other character is at 2, so the text
    // is erased from 3. A text of white space alone becomes empty.
    const size_t end = m_summary.find_last_not_of(u" \t\r\n");
    m_summary.erase(end == std::u16string::npos ? 0 : end + 1);
}

BOOL CShareWizConfirmationPage::OnSetActive() {
    sheet()->PostWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    // The summary is rebuilt on each visit, since albums and recipients may have changed after
    // Back. UpdateData then puts it into the edit, which must happen before the scroll bar is
    // looked at, as its state depends on the text.
    BuildSummary();
    UpdateData(FALSE);
    if (CWnd* summary = GetDlgItem(kSummaryEdit)) {
        SCROLLBARINFO info{};
        info.cbSize = sizeof(info);
        // The first state entry describes the scroll bar as a whole; marked unavailable, it has
        // nothing to scroll and is hidden. It is also hidden when the query fails.
        const bool available = GetScrollBarInfo(summary->GetSafeHwnd(), OBJID_VSCROLL, &info) &&
                               (info.rgstate[0] & STATE_SYSTEM_UNAVAILABLE) == 0;
        ShowScrollBar(summary->GetSafeHwnd(), SB_VERT, available ? TRUE : FALSE);
    }
    return CSkinnedPropertyPage::OnSetActive();
}

LRESULT CShareWizConfirmationPage::OnWizardBack() {
    // Tells the contacts page to keep its restriction box as the user left it; otherwise its
    // OnSetActive would set it afresh.
    sheet()->contactsPage().setReturning(true);
    return 0;
}

BOOL CShareWizConfirmationPage::OnWizardFinish() {
    // Reads the copy box into m_sendMeCopy, which CollectRecipientAddresses asks for during
    // ShareAlbums, so this has to come first.
    UpdateData(TRUE);
    sheet()->ShareAlbums();
    return CSkinnedPropertyPage::OnWizardFinish();
}
