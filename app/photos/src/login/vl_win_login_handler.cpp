#include "login/vl_win_login_handler.h"

#include <chrono>
#include <string>

#include "framework/auth/vl_login_info.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_capability.h"
#include "framework/net/vl_net_format.h"
#include "framework/text/vl_text_encoding.h"
#include "login/login_messages.h"
#include "platform/res_lookup.h"
#include "status/vl_photos_status_manager.h"

namespace {

VlLogger* handlerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.loginhandler");
    return s_log;
}

// Results after which the user's credentials were not the trouble (5: not checked; 12: right,
// but too many devices at work).
bool isAuthenticationFailure(int32_t status) {
    switch (status) {
        case 4:
        case 5:
        case 12:
        case 6:
        case 8:
        case 9:
        case 10:
        case 11:
            return false;
        default:
            return true;
    }
}

}  // namespace

VlWinLoginHandler::VlWinLoginHandler(UiPostTarget& mainFrame,
                                     std::shared_ptr<VlCountdown> appCounter)
    : m_mainFrame(mainFrame), m_appCounter(std::move(appCounter)) {}

VlWinLoginHandler::~VlWinLoginHandler() = default;

ui::WPARAM VlWinLoginHandler::self() const {
    return reinterpret_cast<ui::WPARAM>(this);
}

void VlWinLoginHandler::post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (!m_mainFrame.post(msg, wParam, lParam)) {
        VL_LOG(handlerLog(), kLogDebug1, u"the main frame took no message " << msg);
    }
}

bool VlWinLoginHandler::requestCredentials() {
    std::u16string userName;
    std::u16string password;
    // Both reads succeed exactly when a login is remembered.
    if (!m_rememberedRefused && readRememberedUserName(userName) &&
        readRememberedPassword(password)) {
        VlLoginInfo login;
        login.setUsername(userName);
        login.setPassword(password);
        supplyCredentials(login);
        return true;
    }
    post(photos_msg::kAskCredentials, self(), 1);
    return true;
}

void VlWinLoginHandler::supplyCredentials(const VlLoginInfo& login) {
    m_remembered.set(login.getUsername(), login.getPassword());
    VlBlockingLoginHandler::supplyCredentials(login.getUsername(), login.getPassword());
}

void VlWinLoginHandler::setLoginStatus(const VlLoginInfo&, int32_t status) {
    VL_LOG(handlerLog(), kLogDebug1, u"login status " << status);
    if (status == 4) {
        m_rememberedRefused = false;
    } else if (isAuthenticationFailure(status)) {
        m_rememberedRefused = true;
    }
    m_devicesFull = status == 12;
    // The status strip tells the connection from the sign-in on, before sync's channel opens.
    VlPhotosStatusManager::instance().setSignedIn(status == 4);
    // A notice of the attempt ("takes longer than usual") ends with its outcome; a refusal of
    // too many attempts, or of too many devices, tells its own.
    if (status != 5 && status != 12 && m_noticeTold.exchange(false)) {
        VlPhotosStatusManager::instance().setNotice(VlPhotosStatusManager::Notice::kSignIn, u"");
    }
    {
        const std::lock_guard<std::mutex> guard(m_waitLock);
        m_waitingSince = {};
    }
    switch (status) {
        case 4:
            m_remembered.save();
            post(photos_msg::kFinishStartup, 0, 0);
            break;
        case 5:
            tellNotice(photos_msg::kTextTooManyAttempts);
            break;
        case 12:
            tellNotice(photos_msg::kTextTooManyDevices);
            break;
        case 6:
            post(photos_msg::kMandatoryUpdate, self(), 0);
            break;
        case 2:
            m_remembered.forget();
            post(photos_msg::kUserDisabled, self(), 0);
            break;
        case 0:
            m_remembered.forget();
            post(photos_msg::kUserNotFound, self(), 0);
            break;
        case 1:
            m_remembered.forget();
            post(photos_msg::kWrongPassword, self(), 0);
            break;
        case 7:
            post(photos_msg::kUnregisteredUser, self(), 0);
            break;
        case 9:
            post(photos_msg::kProxyFailure, self(), 0);
            break;
        case 10:
            post(photos_msg::kProxyAuthentication, self(), 0);
            break;
        case 11:
            post(photos_msg::kProxyUserName, self(), 0);
            break;
        default:
            post(photos_msg::kLoginError, self(), 0);
            break;
    }
}

void VlWinLoginHandler::signInWaits(const VlLoginInfo&) {
    if (m_devicesFull) {
        // The try after a refusal for too many devices waits for a free place, as its words
        // say: nothing about wrong passwords, which nobody entered.
        VL_LOG(handlerLog(), kLogDebug1, u"the sign-in waits for a free place");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    int64_t waited = 0;
    bool first = false;
    {
        const std::lock_guard<std::mutex> guard(m_waitLock);
        // The first word of a sign-in that waits comes vl_net::kSignInWaitsSeconds after it was
        // sent; the next ones each second after.
        first = !m_noticeTold.load() || m_waitingSince == Clock::time_point{};
        if (first) {
            m_waitingSince = now - std::chrono::seconds(vl_net::kSignInWaitsSeconds);
        }
        waited = std::chrono::duration_cast<std::chrono::seconds>(now - m_waitingSince).count();
    }
    const std::u16string words =
        loadResString(photos_msg::kTextSignInWaits) + u"  " +
        filledText(photos_msg::kTextWaitedSeconds, {osUtf8ToWide(std::to_string(waited))});
    if (first) {
        VL_LOG(handlerLog(), kLogInfo, u"sign-in notice: " << words);
        tellNotice(photos_msg::kTextSignInWaits, words);
    } else {
        // The status line counts on; the main frame gives its words to the account dialog.
        VL_LOG(handlerLog(), kLogDebug1, u"sign-in notice: " << words);
        VlPhotosStatusManager::instance().setNotice(VlPhotosStatusManager::Notice::kSignIn, words);
    }
}

void VlWinLoginHandler::tellNotice(ui::UINT text, const std::u16string& statusWords) {
    // In the status line too: the account dialog is hidden while a remembered login signs in.
    m_noticeTold = true;
    VlPhotosStatusManager::instance().setNotice(
        VlPhotosStatusManager::Notice::kSignIn,
        statusWords.empty() ? loadResString(text) : statusWords);
    post(photos_msg::kSignInNotice, self(), static_cast<ui::LPARAM>(text));
}

std::optional<std::vector<uint8_t>> VlWinLoginHandler::loadDeviceSecret(
    const std::u16string& username) {
    std::vector<uint8_t> secret;
    readDeviceSecret(username, secret);
    return secret;
}

void VlWinLoginHandler::saveDeviceSecret(const std::u16string& username,
                                         const std::vector<uint8_t>& secret) {
    if (!writeDeviceSecret(username, secret)) {
        // The next sign-in is then one of a computer the service does not know: slower only
        // while someone guesses the account's password.
        VL_LOG(handlerLog(), kLogWarning, u"the service's secret for this computer was not kept");
    }
}

void VlWinLoginHandler::capabilityReceived(const VlCapability& capability) {
    switch (capability.getUpdateStatus()) {
        case 0:
            post(photos_msg::kUpdateRequired, 0, 0);
            break;
        case 1:
            post(photos_msg::kUpdateAvailable, 0, 0);
            break;
        default:
            break;
    }
}
