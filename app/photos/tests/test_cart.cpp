// The print cart: the model of its two dialogs, and CCartTask's three modes against the Python
// web host, with a stub "xdg-open" recording what the opener is given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_squid_util.h"
#include "support/stub_opener.h"
#include "web/c_cart_task.h"
#include "web/cart_model.h"
#include "web_test_support.h"

using namespace web_test;

namespace {

// The first tests feed the models of the two cart dialogs with plain text and check what they
// parse, accept and display, without any network. The others run CCartTask on a one-thread pool:
// the login set-up comes first, then the task gets its mode and fields, and run() waits for its
// end. Results are read from the posts, from the requests the web host recorded and from the calls
// of the stub opener. Product lists are posted as message 0x80A4 and the outcome of adding as
// 0x80A0, with wParam 1 for success, while opening the cart posts nothing. The recorders add up
// over a test, so later checks use higher indexes.
TEST(CartModel, ParsesProductLinesAndPreselectsTheSecond) {
    struct Case {
        const char16_t* answer;
        std::vector<CAddToCartModel::Product> products;
        int selection;
    } cases[] = {
        {u"A,4x6,0.29\nB,5x7,0.99\n", {{u"A", u"4x6"}, {u"B", u"5x7"}}, 1},
        // The last line lacks "\n"; a line starting with "," is dropped.
        {u"A,4x6,0.29\n,x,1\nB,5x7,0.99", {{u"A", u"4x6"}}, 0},
        // Without a second ",", the description is the rest of the line, its end included.
        {u"C,wallet\nD,8x10,1\n", {{u"C", u"wallet\n"}, {u"D", u"8x10"}}, 1},
        {u"no comma\n,lead\n", {}, -1},
        {u"", {}, -1},
    };
    for (const Case& c : cases) {
        CAddToCartModel model;
        EXPECT_EQ(model.ParseProductInfo(c.answer), !c.products.empty());
        EXPECT_EQ(model.products(), c.products);
        EXPECT_EQ(model.initialSelection(), c.selection);
    }
}

// The second text has no comma, so it yields no product and leads to the error line about size 0.
TEST(CartModel, ParsingIsLogged) {
    LogLines log(u"photos.addtocart");
    CAddToCartModel model;
    model.ParseProductInfo(u"A,4x6,0.29\nB,5x7,0.99\n");
    model.ParseProductInfo(u"nothing");
    EXPECT_TRUE(log.has(u"Parsing product info:A,4x6,0.29\nB,5x7,0.99\n"));
    EXPECT_TRUE(log.has(u"Product info vector set with size 2"));
    EXPECT_TRUE(log.has(u"Error: product info vector has size 0"));
}

// The limits are checked from both sides: 0 and 10001 are refused, 1 and 10000 taken. Blanks
// around a number are dropped, so " 25 " reads as "25".
TEST(CartModel, QuantityFrom1To10000IsTakenAndAnEmptyFieldReadsOne) {
    CAddToCartModel model;
    ASSERT_TRUE(model.ParseProductInfo(u"A,4x6,0.29\nB,5x7,0.99\n"));
    struct Case {
        const char16_t* field;
        bool taken;
        const char16_t* text;
    } cases[] = {
        {u"0", false, u""},   {u"10001", false, u""},     {u"-3", false, u""},
        {u"abc", false, u""}, {u"10000", true, u"10000"}, {u"1", true, u"1"},
        {u"", true, u"1"},    {u" 25 ", true, u"25"},
    };
    for (const Case& c : cases) {
        // The field is passed as a changeable copy, since onAddToCart() may write into it.
        std::u16string field = c.field;
        CAddToCartModel::Refusal refusal;
        EXPECT_EQ(model.onAddToCart(1, field, refusal), c.taken) << wideToOsUtf8(c.field);
        if (c.taken) {
            EXPECT_EQ(model.GetQuantityText(), c.text);
            // The first argument is an index into the parsed products, so 1 selects B.
            EXPECT_EQ(model.GetProductCode(), u"B");
        } else {
            EXPECT_EQ(refusal.text,
                      u"Please enter a quantity that is greater than 0 and less than 10,001.");
            EXPECT_EQ(refusal.caption, u"Error");
        }
    }
    std::u16string empty;
    CAddToCartModel::Refusal refusal;
    ASSERT_TRUE(model.onAddToCart(0, empty, refusal));
    // The empty field is filled in for the caller too, so the dialog's text and the model's
    // quantity agree.
    EXPECT_EQ(empty, u"1");
    EXPECT_EQ(model.GetProductCode(), u"A");
}

TEST(CartModel, DialogTexts) {
    EXPECT_EQ(CAddToCartModel::caption(), u"Order Prints: Add to Cart");
    EXPECT_EQ(CAddToCartModel::addLabel(), u"Add selected photos to cart:");
    EXPECT_EQ(CAddToCartModel::sizeLabel(), u"Size:");
    EXPECT_EQ(CAddToCartModel::quantityLabel(), u"Quantity:");
    EXPECT_EQ(CAddToCartConfirmModel::caption(), u"Order Prints: Add to Cart");
    EXPECT_EQ(CAddToCartConfirmModel::buttonText(), u"Checkout Now!");
    // One item has a wording of its own; other counts, such as 3, are put in as digits.
    EXPECT_EQ(CAddToCartConfirmModel(1).labelText(),
              u"One item has been added successfully to your online cart.");
    EXPECT_EQ(CAddToCartConfirmModel(3).labelText(),
              u"3 items have been added successfully to your online cart.");
    EXPECT_EQ(kCartDialogBackground, 0xF2EFEAu);
}

// The cart task on a pool of its own standing in for the store mirror's "DsCache" pool.
class CartTaskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.running());
        m_pool.setNumThreads(1);
        m_pool.start();
        m_group.start();
        // The stub keeps its files in the host's folder, so the host has to be there first.
        m_opener = std::make_unique<photos_test::StubOpener>(m_host.file("opener"));
    }
    void TearDown() override {
        // The stub opener goes first, then the group's tasks are cancelled, and the pool stops
        // last.
        m_opener.reset();
        m_group.cancelAll();
        m_pool.stop();
    }

    // On return the task has ended and its posts are complete. The tests do not use the task's
    // pointer after this call.
    void run(CCartTask* task) {
        m_group.addTask(task);
        m_group.waitForAllTasks();
    }

    // The products, then two prints of p1 in album al1 added, then the cart opened.
    void runWholeCartRoad() {
        run(new CCartTask(CCartTask::kGetProducts, m_posts.target(), &m_pool));
        // The fields are filled before run(), because the worker may begin as soon as the task is
        // in the group.
        auto* add = new CCartTask(CCartTask::kAddToCart, m_posts.target(), &m_pool);
        add->m_product = u"A";
        add->m_quantity = u"2";
        // An item names the photo, its album and the album's owner, in this order; the owner's
        // name ends up in the request's path.
        add->m_items = {{u"p1", u"al1", u"Ann"}};
        run(add);
        run(new CCartTask(CCartTask::kGoToCart, m_posts.target(), &m_pool));
    }

    WebHost m_host;
    ShortHttpLimits m_limits;
    VlThreadTaskManager m_pool{u"DsCache"};
    // Takes the address of the pool, which must therefore be declared above it.
    VlTaskGroup m_group{true, false, &m_pool};
    PostRecorder m_posts;
    std::unique_ptr<photos_test::StubOpener> m_opener;
};

