/*
 * Builds the web service's addresses, fetches short texts and signs links with the cached login.
 * For a signed link the login is read, a token is fetched through httpGetText, and that same token
 * is both hashed with the password and appended, so p belongs to the s beside it. No state is kept
 * here between calls; each one asks the login manager again. Addresses stay UTF-16 until
 * toRequestUrl encodes them as the last step before a request or the browser.
 */
#include "web/web_links.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "datastore/login/vl_login_manager.h"
#include "framework/auth/vl_hash.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/http/vl_http_get.h"
#include "platform/os/shell/vl_opener.h"

namespace {

constexpr std::size_t kMaxTextBytes = 1999;
constexpr std::size_t kMaxSignedChars = 63;

// Keeps the first 1999 bytes of a 2xx answer and stops reading there.
class TextReceiver : public vl_os::HttpReceiver {
  public:
    bool onResponse(long status, std::optional<std::uint64_t>) override {
        return vl_os::isSuccessStatus(status);
    }
    bool onData(std::string_view bytes) override {
        // The size never passes the limit, so the subtraction cannot wrap. With 1990 bytes held
        // and 20 arriving, 9 are kept and the receiver is full.
        m_bytes.append(bytes.substr(0, kMaxTextBytes - m_bytes.size()));
        if (m_bytes.size() == kMaxTextBytes) {
            m_full = true;
            return false;
        }
        return true;
    }
    const std::string& bytes() const { return m_bytes; }
    bool full() const { return m_full; }

  private:
    std::string m_bytes;
    bool m_full = false;
};

bool isSchemeChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'+' || c == u'-' || c == u'.';
}

bool startsWithScheme(const std::u16string& host) {
    const std::size_t mark = host.find(u"://");
    // A mark at 0 means nothing stands before "://", so there is no scheme to keep.
    if (mark == std::u16string::npos || mark == 0) {
        return false;
    }
    const char16_t first = host[0];
    if (!((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z'))) {
        return false;
    }
    for (std::size_t i = 1; i < mark; ++i) {
        if (!isSchemeChar(host[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

WebLogin currentWebLogin() {
    VlLoginManager& manager = VlLoginManager::instance();
    WebLogin login;
    login.host = manager.getAdminHostname();
    // The host is set even without a cached login; the other three fields then stay empty.
    if (manager.isLoginCached()) {
        const VlLoginInfo cached = manager.getCachedLogin();
        login.userName = cached.getUsername();
        login.displayName = cached.getDisplayName();
        login.password = cached.getPassword();
    }
    return login;
}

std::string toRequestUrl(const std::u16string& url) {
    return vl_os::escapeForRequestLine(wideToOsUtf8(url));
}

bool httpGetText(const std::u16string& url, std::u16string& text) {
    TextReceiver receiver;
    const vl_os::HttpResult result = vl_os::httpGet(toRequestUrl(url), receiver);
    // A stopped transfer counts as complete only when the receiver stopped it by being full; other
    // stops are failures.
    const bool complete = result.outcome == vl_os::HttpOutcome::kCompleted ||
                          (result.outcome == vl_os::HttpOutcome::kStopped && receiver.full());
    if (!complete || !vl_os::isSuccessStatus(result.status)) {
        return false;
    }
    const std::string& bytes = receiver.bytes();
    // Without a zero byte find returns npos and substr keeps everything. This is the sole write to
    // the caller's text.
    text = ansiToWide(std::string_view(bytes).substr(0, bytes.find('\0')));
    return true;
}

std::u16string fetchAutoLoginToken() {
    const WebLogin login = currentWebLogin();
    std::u16string text;
    if (!httpGetText(
            webBaseUrlOf(login.host) + u"/account/access/auto-login?name=" + login.userName,
            text)) {
        return u"";
    }
    return text;
}

std::u16string makeLinkSignature(const std::u16string& text, const std::u16string& password) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size() && i < kMaxSignedChars; ++i) {
        // Only the low byte of each character is hashed, so U+0141 counts as 0x41.
        bytes += static_cast<char>(text[i] & 0xFF);
    }
    // Sized for the longest digest VlHash offers; just the MD5 length is converted to hex below.
    uint8_t digest[VlHash::kMaxDigestLength] = {};
    VlHash::instance().hashString(VlHash::kMd5, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  bytes.size(), password, digest);
    return VlHash::toHex(digest, VlHash::digestLength(VlHash::kMd5));
}

std::u16string makeLinkSignature(const std::u16string& text) {
    return makeLinkSignature(text, currentWebLogin().password);
}

std::u16string makeSignedLink(const std::u16string& page) {
    const WebLogin login = currentWebLogin();
    const std::u16string token = fetchAutoLoginToken();
    // Passes the password read together with the user name, so u and p come from one reading of
    // the login; the overload without a password would read it again.
    const std::u16string signature = makeLinkSignature(token, login.password);
    // A page "/a" continues with "?u=", while "/a?b=1" continues with "&u=".
    const char16_t* separator = page.find(u'?') == std::u16string::npos ? u"?" : u"&";
    return webBaseUrlOf(login.host) + page + separator + u"u=" + login.userName + u"&p=" +
           signature + u"&s=" + token;
}

bool openSignedLink(const std::u16string& page, std::function<void(bool opened)> ended) {
    return vl_os::openWithDesktop(toRequestUrl(makeSignedLink(page)), std::move(ended));
}

// No slash is added at the end, so a path appended to the result has to begin with one.
std::u16string webBaseUrlOf(const std::u16string& host) {
    return startsWithScheme(host) ? host : u"http://" + host;
}

std::u16string getWebBaseUrl() {
    return webBaseUrlOf(VlLoginManager::instance().getAdminHostname());
}
