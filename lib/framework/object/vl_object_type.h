#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/buffer/vl_serializable.h"

// VlObjectType: an object's chain of type names, most-derived first, kept
// with its dotted text ("VlPhoto.VlImg.VlFileGroup.VlDatastoreObject"). The
// root "VlObject" is implied after the last name and never stored; the empty
// chain is the plain root type.
//
// Copies share one unchangeable chain (a change makes a new one), and a type
// set from its text shares the chain of every other type set from the same
// text, so copying a type or reading a record's type allocates nothing.
//
// Stream form: the number of names as a count, then each name as a counted
// string. A value type: one thread at a time.
class VlObjectType : public VlSerializable {
  public:
    static constexpr std::u16string_view kRootName = u"VlObject";

    VlObjectType() = default;
    explicit VlObjectType(std::u16string_view dottedText);
    VlObjectType(const VlObjectType&) = default;
    VlObjectType& operator=(const VlObjectType&) = default;
    ~VlObjectType() override = default;

    // Clears, then adds each piece of `text` split at "." (an empty last piece is ignored).
    void setFromText(std::u16string_view text);
    // Appends a name; the root name is ignored.
    void addName(std::u16string_view name);
    void clear() { m_chain.reset(); }

    // names[0], or the root name for the empty chain.
    const std::u16string& getTypeName() const;
    // The last name, or getTypeName() for the empty chain.
    const std::u16string& lastName() const;
    // `name` is one of the names or the root name.
    bool isA(std::u16string_view name) const;
    // This type is `other`'s type or one of its descendants.
    bool isSubtypeOf(const VlObjectType& other) const;
    // Drops the first name; false (and no change) with fewer than two names.
    bool becomeParent();

    const std::u16string& getText() const;
    const std::vector<std::u16string>& getNames() const;
    bool empty() const { return m_chain == nullptr; }

    // Appends the dotted text (nothing for the empty chain).
    void print(std::u16string& out) const { out += getText(); }

    void write(VlBufWriter& writer) override;
    // Raises VlIoException when the stream ends early.
    void read(VlBufReader& reader) override;

    friend bool operator==(const VlObjectType& a, const VlObjectType& b) {
        return a.m_chain == b.m_chain || a.getNames() == b.getNames();
    }

    struct Chain {
        // Invariant: text is names joined by ".".
        std::u16string text;
        std::vector<std::u16string> names;
    };

  private:
    // Invariant: null for the empty chain, else a chain of at least one name that no one
    // changes (it may be shared with other types and other threads).
    std::shared_ptr<const Chain> m_chain;
};
