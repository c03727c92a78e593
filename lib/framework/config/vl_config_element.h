// VlConfigElement: one element of the parsed configuration document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An element owns its children. Texts are wide (UTF-16) and have the properties known at
// load time substituted. The getters take no lock: the tree is only read while a load holds
// the configuration manager's lock (inside Configure) or after the load.
class VlConfigElement {
  public:
    using Attribute = std::pair<std::u16string, std::u16string>;

    VlConfigElement(std::u16string name, VlConfigElement* parent, std::u16string sourceName,
                    int32_t line, int32_t column);
    VlConfigElement(const VlConfigElement&) = delete;
    VlConfigElement& operator=(const VlConfigElement&) = delete;
    virtual ~VlConfigElement();

    const std::u16string& getName() const { return m_name; }
    // The element's character data (all chunks, in order).
    const std::u16string& getText() const { return m_text; }
    // The file the element came from, or "Config String" for a document parsed from memory.
    const std::u16string& getSourceName() const { return m_sourceName; }
    // The parser position when the element started.
    int32_t getLine() const { return m_line; }
    int32_t getColumn() const { return m_column; }
    // The enclosing element; nullptr for the root.
    const VlConfigElement* getParent() const { return m_parent; }
    const std::vector<std::unique_ptr<VlConfigElement>>& children() const { return m_children; }
    // In document order.
    const std::vector<Attribute>& attributes() const { return m_attributes; }

    // Appends to `result` every element reached by the slash-separated `path` below this one,
    // in document order (a two-step path collects every matching grandchild under every
    // matching child). Leading "/" characters are ignored; an empty path yields this element.
    // When nothing was found and `required` is set, throws VlConfigElementException
    // "Required element not found: <path>".
    void getChildren(std::u16string_view path, std::vector<const VlConfigElement*>& result,
                     bool required) const;
    // The first element getChildren finds, or nullptr.
    const VlConfigElement* getChild(std::u16string_view path, bool required) const;

    // The value of the first attribute named `name`; an empty value counts as absent. Absent:
    // throws VlConfigElementException "Required attribute not found: <name>" (element form)
    // when `required`, else returns `defaultValue` (empty standing for none). A value that
    // still holds "${" throws VlInvalidConfigException "Can't resolve property in attribute
    // <name> for value '<value>'" with the context "default".
    std::u16string getAttribute(std::u16string_view name, bool required,
                                std::u16string_view defaultValue = {}) const;
    // Absent gives the default; "true" and "false" (exactly) give true and false; any other
    // value throws VlConfigElementException "Boolean value required: <name>=\"<value>\"".
    bool getBoolAttribute(std::u16string_view name, bool required, bool defaultValue) const;
    // Absent gives the default; otherwise the whole value must be a decimal 32-bit integer
    // with an optional sign (leading blanks allowed, nothing after the digits, no overflow);
    // else throws VlConfigElementException "Invalid <name> value <value>\n".
    int32_t getIntAttribute(std::u16string_view name, bool required, int32_t defaultValue) const;
    // As getIntAttribute for an unsigned decimal number: leading blanks, an optional "+", at
    // least one digit and nothing after the digits; a minus sign or a value beyond the type's
    // range throws the same "Invalid <name> value <value>\n".
    uint32_t getUIntAttribute(std::u16string_view name, bool required, uint32_t defaultValue) const;
    uint64_t getUInt64Attribute(std::u16string_view name, bool required,
                                uint64_t defaultValue) const;

    // Building the tree (the loader only).
    VlConfigElement* appendChild(std::unique_ptr<VlConfigElement> child);
    void addAttribute(std::u16string name, std::u16string value);
    void setText(std::u16string text) { m_text = std::move(text); }
    // Drops children, attributes and text.
    void clear();

  private:
    // The attribute as an unsigned number no greater than `max` (see getUIntAttribute).
    uint64_t readUnsigned(std::u16string_view name, bool required, uint64_t max,
                          uint64_t defaultValue) const;

    std::u16string m_name;
    VlConfigElement* m_parent;
    std::u16string m_sourceName;
    int32_t m_line;
    int32_t m_column;
    std::u16string m_text;
    std::vector<std::unique_ptr<VlConfigElement>> m_children;
    std::vector<Attribute> m_attributes;
};
