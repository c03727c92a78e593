/*
 * Tests the configuration loader through the process-wide VlConfigManager: parsing, includes, path
 * lookup, typed attributes, properties and the order in which listeners are configured. The
 * manager is shared by the tests, so they take it from freshManager, which resets it first.
 * xmllint, run as a command, serves as an independent reference for well-formedness and for the
 * attribute values of a fixture; the remaining expectations are written out beside small inline
 * documents. Errors are mostly compared as message text, because the element, file, line and
 * column named there are part of the behaviour under test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_listener.h"
#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "test_config_util.h"

using namespace config_test;

namespace {

// Without the reset, a test would see properties and elements left by an earlier one. Registered
// listeners survive it: the listener test creates its recorders first, calls this afterwards and
// still expects them to be configured.
VlConfigManager& freshManager() {
    VlConfigManager& manager = VlConfigManager::instance();
    manager.resetForTesting();
    return manager;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Stepping by the size of `to` skips the inserted text, so a replacement that contains `from`
    // is not replaced again. `from` must not be empty, since an empty string is found at every
    // position and the loop would not end.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Visits every element below `element` with its XPath in the document (the top element is
// `top`), siblings of one name told apart by position.
void walk(const VlConfigElement& element, const std::string& xpath,
          const std::function<void(const VlConfigElement&, const std::string&)>& visit) {
    std::map<std::u16string, int> seen;
    for (const auto& child : element.children()) {
        // XPath counts positions from 1, hence the increment before use: children a, b, a get
        // paths ending in a[1], b[1] and a[2].
        const std::string path = xpath + "/" + narrow(child->getName()) + "[" +
                                 std::to_string(++seen[child->getName()]) + "]";
        visit(*child, path);
        walk(*child, path, visit);
    }
}

std::string xpathString(const std::string& file, const std::string& expression) {
    // Expression and file name are put between single quotes for the shell, so neither may contain
    // one.
    auto [status, out] = run("xmllint --xpath 'string(" + expression + ")' '" + file + "'");
    EXPECT_EQ(status, 0) << expression;
    // One line feed is taken off, the one that xmllint prints after the value; more than one would
    // be left to show up in the comparison.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// `depth` elements, each inside the one before.
std::string nested(int depth) {
    std::string document;
    for (int i = 0; i < depth; ++i)
        document += "<a>";
    for (int i = 0; i < depth; ++i)
        document += "</a>";
    return document;
}

std::vector<std::string> names(const VlConfigElement& element) {
    std::vector<std::string> result;
    for (const auto& child : element.children())
        result.push_back(narrow(child->getName()));
    return result;
}

// Keeps the lines written to a logger.
class CapturingAppender : public VlLogAppender {
  public:
    // Keeps a reference, so the vector must outlive the appender; the test using it removes the
    // appender while its vector still exists.
    explicit CapturingAppender(std::vector<std::u16string>& lines) : m_lines(lines) {}
    void write(const VlLogger&, int, std::u16string_view line) override {
        // Copies the text, because a view is not bound to stay valid after the call.
        m_lines.emplace_back(line);
    }

  private:
    std::vector<std::u16string>& m_lines;
};

}  // namespace

TEST(ConfigDocument, ShippedDocumentReadsAsXmllintReadsIt) {
    VlConfigManager& manager = freshManager();
    const std::string file = fixturePath("photos_conf.xml");
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_NE(bytes.find("\r\n"), std::string::npos) << "the fixture keeps CR LF line ends";
    // The reference parser has to accept the fixture first, otherwise its answers below would mean
    // nothing.
    ASSERT_EQ(run("xmllint --noout '" + file + "'").first, 0);

    manager.setProperty(u"UserSpecificRoot=/home/ann/.photos");
    manager.load(wide(file), true);

    int attributes = 0;
    // The manager itself stands for the top element, so the walk begins with its children and
    // their paths begin below /vl_conf.
    walk(manager, "/vl_conf", [&](const VlConfigElement& element, const std::string& xpath) {
        for (const auto& [name, value] : element.attributes()) {
            // xmllint knows nothing of properties, so the placeholder is filled in by hand in its
            // answer. Values without one must match exactly as xmllint gives them.
            const std::string expected = replaceAll(xpathString(file, xpath + "/@" + narrow(name)),
                                                    "${UserSpecificRoot}", "/home/ann/.photos");
            EXPECT_EQ(narrow(element.getAttribute(name, true)), expected)
                << xpath << "/@" << narrow(name);
            ++attributes;
        }
    });
    // Comparisons inside a walk that visits too few elements would pass unnoticed; the fixed count
    // catches that. It has to be adjusted when attributes are added to or removed from the
    // fixture.
    EXPECT_EQ(attributes, 34);
    EXPECT_EQ(manager.getChild(u"file_manager/path", true)->getText(), u"/home/ann/.photos/files");
    EXPECT_EQ(
        narrow(manager.getChild(u"log_manager/appender", true)->getAttribute(u"file_name", true)),
        "/home/ann/.photos/photos.log");
    EXPECT_EQ(manager.getChild(u"event_loop", true)->getLine(), 4);
    EXPECT_EQ(manager.getChild(u"event_loop", true)->getSourceName(), wide(file));
}

TEST(ConfigDocument, MalformedDocumentsAreRejectedLikeXmllintRejectsThem) {
    struct Case {
        const char* what;
        std::string document;
        const char* message;      // the parser message, when it is ours
        bool wellFormed = false;  // xmllint accepts it; the loader refuses it all the same
    };
    // A null message means that just the position suffix is checked, as the wording is then not
    // ours. The NUL case needs its explicit length of 20 (9 bytes, the NUL, 10 bytes), because a
    // string built from the bare literal would end at the NUL.
    const Case cases[] = {
        {"mismatched tag", "<vl_conf><a></b></vl_conf>", nullptr},
        {"duplicate attribute", "<vl_conf><a x=\"1\" x=\"2\"/></vl_conf>", nullptr},
        {"< in an attribute", "<vl_conf><a x=\"<\"/></vl_conf>", nullptr},
        {"unclosed element", "<vl_conf>\n<a>\n", nullptr},
        {"misplaced declaration", "<vl_conf><?xml version=\"1.0\"?></vl_conf>", nullptr},
        {"processing instruction", "<vl_conf><?pi data?></vl_conf>", "Unsupported Content", true},
        {"undefined entity", "<vl_conf>&undefined;</vl_conf>", "Unsupported Content"},
        {"second root element", "<vl_conf/>\n<vl_conf/>", "Content after the root element"},
        {"text after the root", "<vl_conf/> trailing", "Content after the root element"},
        {"empty document", "", nullptr},
        {"NUL byte", std::string("<vl_conf>\0</vl_conf>", 20), nullptr},
        {"300 nested elements", nested(300), "Elements nested too deeply"},
    };
    TempDir dir;
    // Lines and columns counted from 1, as editors count them.
    const std::regex suffix(R"(.* \(Config String: line [1-9]\d*, column [1-9]\d*\)$)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.write("bad.xml", c.document);
        // An exit status of 0 means xmllint accepts the document. For the processing instruction
        // that is expected, so the refusal tested below is a rule of the loader and not of XML.
        EXPECT_EQ(run("xmllint --noout '" + file + "' 2>/dev/null").first == 0, c.wellFormed);

        const std::string message = messageOf<VlConfigParseException>(
            [&] { freshManager().parseString(wide(c.document)); });
        EXPECT_TRUE(std::regex_match(message, suffix)) << message;
        if (c.message != nullptr) {
            // rfind with position 0 can match at the very start alone, which makes this a prefix
            // test; the text after " (" varies with the position.
            EXPECT_EQ(message.rfind(std::string(c.message) + " (", 0), 0u) << message;
        }
    }
    // The position is where the parser stopped, on the line of the fault.
    const std::string message =
        messageOf([] { freshManager().parseString(u"<a>\n\n <b></c>\n</a>"); });
    EXPECT_NE(message.find("(Config String: line 3, column "), std::string::npos) << message;
}

// A shipped document cut short anywhere, also inside a comment, a CDATA section or a
// processing instruction, ends the parse with an error naming the place; none keeps the parser
// reading.
TEST(ConfigDocument, EveryTruncationOfAShippedDocumentEnds) {
    for (const char* shipped :
         {"/app/server/server.xml", "/app/photos/src/startup/photos_conf.xml"}) {
        SCOPED_TRACE(shipped);
        std::ifstream in(std::string(VL_SOURCE_DIR) + shipped, std::ios::binary);
        const std::string document{std::istreambuf_iterator<char>(in), {}};
        // A file that could not be opened gives an empty string, for which the loop below would
        // run no step at all.
        ASSERT_GT(document.size(), 1000u);
        // The number of bytes up to and including the last '>'. A cut at this length or later
        // loses at most what follows the closing tag and has to be accepted; a shorter one has to
        // be refused.
        const size_t rootEnd = document.rfind('>') + 1;
        int refused = 0;
        for (size_t length = 0; length < document.size(); ++length) {
            const std::string prefix = document.substr(0, length);
            try {
                freshManager().parseString(wide(prefix));
                EXPECT_GE(length, rootEnd) << "accepted a document cut at " << length;
            } catch (const VlConfigParseException& e) {
                const std::string message = narrow(e.getMessage());
                EXPECT_NE(message.find(" (Config String: line "), std::string::npos) << message;
                ++refused;
            }
        }
        // The refused lengths are 0 to rootEnd - 1, which makes rootEnd of them. A document whose
        // last '>' is byte 1200 is thus refused 1200 times.
        EXPECT_EQ(refused, static_cast<int>(rootEnd));
    }
    struct Case {
        const char* document;
        const char* message;
    };
    // The column is one past the last character read: "<!-- x" has 6 characters, so the end is at
    // column 7, and two blanks plus the 16 characters of "<!-- a comment -" put it at 19. After a
    // final line feed it is column 1 of the next line. For the cut attribute value the column is
    // left open.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\n<!-- x",
         "Unexpected end-of-file (Config String: line 2, column 7)"},
        {"<vl_conf>\n  <!-- a comment -",
         "Unexpected end-of-file (Config String: line 2, column 19)"},
        {"<vl_conf><![CDATA[ text ]", "Unexpected end-of-file (Config String: line 1, column 26)"},
        {"<vl_conf><?pi data", "Unexpected end-of-file (Config String: line 1, column 19)"},
        {"<vl_conf>\n<a>\n", "Unexpected end-of-file (Config String: line 3, column 1)"},
        {"<vl_conf a=\"1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const std::string message = messageOf<VlConfigParseException>(
            [&] { freshManager().parseString(wide(c.document)); });
        if (c.message != nullptr) {
            EXPECT_EQ(message, c.message);
        } else {
            EXPECT_EQ(message.rfind("Unexpected end-of-file (Config String: line 1, column ", 0),
                      0u)
                << message;
        }
    }
}

// A processing instruction without a target, anywhere, is refused like any other: at its place,
// never read by a parser that has no target to give it. Inside a comment or a CDATA section the
// same text is no processing instruction.
TEST(ConfigDocument, ProcessingInstructionsWithoutATargetAreRefusedAtTheirPlace) {
    struct Case {
        const char* document;
        const char* place;  // empty: accepted
    };
    const Case cases[] = {
        {"<?\?>", "line 1, column 1"},
        {"<? ?>", "line 1, column 1"},
        {"<?\?><vl_conf/>", "line 1, column 1"},
        {"<?xml version=\"1.0\"?>\n<? ?><vl_conf/>", "line 2, column 1"},
        {"<vl_conf>\n  <?\?>\n</vl_conf>", "line 2, column 3"},
        {"<vl_conf><a><? ?></a></vl_conf>", "line 1, column 13"},
        {"<vl_conf/>\n<?\?>", "line 2, column 1"},
        {"<vl_conf><!-- <?\?> --><a><![CDATA[<? ?>]]></a></vl_conf>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        if (*c.place == '\0') {
            VlConfigManager& manager = freshManager();
            manager.parseString(wide(c.document));
            // Acceptance alone would not show that the CDATA content was kept, so the text is
            // compared too.
            EXPECT_EQ(manager.getChild(u"a", true)->getText(), u"<? ?>");
            continue;
        }
        EXPECT_EQ(messageOf<VlConfigParseException>(
                      [&] { freshManager().parseString(wide(c.document)); }),
                  std::string("Unsupported Content (Config String: ") + c.place + ")");
    }
}

TEST(ConfigDocument, IncludesNestRelativeToTheIncludingFile) {
    TempDir dir;
    // two.xml exists only in sub, next to one.xml, so the inner include can be found only if its
    // name is resolved against the file containing it and not against main.xml.
    const std::string main = dir.write(
        "main.xml", "<top ignored=\"1\"><a/><include file_name=\"sub/one.xml\"/><z/></top>");
    const std::string one =
        dir.write("sub/one.xml", "<x><b v=\"${P}\"/><include file_name=\"two.xml\"/></x>");
    dir.write("sub/two.xml", "<y>\n<c/>\n</y>");

    VlConfigManager& manager = freshManager();
    manager.setProperty(u"P=value");
    manager.load(wide(main), false);

    EXPECT_TRUE(manager.attributes().empty());
    // The children of an included top element come just before the include element, which itself
    // stays in the list. So c precedes the include from one.xml, both follow b, and that whole
    // group precedes the include from main.xml.
    EXPECT_EQ(names(manager), (std::vector<std::string>{"a", "b", "c", "include", "include", "z"}));
    const VlConfigElement* b = manager.getChild(u"b", true);
    EXPECT_EQ(b->getAttribute(u"v", true), u"value");
    EXPECT_EQ(b->getSourceName(), wide(one));
    // Lines are counted in the included file itself: c is on the second line of two.xml, wherever
    // its include stands.
    EXPECT_EQ(manager.getChild(u"c", true)->getLine(), 2);
    EXPECT_EQ(manager.getText(), u"") << "text of the dropped top element is dropped";
}

TEST(ConfigDocument, IncludeCyclesAndMissingFilesFail) {
    TempDir dir;
    const std::string self = dir.write("self.xml", "<r><include file_name=\"self.xml\"/></r>");
    const std::string first = dir.write("first.xml", "<r><include file_name=\"second.xml\"/></r>");
    dir.write("second.xml", "<r><s/><include file_name=\"first.xml\"/></r>");
    const std::string dangling =
        dir.write("dangling.xml", "<r><include file_name=\"nope.xml\"/></r>");

    // Covers a file including itself and a cycle through a second file, which a check against the
    // directly including file alone would not notice.
    for (const std::string& file : {self, first}) {
        const std::string message =
            messageOf<VlConfigElementException>([&] { freshManager().load(wide(file), false); });
        EXPECT_EQ(message.rfind("Invalid config element: include (", 0), 0u) << message;
        EXPECT_NE(message.find("): Include cycle: "), std::string::npos) << message;
    }
    // The name in the message is the resolved one, in the directory of dangling.xml, not the bare
    // nope.xml written in the attribute.
    EXPECT_EQ(
        messageOf<VlConfigFileOpenException>([&] { freshManager().load(wide(dangling), false); }),
        "File open failed: " + (dir.path() / "nope.xml").string());
    EXPECT_EQ(messageOf<VlConfigFileOpenException>(
                  [&] { freshManager().load(u"/nonexistent/conf.xml", false); }),
              "File open failed: /nonexistent/conf.xml");
}

TEST(ConfigElement, PathsCollectEveryMatchInDocumentOrder) {
    VlConfigManager& manager = freshManager();
    manager.parseString(u"<r><a><b n='1'/><c/><b n='2'/></a><x/><a><b n='3'/></a></r>");
    // A path collects matches below every a, not just the first one: 1 and 2 come from the first,
    // 3 from the second, while c and x are passed over. The leading slashes make no difference for
    // this document.
    for (std::u16string_view path : {u"a/b", u"//a/b"}) {
        std::vector<const VlConfigElement*> found;
        manager.getChildren(path, found, true);
        std::string numbers;
        for (const VlConfigElement* element : found)
            numbers += narrow(element->getAttribute(u"n", true));
        EXPECT_EQ(numbers, "123");
    }
    std::vector<const VlConfigElement*> self;
    // An empty path stands for the element it is asked on.
    manager.getChildren(u"", self, true);
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0], &manager);
    // With several matches getChild answers the first in document order; without any it answers
    // null or throws, depending on the flag.
    EXPECT_EQ(manager.getChild(u"a/b", false)->getAttribute(u"n", true), u"1");
    EXPECT_EQ(manager.getChild(u"a/nothing", false), nullptr);
    EXPECT_EQ(messageOf<VlConfigElementException>([&] { manager.getChild(u"a/nothing", true); }),
              "Required element not found: a/nothing");
}

TEST(ConfigElement, AttributesAndTextsSubstituteProperties) {
    VlConfigManager& manager = freshManager();
    // Both properties are set in one call, and the second refers to the first, so Q becomes "vv".
    manager.setProperty(u"P=v\nQ=${P}${P}");
    // The document parses although ${Nope} has no value: the failure comes when that attribute is
    // read, further down. Text inside a CDATA section is substituted like ordinary text.
    manager.parseString(
        u"<r><e empty='' p='${P}/x' twice='${P}-${P}' q='${Q}' unknown='${Nope}' "
        u"accent='caf\u00E9 &amp; &#x263A;&#233;&#x1F600;'/>"
        u"<t>${P} and <![CDATA[${P}]]></t></r>");
    const VlConfigElement& e = *manager.getChild(u"e", true);

    EXPECT_EQ(e.getAttribute(u"p", true), u"v/x");
    EXPECT_EQ(e.getAttribute(u"twice", true), u"v-v");
    EXPECT_EQ(e.getAttribute(u"q", true), u"vv");
    // Decimal and hexadecimal character references must both be decoded; the last one lies above
    // U+FFFF and therefore takes two UTF-16 code units.
    EXPECT_EQ(e.getAttribute(u"accent", true), u"caf\u00E9 & \u263A\u00E9\U0001F600");
    EXPECT_EQ(manager.getChild(u"t", true)->getText(), u"v and v");
    // An attribute that is present but empty counts as absent: it yields the default here, and
    // throws below when it is required.
    EXPECT_EQ(e.getAttribute(u"empty", false, u"fallback"), u"fallback");
    EXPECT_EQ(e.getAttribute(u"absent", false), u"");

    const std::string required =
        messageOf<VlConfigElementException>([&] { e.getAttribute(u"empty", true); });
    EXPECT_TRUE(std::regex_match(
        required, std::regex(R"(Invalid config element: e \(Config String: line 1, column \d+\): )"
                             R"(Required attribute not found: empty)")))
        << required;
    // An unknown property throws even though the attribute is not required, so a wrong name in a
    // document is not silently replaced by the default.
    EXPECT_EQ(messageOf<VlInvalidConfigException>([&] { e.getAttribute(u"unknown", false); }),
              "Can't resolve property in attribute unknown for value '${Nope}' (for context "
              "'default')");
}

TEST(ConfigElement, IntAndBoolAttributes) {
    VlConfigManager& manager = freshManager();
    manager.parseString(u"<r><e/></r>");
    struct IntCase {
        const char16_t* value;
        bool ok;
        int32_t expected;
    };
    // Leading blanks and a plus sign are accepted, anything after the digits is not. Both ends of
    // the 32-bit range are tried along with the first value beyond each. The lowest is written as
    // a subtraction because 2147483648 alone does not fit an int.
    const IntCase ints[] = {
        {u"12", true, 12},
        {u"-7", true, -7},
        {u"+3", true, 3},
        {u"  5", true, 5},
        {u"", true, 42},  // empty counts as absent: the default
        {u"2147483647", true, 2147483647},
        {u"-2147483648", true, -2147483647 - 1},
        {u"12a", false, 0},
        {u"12 ", false, 0},
        {u"2147483648", false, 0},
        {u"-2147483649", false, 0},
        {u"99999999999999999999", false, 0},
        {u"-", false, 0},
        {u" ", false, 0},
        {u"0x10", false, 0},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(narrow(c.value));
        // Built by hand with source name, line and column, since these have to reappear in the
        // error message.
        VlConfigElement e(u"task_manager", nullptr, u"conf.xml", 3, 9);
        e.addAttribute(u"num_threads", c.value);
        if (c.ok) {
            EXPECT_EQ(e.getIntAttribute(u"num_threads", false, 42), c.expected);
        } else {
            // The default of 42 must not cover up a bad value: text that is present but not a
            // number throws even when the attribute is optional.
            EXPECT_EQ(messageOf<VlConfigElementException>(
                          [&] { e.getIntAttribute(u"num_threads", false, 42); }),
                      "Invalid config element: task_manager (conf.xml: line 3, column 9): "
                      "Invalid num_threads value " +
                          narrow(c.value) + "\n");
        }
    }

    VlConfigElement e(u"sharing_manager", nullptr, u"conf.xml", 1, 2);
    e.addAttribute(u"yes", u"true");
    e.addAttribute(u"no", u"false");
    e.addAttribute(u"upper", u"True");
    EXPECT_TRUE(e.getBoolAttribute(u"yes", true, false));
    // The default is the opposite of the stored value, so a getter that ignored the attribute
    // would fail here.
    EXPECT_FALSE(e.getBoolAttribute(u"no", true, true));
    EXPECT_TRUE(e.getBoolAttribute(u"absent", false, true));
    // The comparison is case-sensitive, so "True" is refused and does not fall back to the
    // default.
    EXPECT_EQ(
        messageOf<VlConfigElementException>([&] { e.getBoolAttribute(u"upper", false, false); }),
        "Invalid config element: sharing_manager (conf.xml: line 1, column 2): "
        "Boolean value required: upper=\"True\"");
}

TEST(ConfigElement, UnsignedAttributesTakeTheWholeTextAndTheirTypesRange) {
    struct Case {
        const char16_t* value;
        bool ok32;
        uint32_t expected32;
        bool ok64;
        uint64_t expected64;
    };
    // 4294967295 is the last value for 32 bits, so the next one is good for the 64-bit getter
    // alone; 18446744073709551615 is the last for that. A minus sign is refused even before 0,
    // whereas the C function strtoull would accept it and turn -1 into the largest value.
    const Case cases[] = {
        {u"7", true, 7, true, 7},
        {u"  +12", true, 12, true, 12},
        {u"", true, 42, true, 42},  // absent: the default
        {u"4294967295", true, 4294967295u, true, 4294967295u},
        {u"4294967296", false, 0, true, 4294967296u},
        {u"18446744073709551615", false, 0, true, 18446744073709551615u},
        {u"18446744073709551616", false, 0, false, 0},
        {u"-1", false, 0, false, 0},
        {u"-0", false, 0, false, 0},
        {u"7x", false, 0, false, 0},
        {u"7 ", false, 0, false, 0},
        {u"+", false, 0, false, 0},
        {u" ", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.value));
        VlConfigElement e(u"database", nullptr, u"conf.xml", 2, 5);
        e.addAttribute(u"cachesize", c.value);
        // Both getters must give the same text, so the message does not tell which range was
        // exceeded.
        const std::string error =
            "Invalid config element: database (conf.xml: line 2, column 5): "
            "Invalid cachesize value " +
            narrow(c.value) + "\n";
        if (c.ok32) {
            EXPECT_EQ(e.getUIntAttribute(u"cachesize", false, 42), c.expected32);
        } else {
            EXPECT_EQ(messageOf<VlConfigElementException>(
                          [&] { e.getUIntAttribute(u"cachesize", false, 42); }),
                      error);
        }
        if (c.ok64) {
            EXPECT_EQ(e.getUInt64Attribute(u"cachesize", false, 42), c.expected64);
        } else {
            EXPECT_EQ(messageOf<VlConfigElementException>(
                          [&] { e.getUInt64Attribute(u"cachesize", false, 42); }),
                      error);
        }
    }
}

TEST(ConfigProperties, LinesSplitAtTheFirstEqualsSignAndAreLogged) {
    VlConfigManager& manager = freshManager();
    VlLogger* log = VlLogManager::instance().getLogger(u"framework.config_manager");
    std::vector<std::u16string> lines;
    log->addAppender(std::make_unique<CapturingAppender>(lines));
    log->setLevel(kLogDebug2);

    manager.setProperty(u"a=b=c\n=x\nno equals sign\nref=${a}!\nlater=1\nlater=2");

    // The logger outlives this test, so its level and appenders are put back before `lines` goes
    // out of scope.
    log->setLevel(kLogUnset);
    log->removeAppenders();
    // The name ends at the first equals sign, so a is "b=c" and ref becomes "b=c!". The second
    // value given for later wins. An empty name is no property, and ${} stays as it is.
    EXPECT_EQ(manager.substitute(u"${a}|${ref}|${later}|${}"), u"b=c|b=c!|2|${}");
    // Of the six lines, "=x" and "no equals sign" set nothing and are not logged; later is logged
    // twice, which leaves four.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(u"[debug2] [framework.config_manager] [read property a = b=c]\n"),
              std::u16string::npos)
        << narrow(lines[0]);
}

TEST(ConfigProperties, FilesAreUtf8AndMayEndLinesWithCrLf) {
    TempDir dir;
    const std::string file =
        dir.write("photos.properties", "root=/data\r\nname=caf\xC3\xA9\r\nlog=${root}/x\r\n");
    VlConfigManager& manager = freshManager();
    manager.loadProperties(wide(file));
    // The carriage returns must be dropped with the line ends, otherwise one would sit in the
    // middle of the value of log, after the text taken from root.
    EXPECT_EQ(manager.substitute(u"${root}|${name}|${log}"), u"/data|caf\u00E9|/data/x");

    EXPECT_EQ(messageOf<VlConfigFileOpenException>(
                  [&] { manager.loadProperties(wide(dir.path().string() + "/none")); }),
              "File open failed: " + dir.path().string() + "/none");
}

namespace {

// Records the order in which listeners are configured.
class Recorder : public VlConfigListener {
  public:
    // Constructing the base with its name alone registers the listener, so creating a recorder is
    // enough to have it called.
    Recorder(std::u16string name, std::vector<std::string>& order)
        : VlConfigListener(std::move(name)), m_order(order) {}
    void Configure(const VlConfigElement& root) override {
        // The number of children shows that the listener is handed a filled root and not an empty
        // one: "First:1" for a root with a single child.
        m_order.push_back(narrow(getName()) + ":" + std::to_string(root.children().size()));
    }

  private:
    std::vector<std::string>& m_order;
};

}  // namespace

TEST(ConfigListeners, ConfiguredInRegistrationOrderUntilTheFirstFailure) {
    TempDir dir;
    const std::string file = dir.write("conf.xml", "<r><x/></r>");
    std::vector<std::string> order;
    Recorder first(u"First", order);
    Recorder second(u"Second", order);
    second.addValidator(second.makeElementSelectorWithDefault(u"needed"));
    Recorder third(u"Third", order);

    // Validation goes listener by listener, not for all of them up front: First has already been
    // configured when the check of Second fails, and Third is never reached.
    EXPECT_EQ(
        messageOf<VlInvalidConfigException>([&] { freshManager().parseString(u"<r><x/></r>"); }),
        "Elem /needed is required, (for context 'Second')");
    EXPECT_EQ(order, (std::vector<std::string>{"First:1"}));

    order.clear();
    freshManager().load(wide(file), false);  // validation off: no validator runs
    EXPECT_EQ(order, (std::vector<std::string>{"First:1", "Second:1", "Third:1"}));

    order.clear();
    { Recorder gone(u"Gone", order); }
    // Gone was destroyed before this parse and must not be called any more. The document now has
    // the element Second needs, so validation passes and the other three run in order.
    freshManager().parseString(u"<r><needed/></r>");
    EXPECT_EQ(order, (std::vector<std::string>{"First:1", "Second:1", "Third:1"}));
}
