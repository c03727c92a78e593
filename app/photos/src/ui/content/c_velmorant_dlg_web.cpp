// The main content view's web addresses: Go to Web Albums and Copy Web Address.
#include <memory>

#include "datastore/contact/vl_contact.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_utils.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "platform/os/shell/vl_opener.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/dialog/message_box.h"
#include "ui/content/c_launch_web_task.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/notices/box_owner.h"
#include "web/web_links.h"

namespace {

// The configured host without a scheme of its own: the caller decides between http and https.
std::u16string hostWithoutScheme(const std::u16string& host) {
    const std::size_t mark = host.find(u"://");
    return mark == std::u16string::npos ? host : host.substr(mark + 3);
}

// The three group kinds share one section. Kinds without a case of their own, kKindOrdinary and
// kKindContact among them, get the plain section, where the user and the album part narrow the
// address.
const char16_t* sectionOf(int kind) {
    switch (kind) {
        case CAlbumCommon::kKindContacts:
            return u"/photos/myContacts";
        case CAlbumCommon::kKindGroupRoot:
        case CAlbumCommon::kKindOwnGroups:
        case CAlbumCommon::kKindReceivedGroups:
            return u"/photos/groupAlbums";
        default:
            return u"/photos";
    }
}

// On the UI thread, once the worker has built the address.
void deliverAddress(const std::u16string& address, CLaunchWebTask::Action action) {
    CVelmorantDlg* view = CVelmorantDlg::instance();
    const ui::HWND owner = view != nullptr ? view->m_hWnd : nullptr;
    // An empty address is the sign of failure for either action. execute() opens a usable browser
    // address itself, so a filled one that gets here is meant for the clipboard.
    if (address.empty()) {
        // Told once the worker gave up: the window the person is in by then owns the box.
        const std::u16string caption = loadResWString(res_id::kWarningCaption);
        ui::MessageBox(boxOwner(), CLaunchWebTask::kTryAgainText, caption.c_str(), ui::MB_OK);
        return;
    }
    // The action is tested first, so the clipboard is opened for a copy only. If it cannot be
    // opened, its content stays and no box appears.
    if (action != CLaunchWebTask::kCopyToClipboard || !ui::OpenClipboard(owner)) {
        return;
    }
    ui::EmptyClipboard();
    ui::SetClipboardData(ui::CF_UNICODETEXT, address);
    ui::CloseClipboard();
}

// Takes the parts as values on the calling thread, so the worker needs neither the window nor its
// album set later.
WebAddressParts activeAddressParts(CVelmorantDlg& view) {
    WebAddressParts parts;
    view.GetWebAddressParts(parts.kind, parts.albumPart, parts.photoPart, parts.user);
    return parts;
}

}  // namespace

// An empty result is the one sign of failure: a kind below 0 (what GetWebAddressParts leaves
// without an active album), no mirror or, for a secure address, no user or host. The secure form
// also fetches a login token, so it belongs on a worker and not on the UI thread.
std::u16string BuildWebAddress(int kind, const std::u16string& albumPart,
                               const std::u16string& photoPart, bool secure,
                               const std::u16string& user) {
    if (kind < 0 || DsCache::instance() == nullptr) {
        return u"";
    }
    const WebLogin login = currentWebLogin();
    const std::u16string host = hostWithoutScheme(login.host);
    // An empty user stands for the signed-in one, whose display name then goes into the path.
    const std::u16string pathUser = user.empty() ? login.displayName : user;
    if (secure && (pathUser.empty() || host.empty())) {
        return u"";
    }
    std::u16string address = (secure ? u"https://" : u"http://") + host +
                             u"/redirect/desktop/1.0/user/" + pathUser + sectionOf(kind) +
                             albumPart + photoPart;
    if (secure) {
        // The signature is made from the same token that is sent beside it, so both must come from
        // one fetch.
        const std::u16string token = fetchAutoLoginToken();
        // A filled album part brings its own question mark: "?album=..." goes on with "&u=", while
        // an empty one needs "?u=". The photo part begins with "&" and so relies on a filled album
        // part.
        address += albumPart.empty() ? u"?" : u"&";
        address += u"u=" + login.userName + u"&p=" + makeLinkSignature(token, login.password) +
                   u"&s=" + token;
    }
    return address;
}

