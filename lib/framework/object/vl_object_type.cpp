#include "framework/object/vl_object_type.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "framework/buffer/vl_buf.h"

namespace {

using Chain = VlObjectType::Chain;

// One copy for the whole process: the root name is longer than a short string's inline room,
// so a copy per type (every record holds one) would be a heap block each.
const std::u16string& rootName() {
    static const std::u16string* const s_name = new std::u16string(VlObjectType::kRootName);
    return *s_name;
}

const Chain& emptyChain() {
    static const Chain* const s_chain = new Chain();
    return *s_chain;
}

// Appends a name as addName does; the root name is ignored.
void appendName(Chain& chain, std::u16string_view name) {
    if (name == VlObjectType::kRootName) {
        return;
    }
    if (!chain.text.empty()) {
        chain.text.push_back(u'.');
    }
    chain.text += name;
    chain.names.emplace_back(name);
}

std::shared_ptr<const Chain> shared(Chain&& chain) {
    if (chain.names.empty()) {
        return nullptr;
    }
    return std::make_shared<const Chain>(std::move(chain));
}

std::shared_ptr<const Chain> chainOfText(std::u16string_view text) {
    Chain chain;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t dot = text.find(u'.', start);
        if (dot == std::u16string_view::npos) {
            dot = text.size();
        }
        appendName(chain, text.substr(start, dot - start));
        start = dot + 1;
    }
    return shared(std::move(chain));
}

// The chains of the texts types were set from, shared by every type set from the same text.
// A program uses a few dozen types; the bound keeps texts from a peer from growing it without
// end (past it a chain is made for each call, as if nothing were kept).
class ChainsByText {
  public:
    static constexpr std::size_t kMaxTexts = 1024;

    std::shared_ptr<const Chain> get(std::u16string_view text) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto found = m_chains.find(text); found != m_chains.end()) {
            return found->second;
        }
        std::shared_ptr<const Chain> chain = chainOfText(text);
        if (m_chains.size() < kMaxTexts) {
            m_chains.emplace(std::u16string(text), chain);
        }
        return chain;
    }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view s) const {
            return std::hash<std::u16string_view>()(s);
        }
    };

    std::mutex m_lock;
    std::unordered_map<std::u16string, std::shared_ptr<const Chain>, Hash, std::equal_to<>>
        m_chains;
};

ChainsByText& chainsByText() {
    // Never destroyed: types are set from text by threads that run until the process ends.
    static ChainsByText* const s_chains = new ChainsByText();
    return *s_chains;
}

}  // namespace

VlObjectType::VlObjectType(std::u16string_view dottedText) {
    setFromText(dottedText);
}

void VlObjectType::setFromText(std::u16string_view text) {
    m_chain = text.empty() ? nullptr : chainsByText().get(text);
}

void VlObjectType::addName(std::u16string_view name) {
    if (name == kRootName) {
        return;
    }
    Chain next = m_chain ? *m_chain : Chain();
    appendName(next, name);
    m_chain = shared(std::move(next));
}

const std::u16string& VlObjectType::getText() const {
    return (m_chain ? *m_chain : emptyChain()).text;
}

const std::vector<std::u16string>& VlObjectType::getNames() const {
    return (m_chain ? *m_chain : emptyChain()).names;
}

const std::u16string& VlObjectType::getTypeName() const {
    return m_chain ? m_chain->names.front() : rootName();
}

const std::u16string& VlObjectType::lastName() const {
    return m_chain ? m_chain->names.back() : rootName();
}

bool VlObjectType::isA(std::u16string_view name) const {
    const std::vector<std::u16string>& names = getNames();
    return name == kRootName || std::find(names.begin(), names.end(), name) != names.end();
}

bool VlObjectType::isSubtypeOf(const VlObjectType& other) const {
    return isA(other.getTypeName());
}

bool VlObjectType::becomeParent() {
    if (getNames().size() < 2) {
        return false;
    }
    Chain parent;
    for (std::size_t i = 1; i < m_chain->names.size(); ++i) {
        appendName(parent, m_chain->names[i]);
    }
    m_chain = shared(std::move(parent));
    return true;
}

void VlObjectType::write(VlBufWriter& writer) {
    const std::vector<std::u16string>& names = getNames();
    writer.writeCount(static_cast<uint32_t>(names.size()));
    for (const std::u16string& name : names) {
        writer.writeString(name);
    }
}

void VlObjectType::read(VlBufReader& reader) {
    clear();
    // No reservation from the count: each name must arrive before it is kept.
    const uint32_t count = reader.readCount();
    Chain chain;
    std::u16string name;
    for (uint32_t i = 0; i < count; ++i) {
        reader.readString(name);
        appendName(chain, name);
    }
    m_chain = shared(std::move(chain));
}
