/*
 * Parses path text into one normal form and derives parents, joins and bucket roots from it.
 * setPath holds the parsing rules; append, combine, makeAbsolute and getParent send a raw joined
 * text through it, so ".." in the added part can cancel components of the first. addComponent and
 * removeLast edit the text in place and keep m_count in step with it. The bucket lookups cut the
 * already normal text after the component that follows the process-wide prefix, working on their
 * own copy of that prefix.
 */
#include "framework/path/vl_path.h"

#include <filesystem>
#include <mutex>

#include "framework/text/vl_text_encoding.h"

namespace {

// Built on first use, so static initialisers of other units can call the prefix functions in any
// order.
std::mutex& bucketPrefixLock() {
    static std::mutex lock;
    return lock;
}

VlPath& bucketPrefixStorage() {
    static VlPath prefix(u"/vl");
    return prefix;
}

}  // namespace

VlPath::VlPath(const std::string& text) {
    std::u16string wide;
    utf8ToWide(text.c_str(), wide);
    setPath(wide);
}

VlPath::VlPath(const char16_t* text) {
    setPath(text ? std::u16string_view(text) : u"");
}

VlPath::VlPath(const std::u16string& text) {
    setPath(text);
}

// `input` must not point into this path's own text, which is cleared before `input` is read; the
// joining methods pass a separate string.
void VlPath::setPath(std::u16string_view input) {
    m_count = 0;
    m_text.clear();
    m_text.reserve(input.size());
    const bool absolute = !input.empty() && input.front() == m_separator;
    if (absolute) {
        m_text.push_back(m_separator);
    }
    // Unlike m_count, this leaves out kept ".." components, so a later ".." cannot cancel one:
    // "../.." keeps both, while "a/.." becomes empty.
    int depth = 0;  // normal components taken from `input` so far
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find(m_separator, start);
        if (end == std::u16string_view::npos) {
            end = input.size();
        }
        const std::u16string_view piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == u".") {
            continue;
        }
        // For "/a/../../b" the first ".." removes "a", the second finds depth 0 at the root and is
        // dropped, and the result is "/b".
        if (piece == u"..") {
            if (depth > 0) {
                removeLast();
                --depth;
            } else if (!absolute) {
                addComponent(piece);
            }
            // ".." at the root stays at the root.
            continue;
        }
        addComponent(piece);
        ++depth;
    }
}

void VlPath::clear() {
    m_text.clear();
    m_count = 0;
}

bool VlPath::isAbsolute() const {
    if (m_text.size() >= 2 && m_text[1] == u':') {
        return true;
    }
    return !m_text.empty() && m_text.front() == m_separator;
}

bool VlPath::hasPrefix(const VlPath& path, const VlPath& prefix) {
    const std::u16string& p = path.m_text;
    const std::u16string& q = prefix.m_text;
    if (p.compare(0, q.size(), q) != 0 || p.size() < q.size()) {
        return false;
    }
    if (p.size() == q.size()) {
        return true;
    }
    // The match must end at a component boundary: "/a" is a prefix of "/a/b" but not of "/ab".
    if (p[q.size()] == prefix.m_separator) {
        return true;
    }
    // The root's text already ends in the separator, so "/" matches "/a" here although the next
    // character is "a".
    return !q.empty() && q.back() == prefix.m_separator;
}

bool VlPath::contains(const VlPath& other) const {
    return isAbsolute() && other.isAbsolute() && hasPrefix(other, *this);
}

std::u16string VlPath::getLeaf() const {
    const size_t slash = m_text.rfind(m_separator);
    return slash == std::u16string::npos ? m_text : m_text.substr(slash + 1);
}

std::u16string VlPath::getExtension() const {
    const size_t dot = m_text.rfind(u'.');
    if (dot == std::u16string::npos) {
        return {};
    }
    const size_t slash = m_text.rfind(m_separator);
    // A dot in a directory name does not count: "/a.b/c" has no extension. A leaf that starts with
    // its only dot, such as ".profile", is returned whole.
    if (slash != std::u16string::npos && dot < slash) {
        return {};
    }
    return m_text.substr(dot);
}

VlPath VlPath::getParent() const {
    VlPath parent(*this);
    parent.append(VlPath(u".."));
    return parent;
}

void VlPath::append(const VlPath& other) {
    append(other, m_separator);
}

void VlPath::append(const VlPath& other, char16_t between) {
    std::u16string joined = m_text;
    // The root has no component and already ends in a separator, and a separator after an empty
    // path would turn the appended relative text into an absolute path.
    if (m_count > 0 && between != 0) {
        joined.push_back(between);
    }
    joined += other.m_text;
    setPath(joined);
}

VlPath& VlPath::appendTo(const VlPath& other, VlPath& target) {
    target.append(other);
    return target;
}

