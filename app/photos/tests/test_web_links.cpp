// The auto-login fetch, the link signature and the web base address against the Python web
// host, with openssl as the digest oracle.
#include <gtest/gtest.h>

#include <chrono>

#include "web/web_links.h"
#include "web_test_support.h"

using namespace web_test;

namespace {

// Gives each test its own web host and HTTP limits. The assertion in SetUp keeps a test body from
// running against a host that did not start. The host is declared before the limits, so it is
// built first and destroyed last.
class WebLinksTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_host.running()); }
    WebHost m_host;
    ShortHttpLimits m_limits;
};

TEST_F(WebLinksTest, AutoLoginSendsTheUserNameUnescapedAndKeepsAtMost1999Bytes) {
    WebLoginSetup login(m_host.host(), "", u"a+b@x.org", u"pw", u"Ann");
    const std::u16string token = fetchAutoLoginToken();
    ASSERT_EQ(token.size(), 100u);
    const auto requests = m_host.requests();
    // One fetch must make exactly one request; the checks on requests[0] depend on it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(WebHost::field(requests[0], "line"),
              "GET /account/access/auto-login?name=a+b@x.org HTTP/1.1");
    EXPECT_EQ(w(WebHost::field(requests[0], "token")), token);

    // Bodies of 2000 bytes are cut to 1999, also when they arrive in pieces, so the cap applies to
    // the total and a short read does not end the text. A 302 or 404 gives an empty text.
    struct Case {
        const char* config;
        std::size_t expected;
    } cases[] = {
        {R"({"autologin": {"body_bytes": 2000}})", 1999},
        {R"({"autologin": {"body_bytes": 2000, "chunk": 50, "pause": 0.002}})", 1999},
        {R"({"autologin": {"body_bytes": 1999}})", 1999},
        {R"({"autologin": {"body_bytes": 10}})", 10},
        {R"({"autologin": {"status": 302}})", 0},
        {R"({"autologin": {"status": 404}})", 0},
    };
    for (const Case& c : cases) {
        m_host.configure(c.config);
        const std::u16string text = fetchAutoLoginToken();
        EXPECT_EQ(text.size(), c.expected) << c.config;
        // Calling back() on an empty string is undefined, so the content checks run only where
        // text is expected.
        if (c.expected > 0) {
            EXPECT_EQ(text.substr(0, 3), u"ABC") << c.config;
            // The body repeats the alphabet, so its last letter shows where it was cut: for 1999
            // bytes, 1998 % 26 = 22 gives W, and for 10 bytes, 9 gives J.
            EXPECT_EQ(text.back(), static_cast<char16_t>(u'A' + (c.expected - 1) % 26));
        }
    }
}

TEST_F(WebLinksTest, ATextEndsAtItsFirstZeroByteAndReadsAsWindows1252) {
    // Served as the products answer in UTF-8: E2 82 AC C3 A4, a zero byte, then more.
    m_host.configure(R"({"products": "\u20ac\u00e4\u0000tail"})");
    std::u16string text;
    ASSERT_TRUE(
        httpGetText(w("http://" + m_host.host() + "/photos/user/x/getprintproducts"), text));
    // The host sends UTF-8; each byte becomes its Windows-1252 character.
    EXPECT_EQ(text, u"\u00e2\u201a\u00ac\u00c3\u00a4");
}

TEST_F(WebLinksTest, AHostThatNeverAnswersFailsWithinTheLimit) {
    // An idle limit well below the bound checked here; the fixture's limits come back after.
    vl_os::setHttpLimits({std::chrono::milliseconds(1000), std::chrono::milliseconds(600)});
    SilentListener silent;
    const auto start = std::chrono::steady_clock::now();
    // A recognisable value, to show that a failed request leaves the caller's text as it was.
    std::u16string text = u"untouched";
    EXPECT_FALSE(
        httpGetText(w("http://" + silent.host() + "/account/access/auto-login?name="), text));
    EXPECT_EQ(text, u"untouched");
    // The bound is far above the 1000 and 600 ms limits set above, so a slow machine does not fail
    // the test, yet a wait without limit does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Nothing listens: refused at once.
    EXPECT_FALSE(httpGetText(u"http://127.0.0.1:1/x", text));
    // Only http and https are spoken.
    EXPECT_FALSE(httpGetText(w("file://" + m_host.file("port")), text));
}

