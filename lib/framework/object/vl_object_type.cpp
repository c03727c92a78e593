#include "framework/object/vl_object_type.h"

#include <algorithm>
#include <cassert>

#include "framework/buffer/vl_buf.h"

namespace {

// One copy for the whole process: the root name is longer than a short string's inline room,
// so a copy per type (every record holds one) would be a heap block each.
const std::u16string& rootName() {
    static const std::u16string* const s_name = new std::u16string(VlObjectType::kRootName);
    return *s_name;
}

}  // namespace

VlObjectType::VlObjectType(std::u16string_view dottedText) {
    setFromText(dottedText);
}

void VlObjectType::setFromText(std::u16string_view text) {
    clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t dot = text.find(u'.', start);
        if (dot == std::u16string_view::npos) {
            dot = text.size();
        }
        addName(text.substr(start, dot - start));
        start = dot + 1;
    }
}

void VlObjectType::addName(std::u16string_view name) {
    if (name == kRootName) {
        return;
    }
    if (!m_text.empty()) {
        m_text.push_back(u'.');
    }
    m_text += name;
    m_names.emplace_back(name);
}

void VlObjectType::clear() {
    m_names.clear();
    m_text.clear();
}

const std::u16string& VlObjectType::getTypeName() const {
    return m_names.empty() ? rootName() : m_names.front();
}

const std::u16string& VlObjectType::lastName() const {
    return m_names.empty() ? getTypeName() : m_names.back();
}

bool VlObjectType::isA(std::u16string_view name) const {
    return name == kRootName || std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

bool VlObjectType::isSubtypeOf(const VlObjectType& other) const {
    return isA(other.getTypeName());
}

bool VlObjectType::becomeParent() {
    if (m_names.size() < 2) {
        return false;
    }
    m_names.erase(m_names.begin());
    rebuildText();
    return true;
}

void VlObjectType::rebuildText() {
    m_text.clear();
    for (const std::u16string& name : m_names) {
        if (!m_text.empty()) {
            m_text.push_back(u'.');
        }
        m_text += name;
    }
}

void VlObjectType::write(VlBufWriter& writer) {
    writer.writeCount(static_cast<uint32_t>(m_names.size()));
    for (const std::u16string& name : m_names) {
        writer.writeString(name);
    }
}

void VlObjectType::read(VlBufReader& reader) {
    clear();
    // No reservation from the count: each name must arrive before it is kept.
    const uint32_t count = reader.readCount();
    std::u16string name;
    for (uint32_t i = 0; i < count; ++i) {
        reader.readString(name);
        addName(name);
    }
}