TEST_F(CartTaskTest, GetProductsPostsTheAnswerAsAnOwnedText) {
    WebLoginSetup login(m_host.host(), "", u"ann@x.org", u"pw", u"Ann Lee");
    m_host.configure(R"({"products": "A,4x6,0.29\nB,5x7,0.99\n"})");
    LogLines log(u"photos.carttask");
    run(new CCartTask(CCartTask::kGetProducts, m_posts.target(), &m_pool));
    auto posts = m_posts.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].message, 0x80A4u);
    EXPECT_EQ(posts[0].wParam, 1u);
    EXPECT_EQ(posts[0].lParam, 0);
    // The payload is looked up by type, and a null result means the post carried something else.
    const std::u16string* text = ui::PayloadValue<std::u16string>(posts[0].payload.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, u"A,4x6,0.29\nB,5x7,0.99\n");
    // A token first, then the products, the display name escaped for the request line.
    const auto requests = m_host.requests();
    // One call of the task makes two requests, the login for the token and the list itself.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(WebHost::field(requests[0], "route"), "/account/access/auto-login");
    EXPECT_EQ(WebHost::field(requests[1], "line"),
              "GET /photos/user/Ann%20Lee/getprintproducts HTTP/1.1");
    EXPECT_TRUE(log.has(u"Executing CCartTask - get products"));
    // The log shows the address with its blank, while the request line above has %20. The escaping
    // is therefore not part of the logged text.
    EXPECT_TRUE(
        log.has(u"URL:http://" + w(m_host.host()) + u"/photos/user/Ann Lee/getprintproducts"));

    // An empty answer still produces a post, with wParam 0 and an empty text, so the receiver
    // hears about it.
    m_host.configure(R"({"products": ""})");
    run(new CCartTask(CCartTask::kGetProducts, m_posts.target(), &m_pool));
    posts = m_posts.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].wParam, 0u);
    EXPECT_EQ(*ui::PayloadValue<std::u16string>(posts[1].payload.get()), u"");
    EXPECT_TRUE(log.has(u"Web returned empty file"));
}

