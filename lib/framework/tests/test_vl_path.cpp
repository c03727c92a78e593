/*
 * Checks the normal form of VlPath and what is built on it: prefix tests, splitting, joining and
 * finding the bucket a path lies in. Random paths are compared with the answers of a script, while
 * tables of inputs and results fix the corner cases. The bucket tests change a static prefix that
 * the whole process shares, so each first creates a BucketPrefixGuard that puts the old prefix
 * back.
 */
#include "framework/path/vl_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "test_support.h"

namespace {

using vl_test::runOracle;

std::string narrow(const std::u16string& text) {
    return wideToUtf8String(text);
}

// Restores the default bucket prefix after a test changes it.
struct BucketPrefixGuard {
    // Read when the guard is created, so the guard must come before the first setBucketPrefix of a
    // test.
    VlPath saved = VlPath::getBucketPrefix();
    ~BucketPrefixGuard() { VlPath::setBucketPrefix(saved); }
};

}  // namespace

TEST(VlPath, NormalisesLikePosixNormpathOverRandomPaths) {
    // The fixed seed gives the same paths on each run, so a failure can be repeated.
    std::mt19937 rng(20240517);
    // Pieces are joined without a separator, since "/" is itself a piece. This also gives names
    // such as "ab", ".a" or "...", which must not be taken for "." or "..".
    const char* pieces[] = {"a", "b", ".", "..", "/"};
    std::vector<std::string> paths = {"", "/", "//", "///", "//a", "/..", "a/..", "..//.."};
    for (int i = 0; i < 3000; ++i) {
        std::string path;
        const int length = static_cast<int>(rng() % 12);
        for (int j = 0; j < length; ++j) {
            path += pieces[rng() % 5];
        }
        paths.push_back(path);
    }
    std::string input;
    // One path per line; no piece contains a line break, and an empty path is an empty line. The
    // answers must come back in the same order.
    for (const auto& p : paths) {
        input += p + "\n";
    }
    std::istringstream expected(runOracle("vl_path_normpath.py", input));
    std::string line;
    for (const auto& p : paths) {
        ASSERT_TRUE(std::getline(expected, line)) << "oracle output ended early";
        // An answer is the normal text, a tab and the component count.
        const size_t tab = line.find('\t');
        const VlPath path(p);
        EXPECT_EQ(narrow(path.getText()), line.substr(0, tab)) << "input '" << p << "'";
        EXPECT_EQ(path.getComponentCount(), std::stoi(line.substr(tab + 1)))
            << "input '" << p << "'";
    }
}

TEST(VlPath, NormalFormExamples) {
    // In "a/../../b" the first ".." cancels "a"; the second has nothing left to cancel and stays,
    // giving "../b" with two components. In an absolute path such as "/../a" it is dropped at the
    // root. "C:" makes a path absolute and counts as a component, so "C:/y" has two.
    struct Case {
        const char16_t* input;
        const char16_t* text;
        int count;
        bool absolute;
    } cases[] = {
        {u"//a/./b//c/", u"/a/b/c", 3, true},
        {u"a/../../b", u"../b", 2, false},
        {u"/../a", u"/a", 1, true},
        {u"", u"", 0, false},
        {u"/", u"/", 0, true},
        {u"C:/x/../y", u"C:/y", 2, true},
        {u"C:", u"C:", 1, true},
        {u"a\\b/c", u"a\\b/c", 2, false},  // backslash is an ordinary character
    };
    for (const auto& c : cases) {
        const VlPath path(c.input);
        EXPECT_EQ(path.getText(), c.text) << narrow(c.input);
        EXPECT_EQ(path.getComponentCount(), c.count) << narrow(c.input);
        EXPECT_EQ(path.isAbsolute(), c.absolute) << narrow(c.input);
    }
}

