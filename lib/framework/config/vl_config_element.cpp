/*
 * Stores one node of the configuration tree and turns its attribute texts into typed values. Path
 * lookups split the path once and walk the children recursively, while the typed getters fetch
 * their text through getAttribute, so absence, empty values and unresolved properties are treated
 * alike before any parsing. The number parsers accept a whole text or refuse it, and the getter
 * turns a refusal into an exception that names the element's place. Parents own their children;
 * lookups hand out plain pointers, which dangle once the tree is cleared or destroyed.
 */
#include "framework/config/vl_config_element.h"

#include <cstdint>
#include <limits>

#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.config_manager");

// The path's components; leading "/" characters and empty components are ignored.
std::vector<std::u16string_view> splitPath(std::u16string_view path) {
    // The parts are views into `path`, so its characters must outlive them. For "/a//b/" the empty
    // stretches are skipped and the result is "a", "b"; an empty path or "/" gives no parts.
    std::vector<std::u16string_view> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(u'/', pos);
        if (end == std::u16string_view::npos)
            end = path.size();
        if (end > pos)
            parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// `index` counts the path steps already matched, so the path is complete when it equals the number
// of parts; with no parts that is the starting element itself. Going depth first through the
// children in stored order keeps the results in document order.
void collect(const VlConfigElement& element, const std::vector<std::u16string_view>& parts,
             size_t index, std::vector<const VlConfigElement*>& result) {
    if (index == parts.size()) {
        result.push_back(&element);
        return;
    }
    for (const auto& child : element.children()) {
        if (child->getName() == parts[index])
            collect(*child, parts, index + 1, result);
    }
}

bool isLeadingBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The whole text as a decimal 32-bit integer: blanks, an optional sign, at least one digit
// and nothing else. False for anything else, overflow included.
bool parseInt32(std::u16string_view text, int32_t& out) {
    size_t pos = 0;
    while (pos < text.size() && isLeadingBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    if (pos == text.size())
        return false;
    // Accumulated as a magnitude; the negative range is one larger.
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
    int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        char16_t c = text[pos];
        if (c < u'0' || c > u'9')
            return false;
        // The check after each digit keeps the magnitude at 2147483648 or less before the next
        // step, so the multiplication cannot overflow 64 bits however long the text is.
        // "-2147483648" passes, while "2147483648" exceeds its limit of 2147483647 and is refused.
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > limit)
            return false;
    }
    out = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// The whole text as an unsigned decimal number no greater than `max`: blanks, an optional
// "+", at least one digit and nothing else.
bool parseUnsigned(std::u16string_view text, uint64_t max, uint64_t& out) {
    size_t pos = 0;
    while (pos < text.size() && isLeadingBlank(text[pos]))
        ++pos;
    if (pos < text.size() && text[pos] == u'+')
        ++pos;
    if (pos == text.size())
        return false;
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        char16_t c = text[pos];
        if (c < u'0' || c > u'9')
            return false;
        const uint64_t digit = c - u'0';
        // Tests whether value * 10 + digit would exceed `max` without computing it, since the sum
        // could wrap when `max` is the 64-bit maximum. With max 4294967295 and value 429496729,
        // digit 5 gives the bound 429496729 and passes; digit 6 gives 429496728 and fails. `max`
        // must be at least 9, or max - digit itself could wrap.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

VlConfigElement::VlConfigElement(std::u16string name, VlConfigElement* parent,
                                 std::u16string sourceName, int32_t line, int32_t column)
    : m_name(std::move(name)),
      m_parent(parent),
      m_sourceName(std::move(sourceName)),
      m_line(line),
      m_column(column) {}

VlConfigElement::~VlConfigElement() = default;

void VlConfigElement::getChildren(std::u16string_view path,
                                  std::vector<const VlConfigElement*>& result,
                                  bool required) const {
    // `result` may already hold entries from earlier calls, so only growth counts as a find.
    const size_t before = result.size();
    collect(*this, splitPath(path), 0, result);
    if (required && result.size() == before) {
        VL_THROW(s_log,
                 VlConfigElementException(u"Required element not found: " + std::u16string(path)));
    }
}

const VlConfigElement* VlConfigElement::getChild(std::u16string_view path, bool required) const {
    std::vector<const VlConfigElement*> found;
    getChildren(path, found, required);
    return found.empty() ? nullptr : found.front();
}

std::u16string VlConfigElement::getAttribute(std::u16string_view name, bool required,
                                             std::u16string_view defaultValue) const {
    for (const auto& [attrName, value] : m_attributes) {
        if (attrName != name)
            continue;
        if (value.empty())
            break;  // an empty value counts as absent
        // Checked when the attribute is read, not when the tree is built, so an unresolved
        // reference in an attribute nobody asks for does not stop a load.
        if (value.find(u"${") != std::u16string::npos) {
            VL_THROW(s_log, VlInvalidConfigException(u"Can't resolve property in attribute " +
                                                         std::u16string(name) + u" for value '" +
                                                         value + u"'",
                                                     u"default"));
        }
        return value;
    }
    // Reached when no attribute has the name or the first one that has it is empty; a later
    // duplicate is not consulted.
    if (required) {
        VL_THROW(s_log, VlConfigElementException(
                            *this, u"Required attribute not found: " + std::u16string(name)));
    }
    return std::u16string(defaultValue);
}

bool VlConfigElement::getBoolAttribute(std::u16string_view name, bool required,
                                       bool defaultValue) const {
    // Fetched without a default, so an empty string here can only mean an absent attribute that
    // was not required.
    const std::u16string value = getAttribute(name, required);
    if (value.empty())
        return defaultValue;
    if (value == u"true")
        return true;
    if (value == u"false")
        return false;
    VL_THROW(s_log,
             VlConfigElementException(*this, u"Boolean value required: " + std::u16string(name) +
                                                 u"=\"" + value + u"\""));
}

int32_t VlConfigElement::getIntAttribute(std::u16string_view name, bool required,
                                         int32_t defaultValue) const {
    const std::u16string value = getAttribute(name, required);
    if (value.empty())
        return defaultValue;
    int32_t result = 0;
    // A value of blanks alone is not empty, so it is refused here rather than replaced by the
    // default.
    if (!parseInt32(value, result)) {
        VL_THROW(s_log, VlConfigElementException(*this, u"Invalid " + std::u16string(name) +
                                                            u" value " + value + u"\n"));
    }
    return result;
}

uint64_t VlConfigElement::readUnsigned(std::u16string_view name, bool required, uint64_t max,
                                       uint64_t defaultValue) const {
    const std::u16string value = getAttribute(name, required);
    if (value.empty())
        return defaultValue;
    uint64_t result = 0;
    if (!parseUnsigned(value, max, result)) {
        VL_THROW(s_log, VlConfigElementException(*this, u"Invalid " + std::u16string(name) +
                                                            u" value " + value + u"\n"));
    }
    return result;
}

uint32_t VlConfigElement::getUIntAttribute(std::u16string_view name, bool required,
                                           uint32_t defaultValue) const {
    // The cast loses nothing: a parsed value is bounded by the 32-bit maximum and the default
    // started as a uint32_t.
    return static_cast<uint32_t>(
        readUnsigned(name, required, std::numeric_limits<uint32_t>::max(), defaultValue));
}

uint64_t VlConfigElement::getUInt64Attribute(std::u16string_view name, bool required,
                                             uint64_t defaultValue) const {
    return readUnsigned(name, required, std::numeric_limits<uint64_t>::max(), defaultValue);
}

// The returned pointer stays valid while the vector grows, because only the unique_ptr moves, not
// the element. The child's parent is not set here; it must have been given to the constructor.
VlConfigElement* VlConfigElement::appendChild(std::unique_ptr<VlConfigElement> child) {
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

void VlConfigElement::addAttribute(std::u16string name, std::u16string value) {
    m_attributes.emplace_back(std::move(name), std::move(value));
}

// Name, parent and position stay, so the manager, itself the root, can be emptied and filled again
// by the next load.
void VlConfigElement::clear() {
    m_children.clear();
    m_attributes.clear();
    m_text.clear();
}