TEST_F(CartTaskTest, AddToCartStopsAtTheFirstFailedRequest) {
    // The address has a plus sign and the password letters outside ASCII, which puts the encoding
    // of both to the test.
    WebLoginSetup login(m_host.host(), "", u"a+b@x.org", u"p\u00e4ss\u20ac", u"Ann");
    // In this raw string the escapes reach the host as JSON escapes, whereas the line above holds
    // the real characters. Both stand for the same password. The second add request is the one
    // that fails.
    m_host.configure(R"({"users": {"a+b@x.org": "p\u00e4ss\u20ac"}, "fail_addprints": 2})");
    LogLines log(u"photos.carttask");
    auto* task = new CCartTask(CCartTask::kAddToCart, m_posts.target(), &m_pool);
    task->m_product = u"B";
    task->m_quantity = u"3";
    // The first and the third item have the same owner, the second another. That is what lets the
    // counts below show where the task stopped.
    task->m_items = {{u"p1", u"al1", u"Ann"}, {u"p2", u"al2", u"Bob Roe"}, {u"p3", u"al3", u"Ann"}};
    run(task);
    const auto adds = m_host.requestsTo("/photos/user/Ann/addprints");
    const auto bobs = m_host.requestsTo("/photos/user/Bob%20Roe/addprints");
    // A third request would have gone to Ann's path as well, so a single one there proves that p3
    // was never sent.
    ASSERT_EQ(adds.size(), 1u);
    ASSERT_EQ(bobs.size(), 1u);
    const auto tokens = m_host.requestsTo("/account/access/auto-login");
    // Each add request fetches a token of its own instead of using the first one again.
    ASSERT_EQ(tokens.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& line = i == 0 ? adds[0] : bobs[0];
        // For i = 0 this gives "album=al1&photo=p1&product=B&quantity=3", followed by the user and
        // the start of the signature.
        const std::string expected = std::string("album=al") + char('1' + i) + "&photo=p" +
                                     char('1' + i) + "&product=B&quantity=3&u=a+b@x.org&p=";
        EXPECT_NE(WebHost::field(line, "path").find(expected), std::string::npos) << line;
        // The host judges the signature and the age of the token itself and writes its verdict
        // into the recorded request.
        EXPECT_NE(line.find("\"p_ok\": true"), std::string::npos) << line;
        EXPECT_NE(line.find("\"fresh_token\": true"), std::string::npos) << line;
        // Pairs the requests by order: the first add must carry the first token, the second add
        // the second.
        EXPECT_EQ(WebHost::field(line, "s"), WebHost::field(tokens[i], "token"));
    }
    auto posts = m_posts.postsOf(0x80A0);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].wParam, 0u);
    EXPECT_TRUE(log.has(u"Executing CCartTask - add to cart"));

    // All added, and none to add, both post 1.
    m_host.configure(R"({"users": {"a+b@x.org": "p\u00e4ss\u20ac"}})");
    auto* all = new CCartTask(CCartTask::kAddToCart, m_posts.target(), &m_pool);
    all->m_product = u"A";
    all->m_quantity = u"1";
    all->m_items = {{u"p4", u"al4", u"Ann"}};
    run(all);
    // This task has no items, so no request can fail and it reports success.
    run(new CCartTask(CCartTask::kAddToCart, m_posts.target(), &m_pool));
    posts = m_posts.postsOf(0x80A0);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[1].wParam, 1u);
    EXPECT_EQ(posts[2].wParam, 1u);
}