TEST(VlPath, PrefixEndsAtComponentBoundary) {
    // A shared beginning is not enough: "/ab" does not lie under "/a". The empty prefix matches
    // the empty path and the absolute "/a", but not the relative "a".
    struct Case {
        const char16_t* path;
        const char16_t* prefix;
        bool expected;
    } cases[] = {
        {u"/ab", u"/a", false}, {u"/a/b", u"/a", true},  {u"/a", u"/a", true},
        {u"/a/b", u"/", true},  {u"", u"", true},        {u"/a", u"", true},
        {u"a", u"", false},     {u"/a", u"/a/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VlPath::hasPrefix(VlPath(c.path), VlPath(c.prefix)), c.expected)
            << narrow(c.path) << " prefix " << narrow(c.prefix);
    }
    // The roles are reversed compared with hasPrefix: here the object is the prefix and the
    // argument is the longer path.
    EXPECT_TRUE(VlPath(u"/a").contains(VlPath(u"/a/b")));
    EXPECT_FALSE(VlPath(u"/a").contains(VlPath(u"/ab")));
    EXPECT_FALSE(VlPath(u"a").contains(VlPath(u"a/b")));  // relative paths contain nothing
}

TEST(VlPath, LeafExtensionAndParent) {
    EXPECT_EQ(VlPath(u"/a/b.c").getLeaf(), u"b.c");
    EXPECT_EQ(VlPath(u"/").getLeaf(), u"");
    EXPECT_EQ(VlPath(u"abc").getLeaf(), u"abc");
    // Only the leaf is searched, so the dot in the directory "a.b" does not count. With several
    // dots the last one decides.
    EXPECT_EQ(VlPath(u"/a.b/c").getExtension(), u"");
    EXPECT_EQ(VlPath(u"/a/c.tar.gz").getExtension(), u".gz");

    // The root is its own parent. A single relative name goes up to the empty path, and the empty
    // path goes up to "..".
    struct Case {
        const char16_t* path;
        const char16_t* parent;
    } parents[] = {{u"/a/b", u"/a"}, {u"/a", u"/"}, {u"/", u"/"}, {u"a", u""}, {u"", u".."}};
    for (const auto& c : parents) {
        EXPECT_EQ(VlPath(c.path).getParent().getText(), c.parent) << narrow(c.path);
    }
}

TEST(VlPath, AppendCombineAndMakeAbsolute) {
    VlPath root(u"/");
    root.append(VlPath(u"b"));
    EXPECT_EQ(root.getText(), u"/b");
    VlPath empty;
    empty.append(VlPath(u"b"));
    EXPECT_EQ(empty.getText(), u"b");
    VlPath metric(u"/metrics/db");
    // The first argument is the part to append and the second is the base. "puts/../gets" is
    // already reduced to "gets" before it is joined.
    EXPECT_EQ(VlPath::appendTo(VlPath(u"puts/../gets"), metric).getText(), u"/metrics/db/gets");
    VlPath joined(u"/a");
    // The 0 leaves out the separator, so the texts run together as "/ab" instead of "/a/b".
    joined.append(VlPath(u"b"), 0);
    EXPECT_EQ(joined.getText(), u"/ab");

    VlPath base(u"/etc/app");
    // The base counts as a directory: "/etc/app/../conf.xml" becomes "/etc/conf.xml". An absolute
    // second path replaces the base altogether.
    VlPath::combine(base, VlPath(u"../conf.xml"));
    EXPECT_EQ(base.getText(), u"/etc/conf.xml");
    VlPath::combine(base, VlPath(u"/abs/x"));
    EXPECT_EQ(base.getText(), u"/abs/x");
    VlPath noBase;
    VlPath::combine(noBase, VlPath(u"rel"));
    EXPECT_EQ(noBase.getText(), u"rel");

    VlPath relative(u"x/y");
    relative.makeAbsolute(VlPath(u"/base"));
    EXPECT_EQ(relative.getText(), u"/base/x/y");
    VlPath absolute(u"/kept");
    absolute.makeAbsolute(VlPath(u"/base"));
    EXPECT_EQ(absolute.getText(), u"/kept");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const VlPath inCwd = VlPath(u"db/../store.db").makeAbsoluteToCurrentDirectory();
    // The expected text goes through VlPath too, so both sides are in normal form.
    EXPECT_EQ(inCwd.getText(), VlPath(std::string(cwd) + "/store.db").getText());
}

TEST(VlPath, RemoveLastAndAddComponent) {
    VlPath p(u"/a/b");
    p.removeLast();
    EXPECT_EQ(p.getText(), u"/a");
    p.removeLast();
    EXPECT_EQ(p.getText(), u"/");
    EXPECT_EQ(p.getComponentCount(), 0);
    p.removeLast();  // the root is unchanged
    EXPECT_EQ(p.getText(), u"/");
    VlPath r(u"a");
    r.removeLast();
    EXPECT_EQ(r.getText(), u"");
    r.addComponent(u"x");
    r.addComponent(u"y");
    EXPECT_EQ(r.getText(), u"x/y");
    EXPECT_EQ(r.getComponentCount(), 2);
}

TEST(VlPath, BucketIdUnderPrefix) {
    BucketPrefixGuard guard;
    // Holds only while other tests restore the prefix they change.
    EXPECT_EQ(VlPath::getBucketPrefix().getText(), u"/vl");
    VlPath::setBucketPrefix(VlPath(u"/dom"));
    // The root is the prefix plus one component, whatever that component holds; the id comes from
    // its leading digits. So "12abc" gives 12, while "0", "abc" and a number too large for the id
    // give -1 but still have a root.
    struct Case {
        const char16_t* path;
        int64_t id;
        const char16_t* root;
    } cases[] = {
        {u"/dom/17/albums/x", 17, u"/dom/17"},
        {u"/dom/17", 17, u"/dom/17"},
        {u"/dom", -1, u""},
        {u"/other/17", -1, u""},
        {u"/dom/0/x", -1, u"/dom/0"},
        {u"/dom/12abc/x", 12, u"/dom/12abc"},
        {u"/dom/abc/x", -1, u"/dom/abc"},
        {u"/dom/99999999999999999999999/x", -1, u"/dom/99999999999999999999999"},
        {u"dom/17", -1, u""},
        {u"", -1, u""},
    };
    for (const auto& c : cases) {
        const VlPath path(c.path);
        // Starts with a wrong value to show that a failed search empties the path instead of
        // leaving it as it was.
        VlPath root(u"/garbage");
        const bool found = path.getBucketRoot(root);
        EXPECT_EQ(found, root.getText() != u"") << narrow(c.path);
        EXPECT_EQ(root.getText(), c.root) << narrow(c.path);
        EXPECT_EQ(path.getBucketId(), c.id) << narrow(c.path);
        EXPECT_EQ(root.getComponentCount(), VlPath(c.root).getComponentCount()) << narrow(c.path);
    }
    VlPath::setBucketPrefix(VlPath(u"vl:/dom"));  // protocol form
    EXPECT_EQ(VlPath(u"vl:/dom/5/a").getBucketId(), 5);
}

TEST(VlPath, BucketRootUnderUnusualPrefixes) {
    BucketPrefixGuard guard;
    // With the prefix "/" the first component is the bucket. The empty prefix finds buckets in
    // relative paths only. "/dom/x/../9/a" is reduced to "/dom/9/a" before the search, so its id
    // is 9.
    struct Case {
        const char16_t* prefix;
        const char16_t* path;
        const char16_t* root;  // "" for none
        int64_t id;
    } cases[] = {
        {u"/", u"/7/a/b", u"/7", 7},
        {u"/", u"/", u"", -1},
        {u"/", u"7/a", u"", -1},
        {u"vl:/dom", u"vl:/dom/5/a", u"vl:/dom/5", 5},
        {u"vl:/dom", u"vl:/domain/5/a", u"", -1},
        {u"vl:/dom", u"/dom/5", u"", -1},
        {u"", u"8/a", u"8", 8},
        {u"", u"/8/a", u"", -1},
        {u"/dom", u"/dom5/7", u"", -1},
        {u"/dom", u"/dom/x/../9/a", u"/dom/9", 9},
    };
    for (const auto& c : cases) {
        VlPath::setBucketPrefix(VlPath(c.prefix));
        const VlPath path(c.path);
        VlPath root(u"/garbage");
        EXPECT_EQ(path.getBucketRoot(root), *c.root != 0) << narrow(c.path);
        EXPECT_EQ(root.getText(), c.root) << narrow(c.path);
        // Compared with a freshly parsed path, so that a root with the right text but a stale
        // component count fails.
        EXPECT_EQ(root.getComponentCount(), VlPath(c.root).getComponentCount()) << narrow(c.path);
        EXPECT_EQ(path.getBucketId(), c.id) << narrow(c.path);
    }
}