CLaunchWebTask::CLaunchWebTask(WebAddressParts parts, VlTaskManager* manager, int32_t priority,
                               Action action)
    : VlTask(manager, priority), m_parts(std::move(parts)), m_action(action) {}

CLaunchWebTask::~CLaunchWebTask() = default;

// Runs on a worker. A usable browser address is finished here; an empty address, or one to copy,
// goes on to the UI group, because the message box and the clipboard are handled on the UI thread.
void CLaunchWebTask::execute() {
    std::u16string address =
        BuildWebAddress(m_parts.kind, m_parts.albumPart, m_parts.photoPart, true, m_parts.user);
    trimWhitespace(address);
    if (!address.empty() && m_action == kOpenInBrowser) {
        // A browser that cannot be started is not reported: there is nothing the user could do.
        vl_os::openWithDesktop(toRequestUrl(address));
        return;
    }
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || mirror->uiGroup() == nullptr) {
        return;
    }
    const Action action = m_action;
    // The lambda holds copies of the address and the action, not this task, so it does not depend
    // on the task still existing when it runs.
    mirror->uiGroup()->addTask(new VlInvokeFunctionTask(
        mirror->uiGroup(), [address, action] { deliverAddress(address, action); }));
}

// True means only that the task was queued; a failure to build the address is told later by
// deliverAddress(). On false the parts are dropped and nothing is shown.
bool CLaunchWebTask::queue(WebAddressParts parts, Action action) {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || mirror->generalGroup() == nullptr) {
        return false;
    }
    mirror->generalGroup()->addTask(
        new CLaunchWebTask(std::move(parts), &mirror->pool(), kPriority, action));
    return true;
}

void CVelmorantDlg::GetWebAddressParts(int& kind, std::u16string& albumPart,
                                       std::u16string& photoPart, std::u16string& user) {
    // Reset before the first return, so a caller without a ready mirror or an active album gets
    // kind -1 and no text left over from earlier.
    kind = -1;
    albumPart.clear();
    photoPart.clear();
    user.clear();
    DsCache* mirror = DsCache::instance();
    CAlbum* album = GetActiveAlbum();
    if (mirror == nullptr || !mirror->readyPosted() || album == nullptr) {
        return;
    }
    kind = album->getKind();
    if (kind == CAlbumCommon::kKindOrdinary) {
        albumPart = u"?album=" + album->getPath().getText();
        // With three photos selected the index asked for is 2. The photo part is set only in this
        // branch, after the album part, which keeps its "&" behind a "?".
        const int selected = m_albumSet.getSelectionCount();
        if (selected > 0) {
            CPhoto* last = m_albumSet.getSelectedPhoto(selected - 1);
            if (last != nullptr && last->getStoredPhoto() != nullptr) {
                photoPart = u"&photo=" + last->getStoredPhoto()->getPath().getText();
            }
        }
    }
    // For the person's own albums the user stays empty and BuildWebAddress falls back to the
    // signed-in name. The same happens when the owner's contact is not known.
    if (kind == CAlbumCommon::kKindContact || !album->isMine()) {
        if (VlContact* owner = album->getOwnerContact()) {
            user = owner->getVlDisplay();
        }
    }
}

void CVelmorantDlg::GoToWebAlbums() {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || !mirror->readyPosted() || IsImportViewCurrent()) {
        return;
    }
    CLaunchWebTask::queue(activeAddressParts(*this), CLaunchWebTask::kOpenInBrowser);
}

// Unlike GoToWebAlbums() this does not test for readiness: before the store is ready the kind is
// -1, the worker gets an empty address and the person sees the try-again box.
void CVelmorantDlg::CopyWebAddress() {
    // Built on the mirror's worker like Go to Web Albums: the auto-login request must not stall
    // the window. The clipboard changes only once a usable address has arrived.
    CLaunchWebTask::queue(activeAddressParts(*this), CLaunchWebTask::kCopyToClipboard);
}
