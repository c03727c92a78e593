/*
 * Tests the validators a configuration listener can attach, first as a set on the shipped document
 * and then one by one on elements built by hand. In the first test a listener declares its
 * requirements, variants of the document are parsed, and both the exception text and the number of
 * Configure calls are compared. In the second, validate is called directly and no document is
 * parsed. The configuration manager is a singleton, so the helper that loads a document resets it
 * first; the listener has to exist and hold its validators before that load.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_listener.h"
#include "framework/config/vl_config_manager.h"
#include "framework/value/vl_value.h"
#include "test_config_util.h"

using namespace config_test;

namespace {

// A listener that only counts how often it is configured.
class Counting : public VlConfigListener {
  public:
    explicit Counting(std::u16string name) : VlConfigListener(std::move(name)) {}
    // The count stays at 0 when a document is refused, which is how the tests see that validation
    // comes before configuration.
    void Configure(const VlConfigElement&) override { ++configured; }
    int configured = 0;
};

// The application's required configuration, declared in the application's order.
void declareApplicationRequirements(VlConfigListener& app) {
    // The selector finds the element and hands it to the inner validator, so a missing element and
    // a wrong attribute value give different messages.
    app.addValidator(app.makeElementSelector(
        u"event_loop",
        app.makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(1), kMustBe)));
    // A path with a slash selects a nested element. The variant with the default validator asks
    // only that the element exists; an empty one passes.
    app.addValidator(app.makeElementSelectorWithDefault(u"volume_manager/local_volume"));
    app.addValidator(app.makeElementSelectorWithDefault(u"volume_manager/bootstrap_server"));
    app.addValidator(app.makeElementSelector(u"login_manager", app.makeAdminHostnameValidator()));
    app.addValidator(app.makeElementSelector(
        u"task_manager",
        app.makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(1), kMustBe)));
    app.addValidator(app.makeElementSelector(
        u"sharing_manager",
        app.makeAttrValueValidator(u"enabled", kAttrKindBool, VlValue(true), kMustBe)));
    app.addValidator(app.makeElementSelector(
        u"quota_manager",
        app.makeAttrValueValidator(u"enabled", kAttrKindBool, VlValue(true), kMustBe)));
    app.addValidator(app.makeElementSelectorWithDefault(u"thumbnail_manager"));
}

std::string shippedDocument() {
    std::ifstream in(fixturePath("photos_conf.xml"), std::ios::binary);
    // The empty braces stand for the end-of-stream iterator. A file that cannot be opened gives an
    // empty string, which replaceOnce then reports as text not found.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
    const size_t pos = text.find(from);
    // Not a fatal assertion, because those cannot be used in a function that returns a value. The
    // text is returned unchanged when nothing was found.
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos)
        text.replace(pos, from.size(), to);
    return text;
}

// The message of loading `document` (the manager's element form carries a column we do not
// pin: "column N" is replaced by "column C").
std::string loadMessage(const std::string& document) {
    // The listener was created before this reset and must still be validated and configured by the
    // parse, so the reset has to leave listeners registered.
    VlConfigManager::instance().resetForTesting();
    std::string message =
        messageOf([&] { VlConfigManager::instance().parseString(wide(document)); });
    const size_t column = message.find(", column ");
    if (column != std::string::npos) {
        // Ends at the closing bracket and keeps it: ", column 5)" becomes ", column C)". A message
        // without a column, such as "no exception", is returned as it is.
        const size_t end = message.find(')', column);
        message.replace(column, end - column, ", column C");
    }
    return message;
}

}  // namespace

TEST(ConfigValidators, ApplicationRequirementsOnTheShippedDocument) {
    // Nothing hands the listener to the manager explicitly; creating it has to be enough. Its name
    // is the context quoted in the messages below.
    Counting app(u"VlApp");
    declareApplicationRequirements(app);
    const std::string shipped = shippedDocument();

    // The unchanged document must pass first, so that a refusal below can be put down to the one
    // replacement made in that case.
    EXPECT_EQ(loadMessage(shipped), "no exception");
    EXPECT_EQ(app.configured, 1);

    struct Case {
        const char* what;
        std::string document;
        std::string message;
    };
    const Case cases[] = {
        {"missing event_loop", replaceOnce(shipped, "<event_loop num_threads=\"1\"/>", ""),
         "Elem /event_loop is required, (for context 'VlApp')"},
        {"two task threads",
         replaceOnce(shipped, "<task_manager num_threads=\"1\"/>",
                     "<task_manager num_threads=\"2\"/>"),
         "Elem task_manager, attribute num_threads with value '[value int 2]' must be '[value int "
         "1]' (for context 'VlApp')"},
        {"malformed thread count",
         replaceOnce(shipped, "<event_loop num_threads=\"1\"/>",
                     "<event_loop num_threads=\"1a\"/>"),
         "Invalid config element: event_loop (Config String: line 4, column C): Invalid "
         "num_threads value 1a\n"},
        {"missing thread count",
         replaceOnce(shipped, "<event_loop num_threads=\"1\"/>", "<event_loop/>"),
         "Invalid config element: event_loop (Config String: line 4, column C): Required "
         "attribute not found: num_threads"},
        {"sharing disabled",
         replaceOnce(shipped, "<sharing_manager enabled=\"true\"/>",
                     "<sharing_manager enabled=\"false\"/>"),
         "Elem sharing_manager, attribute enabled with value '[value bool 0]' must be '[value "
         "bool 1]' (for context 'VlApp')"},
        {"empty admin host name",
         replaceOnce(shipped, "admin_hostname=\"www.photos.example.net\"", "admin_hostname=\"\""),
         "Invalid config element: login_manager (Config String: line 32, column C): Required "
         "attribute not found: admin_hostname"},
        {"missing bootstrap server", replaceOnce(shipped, "<bootstrap_server", "<other_server"),
         "Elem /volume_manager/bootstrap_server is required, (for context 'VlApp')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the check after the load shows that this refused document
        // never reached Configure.
        app.configured = 0;
        EXPECT_EQ(loadMessage(c.document), c.message);
        EXPECT_EQ(app.configured, 0);
    }

    // With validation off no validator runs and the listener is configured.
    TempDir dir;
    // Uses the first case because its document is well formed and breaks only a requirement. A
    // case with an unreadable value in its place would not test the same thing.
    const std::string file = dir.write("conf.xml", cases[0].document);
    VlConfigManager::instance().load(wide(file), false);
    // The loop leaves the count at 0, so 1 means exactly one call from this load.
    EXPECT_EQ(app.configured, 1);
}

TEST(ConfigValidators, ComparisonsKindsAndOptionalSelectors) {
    // Serves only as the maker of validators and the source of the context name; no validator is
    // added to it.
    Counting probe(u"VlEventLoop");
    VlConfigElement element(u"event_loop", nullptr, u"conf.xml", 2, 5);
    element.addAttribute(u"num_threads", u"0");
    element.addAttribute(u"mode", u"fast");
    element.addAttribute(u"admin_hostname", u"x");
    // Only validate runs inside the helper that catches exceptions. An exception thrown while a
    // validator is being made would escape and fail the test.
    auto check = [&](const VlValidator& validator) {
        return messageOf([&] { validator.validate(element); });
    };
    const std::string ok = "no exception";

    // The comparison is strict: 0 is not greater than 0, but it is greater than -1 in the next
    // check.
    EXPECT_EQ(check(*probe.makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(0),
                                                  kMustBeGreaterThan)),
              "Elem event_loop, attribute num_threads with value '[value int 0]' must be greater "
              "than '[value int 0]' (for context 'VlEventLoop')");
    EXPECT_EQ(check(*probe.makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(-1),
                                                  kMustBeGreaterThan)),
              ok);
    EXPECT_EQ(check(*probe.makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(0),
                                                  kMustBeLessThan)),
              "Elem event_loop, attribute num_threads with value '[value int 0]' must be less "
              "than '[value int 0]' (for context 'VlEventLoop')");
    EXPECT_EQ(
        check(*probe.makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(0), kMustNotBe)),
        "Elem event_loop, attribute num_threads with value '[value int 0]' must not be "
        "'[value int 0]' (for context 'VlEventLoop')");
    // The attribute text is read as unsigned here, so the value to compare with is built as
    // uint32_t too; 0 is less than 4.
    EXPECT_EQ(check(*probe.makeAttrValueValidator(u"num_threads", kAttrKindUInt,
                                                  VlValue(uint32_t{4}), kMustBeLessThan)),
              ok);
    EXPECT_EQ(
        check(*probe.makeAttrValueValidator(u"mode", kAttrKindString, VlValue(u"fast"), kMustBe)),
        ok);
    EXPECT_EQ(
        check(*probe.makeAttrValueValidator(u"mode", kAttrKindString, VlValue(u"slow"), kMustBe)),
        "Elem event_loop, attribute mode with value '[value string 'fast']' must be "
        "'[value string 'slow']' (for context 'VlEventLoop')");
    // 9 is not a known kind. Making the validator still succeeds, and the error comes only when it
    // is applied.
    EXPECT_EQ(check(*probe.makeAttrValueValidator(u"mode", 9, VlValue(), kMustBe)),
              "Unknown type for attribute validation: 9 (for context 'VlEventLoop')");

    // The one-letter value "x" is enough, so the validator does not ask for a dotted name.
    EXPECT_EQ(check(*probe.makeAdminHostnameValidator()), ok);
    EXPECT_EQ(check(*probe.makeOptionalAttrValidator(u"absent")), ok);
    EXPECT_EQ(check(*probe.makeConstValidator()), ok);

    // Selectors below the element: optional ones pass when the element is missing; a required
    // one passes for an existing, empty element.
    VlConfigElement root(u"", nullptr, u"conf.xml", 0, 0);
    // The root owns the child, and the child gets a pointer back to its parent, so the root must
    // outlive it.
    root.appendChild(std::make_unique<VlConfigElement>(u"empty", &root, u"conf.xml", 1, 1));
    EXPECT_EQ(messageOf([&] { probe.makeElementSelectorWithDefault(u"empty")->validate(root); }),
              ok);
    EXPECT_EQ(messageOf([&] {
                  probe.makeOptionalElementSelectorWithDefault(u"missing")->validate(root);
              }),
              ok);
    // The inner validator would fail on an element without admin_hostname. It passes here because
    // a missing optional element means that it is not run.
    EXPECT_EQ(messageOf([&] {
                  probe.makeOptionalElementSelector(u"missing", probe.makeAdminHostnameValidator())
                      ->validate(root);
              }),
              ok);
    // The same inner validator does run here, since the element exists, and the message quotes the
    // place given to the child when it was made.
    EXPECT_EQ(
        messageOf([&] {
            probe.makeElementSelector(u"empty", probe.makeAdminHostnameValidator())->validate(root);
        }),
        "Invalid config element: empty (conf.xml: line 1, column 1): Required attribute not "
        "found: admin_hostname");
}