TEST_F(CartTaskTest, GoToCartOpensTheSignedCartPage) {
    WebLoginSetup login(m_host.host(), "", u"a+b@x.org", u"pw", u"Ann Lee");
    LogLines log(u"photos.carttask");
    run(new CCartTask(CCartTask::kGoToCart, m_posts.target(), &m_pool));
    // The opener runs as a process of its own, so the end of the task does not mean that its call
    // is recorded yet.
    ASSERT_TRUE(m_opener->waitForCalls(1));
    const auto tokens = m_host.requestsTo("/account/access/auto-login");
    ASSERT_EQ(tokens.size(), 1u);
    const std::string token = WebHost::field(tokens[0], "token");
    // The expected signature is computed apart from the program: the MD5, in capitals, of the
    // token's first 63 characters followed directly by the password. The printf adds no line end,
    // which would change the digest.
    const std::string signature =
        opensslMd5Upper("printf '%s%s' " + photos_test::quoted(token.substr(0, 63)) + " pw");
    const std::string url =
        "http://" + m_host.host() +
        "/redirect/desktop/1.0/user/Ann%20Lee/shoppingcart?u=a+b@x.org&p=" + signature +
        "&s=" + token;
    // Exactly one call with exactly one argument; the & signs in the address did not split it.
    EXPECT_EQ(m_opener->calls(), (std::vector<std::vector<std::string>>{{url}}));
    EXPECT_TRUE(m_posts.posts().empty());
    EXPECT_TRUE(log.has(u"Executing CCartTas - go to cart/checkout"));
    EXPECT_TRUE(log.has(u"URL:http://" + w(m_host.host()) +
                        u"/redirect/desktop/1.0/user/Ann Lee/shoppingcart?u=a+b@x.org&p="));
}

TEST_F(CartTaskTest, AHostConfiguredWithItsSchemeKeepsIt) {
    // "http://" given: all three requests still reach the web host.
    {
        WebLoginSetup login("http://" + m_host.host(), "", u"ann@x.org", u"pw", u"Ann");
        m_host.configure(R"({"products": "A,4x6,0.29\n", "users": {"ann@x.org": "pw"}})");
        runWholeCartRoad();
        ASSERT_TRUE(m_opener->waitForCalls(1));
        EXPECT_EQ(m_host.requestsTo("/photos/user/Ann/getprintproducts").size(), 1u);
        EXPECT_EQ(m_host.requestsTo("/photos/user/Ann/addprints").size(), 1u);
        ASSERT_EQ(m_opener->calls().size(), 1u);
        // rfind with position 0 looks only at the start, so this compares a prefix. The rest holds
        // a token and a signature that depend on the run.
        EXPECT_EQ(
            m_opener->calls()[0][0].rfind(
                "http://" + m_host.host() + "/redirect/desktop/1.0/user/Ann/shoppingcart?", 0),
            0u);
    }
    // "https://": the addresses the client is handed keep it.
    {
        // Nothing is expected to answer at this name. The checks are limited to the logged
        // addresses and the one given to the opener, which is called all the same.
        WebLoginSetup login("https://h.example", "", u"ann@x.org", u"pw", u"Ann");
        LogLines log(u"photos.carttask");
        runWholeCartRoad();
        // The stub still has the call from the first block, so this waits for two and reads the
        // one at index 1.
        ASSERT_TRUE(m_opener->waitForCalls(2));
        EXPECT_TRUE(log.has(u"URL:https://h.example/photos/user/Ann/getprintproducts"));
        EXPECT_TRUE(log.has(u"URL:https://h.example/photos/user/Ann/addprints?album=al1"));
        EXPECT_EQ(m_opener->calls()[1][0].rfind(
                      "https://h.example/redirect/desktop/1.0/user/Ann/shoppingcart?", 0),
                  0u);
    }
}

}  // namespace