TEST_F(WebLinksTest, SignatureIsMd5OfTheFirst63CharactersThenThePasswordInWindows1252) {
    // 26 + 26 + 10 + 1 = 63 characters, so whatever follows in longToken must not change the
    // digest.
    const std::string token63 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    const std::string longToken = token63 + "TAIL-NOT-SIGNED";
    // printf is used because it adds no newline, which would otherwise enter the digest.
    EXPECT_EQ(makeLinkSignature(w(longToken), u"pw"),
              w(opensslMd5Upper("printf '%s%s' " + photos_test::quoted(token63) + " pw")));
    // Through the cached login: "päss€" enters the digest as Windows-1252 bytes.
    WebLoginSetup login(m_host.host(), "", u"ann@x.org", u"p\u00e4ss\u20ac", u"Ann");
    // The login must be in place before the fetch and the signature: the one-argument form below
    // takes no password and relies on the cached one.
    const std::u16string fetched = fetchAutoLoginToken();
    ASSERT_EQ(fetched.size(), 100u);
    const std::string tok = wideToOsUtf8(fetched);
    // Only the password goes through iconv: ä and € become the single bytes E4 and 80, where UTF-8
    // would hash two and three bytes.
    EXPECT_EQ(makeLinkSignature(fetched),
              w(opensslMd5Upper("{ printf '%s' " + photos_test::quoted(tok.substr(0, 63)) +
                                "; printf '%s' 'päss€' | iconv -f UTF-8 -t CP1252; }")));
}

TEST_F(WebLinksTest, WithoutACachedLoginTheRequestAndSignatureCarryEmptyValues) {
    WebLoginSetup login(m_host.host(), "", u"", u"", u"");
    const std::u16string token = fetchAutoLoginToken();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(WebHost::field(m_host.requests().at(0), "line"),
              "GET /account/access/auto-login?name= HTTP/1.1");
    // With an empty password the digest covers just the first 63 characters of the token.
    EXPECT_EQ(makeLinkSignature(token),
              w(opensslMd5Upper("printf '%s' " +
                                photos_test::quoted(wideToOsUtf8(token.substr(0, 63))))));
}

TEST(WebBaseUrl, PutsHttpInFrontUnlessTheHostStartsWithAScheme) {
    struct Case {
        const char16_t* host;
        const char16_t* url;
    } cases[] = {
        {u"h.test", u"http://h.test"},
        {u"127.0.0.1:8080", u"http://127.0.0.1:8080"},
        {u"localhost:8080", u"http://localhost:8080"},
        {u"https://h.test", u"https://h.test"},
        {u"http://h.test:81", u"http://h.test:81"},
        {u"1http://h", u"http://1http://h"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(webBaseUrlOf(c.host), c.url) << wideToOsUtf8(c.host);
    }
    WebLoginSetup login("h.test", "", u"", u"", u"");
    EXPECT_EQ(getWebBaseUrl(), u"http://h.test");
}

TEST(RequestUrl, EscapesOnlyWhatCannotStandInARequestLine) {
    // The existing %41 stays as it is, so an address that is already escaped is not escaped twice.
    // The é becomes its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(toRequestUrl(u"http://h/a b\"<>\\^`{|}\u00e9\x7f\x01?x=1&y=a+b@c%41#"),
              "http://h/a%20b%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9%7F%01?x=1&y=a+b@c%41#");
}

}  // namespace

namespace {

TEST_F(WebLinksTest, ASignedLinkAppendsUserSignatureAndAFreshText) {
    WebLoginSetup login(m_host.host(), "", u"a+b@x.org", u"pw", u"Ann");
    for (const char16_t* page : {u"/account", u"/help?topic=7"}) {
        const std::u16string link = makeSignedLink(page);
        const auto tokens = m_host.requestsTo("/account/access/auto-login");
        ASSERT_FALSE(tokens.empty());
        // The list grows with each link, so its last entry holds the token that this link must
        // carry.
        const std::string token = WebHost::field(tokens.back(), "token");
        // A page that already has a query, such as "/help?topic=7", is continued with "&"; a
        // second "?" would not start a new query.
        const std::string separator =
            std::u16string(page).find(u'?') == std::u16string::npos ? "?" : "&";
        // The signature covers 63 characters of the token, but the s parameter carries it whole.
        EXPECT_EQ(
            link,
            w("http://" + m_host.host() + wideToOsUtf8(page) + separator + "u=a+b@x.org&p=" +
              opensslMd5Upper("printf '%s%s' " + photos_test::quoted(token.substr(0, 63)) + " pw") +
              "&s=" + token));
    }
    // Two links cost two fetches: a token is not kept for the next link.
    EXPECT_EQ(m_host.requestsTo("/account/access/auto-login").size(), 2u);
}

}  // namespace