void VlPath::combine(VlPath& base, const VlPath& other) {
    if (other.isAbsolute()) {
        base = other;
        return;
    }
    std::u16string joined = base.m_text;
    if (!joined.empty()) {
        joined.push_back(base.m_separator);
    }
    joined += other.m_text;
    base.setPath(joined);
}

void VlPath::makeAbsolute(const VlPath& base) {
    if (isAbsolute()) {
        return;
    }
    // The separator is added even after an empty base, so "a" becomes "/a"; a relative base gives
    // a relative result.
    setPath(base.m_text + m_separator + m_text);
}

VlPath VlPath::makeAbsoluteToCurrentDirectory() const {
    // The whole directory is used: cutting a long working directory would
    // silently name a different file.
    std::error_code error;
    const std::string cwd = std::filesystem::current_path(error).string();
    std::u16string text = osUtf8ToWide(cwd);
    // Only the directory's backslashes are converted, before m_text is added; those in the path
    // itself are ordinary characters and stay.
    for (char16_t& c : text) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    text.push_back(u'/');
    text += m_text;
    return VlPath(text);
}

void VlPath::removeLast() {
    if (m_count == 0) {
        return;
    }
    const size_t slash = m_text.rfind(m_separator);
    if (slash == std::u16string::npos) {
        m_text.clear();
    } else if (slash == 0) {
        m_text.resize(1);  // keep the root separator
    } else {
        m_text.resize(slash);
    }
    --m_count;
}

// The caller must pass a non-empty component without separators; anything else puts m_count out of
// step with the text. The root counts no component, so "b" added to "/" gives "/b".
void VlPath::addComponent(std::u16string_view component) {
    if (m_count > 0) {
        m_text.push_back(m_separator);
    }
    m_text += component;
    ++m_count;
}

namespace {

// Where the bucket root's text ends in `text` (its length), or 0 when `text` lies under no bucket
// root. Texts are normalized (one separator between components), so the ancestors of a path are
// its text cut at a separator, "/" for an absolute one and "" for a relative one; the root is the
// prefix's ancestor text followed by the next component.
size_t bucketRootLength(std::u16string_view text, std::u16string_view prefix, char16_t separator) {
    size_t start = 0;
    if (prefix.empty()) {
        if (!text.empty() && text.front() == separator) {
            return 0;  // "" is no ancestor of an absolute path
        }
    } else {
        if (text.substr(0, prefix.size()) != prefix) {
            return 0;
        }
        start = prefix.size();
        // With prefix "/vl", "/vl/12/a" continues at index 4 and ends at 6, giving "/vl/12";
        // "/vlx/1" and "/vl" itself fail here. A root prefix already includes its separator.
        if (prefix.back() != separator) {
            if (text.size() <= start || text[start] != separator) {
                return 0;
            }
            ++start;
        }
    }
    size_t end = text.find(separator, start);
    if (end == std::u16string_view::npos) {
        end = text.size();
    }
    return end > start ? end : 0;
}

}  // namespace

bool VlPath::getBucketRoot(VlPath& out) const {
    const VlPath prefix = getBucketPrefix();
    const size_t length = bucketRootLength(m_text, prefix.m_text, m_separator);
    if (length == 0) {
        out.clear();
        return false;
    }
    out.m_separator = m_separator;
    // A normal text cut at a component boundary is still normal, so setPath is not needed, and the
    // count is the prefix's plus one.
    out.m_text.assign(m_text, 0, length);
    out.m_count = prefix.m_count + 1;
    return true;
}

int64_t VlPath::getBucketId() const {
    const VlPath prefix = getBucketPrefix();
    const size_t length = bucketRootLength(m_text, prefix.m_text, m_separator);
    if (length == 0) {
        return -1;
    }
    const std::u16string_view root(m_text.data(), length);
    const size_t slash = root.rfind(m_separator);
    const std::u16string_view leaf =
        slash == std::u16string_view::npos ? root : root.substr(slash + 1);
    uint64_t id = 0;
    size_t i = 0;
    for (; i < leaf.size() && leaf[i] >= u'0' && leaf[i] <= u'9'; ++i) {
        const uint64_t digit = leaf[i] - u'0';
        // Tested before multiplying, so id never exceeds INT64_MAX: after 922337203685477580 a
        // digit 7 still fits and an 8 is refused.
        if (id > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
            return -1;  // beyond any bucket number the service hands out
        }
        id = id * 10 + digit;
    }
    if (i == 0 || id == 0) {
        return -1;
    }
    return static_cast<int64_t>(id);
}

VlPath VlPath::getBucketPrefix() {
    std::lock_guard<std::mutex> guard(bucketPrefixLock());
    // The result is copied while the guard is still held, so a concurrent setBucketPrefix cannot
    // change it halfway.
    return bucketPrefixStorage();
}

void VlPath::setBucketPrefix(const VlPath& prefix) {
    std::lock_guard<std::mutex> guard(bucketPrefixLock());
    bucketPrefixStorage() = prefix;
}
