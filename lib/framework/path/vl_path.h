#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// VlPath: a slash-separated path that is always kept in normal form, so two
// paths naming the same place have the same text and compare equal.
//
// Normal form: an absolute path starts with exactly one separator; components
// are joined by one separator; no trailing separator (the root's text is the
// separator alone); no empty or "." component; ".." only at the start of a
// relative path. A first component with a colon as its second character
// ("C:") is an ordinary component that makes the path absolute. Backslashes
// are ordinary characters.
//
// A path is a value: it belongs to one thread at a time. The bucket prefix
// setting is process-wide and may be read and changed from any thread.
class VlPath {
  public:
    static constexpr char16_t kSeparator = u'/';

    VlPath() = default;
    // Narrow text is taken as UTF-8.
    explicit VlPath(const std::string& text);
    VlPath(const char16_t* text);  // NOLINT: paths are built from literals everywhere
    VlPath(const std::u16string& text);
    VlPath(const VlPath&) = default;
    VlPath& operator=(const VlPath&) = default;

    // Replaces the content by the normal form of `text`.
    void setPath(std::u16string_view text);
    const std::u16string& getText() const { return m_text; }
    int32_t getComponentCount() const { return m_count; }
    char16_t getSeparator() const { return m_separator; }
    void clear();

    bool empty() const { return m_text.empty(); }
    bool isAbsolute() const;

    // True when `path` begins with `prefix` at a component boundary. The root
    // is a prefix of every absolute path; the empty prefix matches the empty
    // path and every absolute path.
    static bool hasPrefix(const VlPath& path, const VlPath& prefix);
    // Both absolute and `other` is this path or lies below it.
    bool contains(const VlPath& other) const;

    // Text after the last separator (the whole text without one).
    std::u16string getLeaf() const;
    // From the last "." of the leaf to the end, dot included; empty when none.
    std::u16string getExtension() const;
    // This path with ".." appended: /a/b -> /a, /a -> /, / -> /, a -> "", "" -> "..".
    VlPath getParent() const;

    // Appends `other`'s text, with this path's separator between them when this
    // path has a component, and normalises.
    void append(const VlPath& other);
    // As above with `between` as the joining character; 0 joins with nothing.
    void append(const VlPath& other, char16_t between);
    // Appends `other` to `target` and returns `target`.
    static VlPath& appendTo(const VlPath& other, VlPath& target);
    // `base` becomes `other` when that is absolute, else base/other normalised.
    static void combine(VlPath& base, const VlPath& other);
    // A relative path becomes base/path, normalised; an absolute one is unchanged.
    void makeAbsolute(const VlPath& base);
    // The current directory joined with this path, as a new normalised path.
    VlPath makeAbsoluteToCurrentDirectory() const;

    // Drops the last component; the root and the empty path are unchanged.
    void removeLast();
    // Appends one component as it is (no normalisation).
    void addComponent(std::u16string_view component);

    // `out` becomes the ancestor of this path whose parent is the bucket
    // prefix; false (and `out` cleared) when there is none.
    bool getBucketRoot(VlPath& out) const;
    // The leading decimal digits of the bucket root's leaf; -1 when there is
    // no bucket root, the leaf starts with no digit, the number is 0 or it
    // does not fit in 63 bits.
    int64_t getBucketId() const;

    // The prefix under which user buckets lie ("/vl" until set). The datastore
    // id manager sets it from its configuration.
    static VlPath getBucketPrefix();
    static void setBucketPrefix(const VlPath& prefix);

    friend bool operator==(const VlPath& a, const VlPath& b) { return a.m_text == b.m_text; }
    friend auto operator<=>(const VlPath& a, const VlPath& b) { return a.m_text <=> b.m_text; }

  private:
    char16_t m_separator = kSeparator;
    int32_t m_count = 0;
    std::u16string m_text;
};
