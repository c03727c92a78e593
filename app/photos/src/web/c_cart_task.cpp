/*
 * Runs one print cart operation per task and reports through the posted callback. The constructor
 * takes host, display name and user name once, so every address the task builds uses the same
 * values, while the token and the signature's password are read from the login manager again at
 * run time. Control then goes from execute to one branch chosen by the mode.
 */
#include "web/c_cart_task.h"

#include <utility>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_utils.h"
#include "platform/os/shell/vl_opener.h"
#include "web/web_links.h"

namespace {

VlLogger* s_cartTaskLog = VlLogManager::instance().getLogger(u"photos.carttask");

}  // namespace

CCartTask::CCartTask(int mode, WebPost owner, VlTaskManager* pool)
    : VlTask(pool, kPriority), m_mode(mode), m_owner(std::move(owner)) {
    const WebLogin login = currentWebLogin();
    // A host configured with its scheme ("https://h") keeps it.
    m_webBase = webBaseUrlOf(login.host);
    m_displayName = login.displayName;
    m_userName = login.userName;
}

CCartTask::~CCartTask() = default;

void CCartTask::execute() {
    switch (m_mode) {
        case kGetProducts:
            getProducts();
            break;
        case kAddToCart:
            addToCart();
            break;
        case kGoToCart:
            goToCart();
            break;
        // The mode arrives as a plain int, so a value outside the enum can get here; it ends the
        // task with no request and no post.
        default:
            break;
    }
}

std::u16string CCartTask::prepare(std::u16string address) {
    trimWhitespace(address);
    VL_LOG(s_cartTaskLog, kLogDebug2, u"URL:" << address);
    return address;
}

void CCartTask::getProducts() {
    VL_LOG(s_cartTaskLog, kLogDebug2, u"Executing CCartTask - get products");
    // Fetched like every cart request, though this one neither signs nor sends it.
    fetchAutoLoginToken();
    const std::u16string address =
        prepare(m_webBase + u"/photos/user/" + m_displayName + u"/getprintproducts");
    std::u16string answer;
    // The returned bool is not needed: a failed request leaves the answer empty, so the check
    // below covers both a failure and an empty body.
    httpGetText(address, answer);
    const bool usable = !answer.empty();
    if (!usable) {
        VL_LOG(s_cartTaskLog, kLogDebug2, u"Web returned empty file");
    }
    // Posted on failure as well, with an empty text as payload, so the receiver has to test wParam
    // before it uses the text.
    m_owner(web_msg::WM_USER_CART_PRODUCTS, usable ? 1 : 0, 0, ui::MakePayload(answer));
}

void CCartTask::addToCart() {
    VL_LOG(s_cartTaskLog, kLogDebug2, u"Executing CCartTask - add to cart");
    bool allAdded = true;
    for (const CartItem& item : m_items) {
        const std::u16string token = fetchAutoLoginToken();
        const std::u16string signature = makeLinkSignature(token);
        const std::u16string address = prepare(
            m_webBase + u"/photos/user/" + item.ownerName + u"/addprints?album=" + item.albumId +
            u"&photo=" + item.photoId + u"&product=" + m_product + u"&quantity=" + m_quantity +
            u"&u=" + m_userName + u"&p=" + signature + u"&s=" + token);
        std::u16string answer;
        httpGetText(address, answer);
        // Any non-empty answer counts as success, as its text is not examined. With three items
        // and an empty second answer, the first has been sent, the third never is, and the post
        // carries 0 without saying how far the task got.
        if (answer.empty()) {
            VL_LOG(s_cartTaskLog, kLogDebug2, u"Web returned empty file");
            allAdded = false;
            break;
        }
    }
    m_owner(web_msg::WM_USER_CART_ADDED, allAdded ? 1 : 0, 0, nullptr);
}

void CCartTask::goToCart() {
    VL_LOG(s_cartTaskLog, kLogDebug2, u"Executing CCartTas - go to cart/checkout");
    const std::u16string token = fetchAutoLoginToken();
    const std::u16string signature = makeLinkSignature(token);
    const std::u16string address =
        prepare(m_webBase + u"/redirect/desktop/1.0/user/" + m_displayName + u"/shoppingcart?u=" +
                m_userName + u"&p=" + signature + u"&s=" + token);
    // The address is encoded here because it goes straight to the browser; httpGetText does this
    // itself for the other requests.
    vl_os::openWithDesktop(toRequestUrl(address));
}