namespace {

// The environment's proxy with Basic credentials in its URL: squid, the real peer.
TEST_F(CartTaskTest, CartRequestsGoThroughTheEnvironmentsProxyWithBasicCredentials) {
    vl_test_squid::SquidProxy squid("proxyuser", "proxy pw", false);
    ASSERT_TRUE(squid.running());
    const char* oldNoProxy = std::getenv("no_proxy");
    // Copied before the variable is removed, as the pointer from getenv may no longer be valid
    // then. An entry in it could lead requests past the proxy.
    const std::string savedNoProxy = oldNoProxy != nullptr ? oldNoProxy : "";
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    const std::string proxy = "127.0.0.1:" + std::to_string(squid.port());

    WebLoginSetup login(m_host.host(), "", u"ann@x.org", u"pw", u"Ann");
    m_host.configure(R"({"products": "A,4x6,0.29\n", "users": {"ann@x.org": "pw"}})");
    // Refused without credentials (407): no products.
    ::setenv("http_proxy", ("http://" + proxy).c_str(), 1);
    // The proxy turns this request away, so the task posts its list message with wParam 0. It will
    // be the first of the two checked below.
    run(new CCartTask(CCartTask::kGetProducts, m_posts.target(), &m_pool));
    ::setenv("http_proxy", ("http://proxyuser:proxy%20pw@" + proxy).c_str(), 1);
    // The blank in the password is written as %20 in the URL and has to be decoded before it goes
    // into the credentials, or squid would refuse it.
    run(new CCartTask(CCartTask::kGetProducts, m_posts.target(), &m_pool));
    auto* add = new CCartTask(CCartTask::kAddToCart, m_posts.target(), &m_pool);
    add->m_product = u"A";
    add->m_quantity = u"2";
    add->m_items = {{u"p1", u"al1", u"Ann"}};
    run(add);
    ::unsetenv("http_proxy");
    if (!savedNoProxy.empty()) {
        ::setenv("no_proxy", savedNoProxy.c_str(), 1);
    }

    // Posts keep the order of the runs: refused first, then accepted.
    const auto products = m_posts.postsOf(0x80A4);
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].wParam, 0u);
    EXPECT_EQ(products[1].wParam, 1u);
    const auto added = m_posts.postsOf(0x80A0);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].wParam, 1u);
    // A client that talks to a proxy puts the whole address into the request, and this is the form
    // the access log is searched for.
    const std::string absolute = "GET http://" + m_host.host() + "/photos/user/Ann/addprints?";
    // Squid writes its log in its own process, perhaps after the answer has reached the task,
    // hence the wait before reading it.
    ASSERT_TRUE(squid.waitForAccess(absolute));
    const std::string log = squid.accessLog();
    // The user's name in the log shows that the requests came with the credentials from the URL.
    EXPECT_NE(log.find("proxyuser"), std::string::npos) << log;
    EXPECT_NE(log.find("GET http://" + m_host.host() + "/photos/user/Ann/getprintproducts"),
              std::string::npos)
        << log;
}

}  // namespace
