// Signed web links: pages of the online service opened already signed in. Each link carries
// the user name (u), a one-time auto-login text fetched from the web server (s) and the
// signature of that text with the user's password (p); the password never goes into a link.
//
// The values come from the login manager: the web host is its admin_hostname, user name,
// display name and password those of the cached login (all empty when nobody has signed in).
// Every function may run on any thread and blocks for at most one request.
#pragma once

#include <functional>
#include <string>

// The web host and the cached login, read from the login manager now.
struct WebLogin {
    std::u16string host;
    std::u16string userName;
    std::u16string displayName;
    std::u16string password;
};
WebLogin currentWebLogin();

// One GET of `url`. True for a 2xx answer; `text` is then its first 1999 bytes (fewer when the
// answer is shorter) up to the first zero byte, read as Windows-1252. False, with `text`
// untouched, when the request fails, the status is not 2xx, or a redirect is answered (none is
// followed). Characters that cannot stand in a request line are sent percent-encoded as UTF-8.
bool httpGetText(const std::u16string& url, std::u16string& text);

// The auto-login text for the cached login's user: the web base address +
// "/account/access/auto-login?name=" + user name, the user name unescaped. Empty when the
// request fails.
std::u16string fetchAutoLoginToken();

// MD5 over the low bytes of the first 63 characters of `text`, then the cached login's
// password in Windows-1252, as 32 upper-case hexadecimal digits.
std::u16string makeLinkSignature(const std::u16string& text);
std::u16string makeLinkSignature(const std::u16string& text, const std::u16string& password);

// The signed link to `page` (a path, with or without a query of its own): the web base address +
// page, then u, p and s, fetching a fresh auto-login text.
std::u16string makeSignedLink(const std::u16string& page);
// Opens makeSignedLink(page) in the user's browser; false when the opener cannot be started.
// When it was, `ended` (if any) is called on another thread once the opener has ended, with
// whether it opened the page (vl_os::openWithDesktop).
bool openSignedLink(const std::u16string& page, std::function<void(bool opened)> ended = {});

// The web host as an absolute address: "http://" in front unless it already starts with a
// scheme ("https://h").
std::u16string getWebBaseUrl();
std::u16string webBaseUrlOf(const std::u16string& host);

// The address in the form libcurl and the opener take: UTF-8 with the characters that cannot
// stand in a request line percent-encoded.
std::string toRequestUrl(const std::u16string& url);
