/*
 * Feeds arbitrary bytes to the configuration reader twice and checks that both reads agree. Each
 * read turns the parsed tree, or the message of a refusal, into text, and the two texts are
 * compared. A fault is also reported when an element has a line or column below 1, or when a parse
 * refusal does not end with its place in the source. Both reads go through the same manager
 * instance, so state that one read leaves there can show up as a difference in the next.
 */
#include "framework/config/fuzz/config_exercise.h"

#include <cctype>
#include <string_view>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// One read: the tree as text (names, positions, attributes, texts, what the getters make of
// each attribute), or the refusal's message.
struct Reading {
    bool accepted = false;
    // Holds the refusal's message when accepted is false, so refusals are compared between reads
    // just like trees.
    std::string text;
    // Empty means that this read broke no rule; a refusal alone is not a fault.
    std::string fault;
};

std::string narrow(const std::u16string& text) {
    return wideToOsUtf8(text);
}

// What the getters make of one attribute: its value or the getter's refusal.
template <class Get>
std::string attempt(Get&& get) {
    // A refusal becomes part of the text, so the two reads must also agree on which getters refuse
    // and with what message. Other exception types pass through to the caller.
    try {
        return get();
    } catch (const VlConfigException& e) {
        return "refused: " + narrow(e.getMessage());
    }
}

// Walks the tree depth first, parents before their children, indenting by depth; the element
// passed in is not printed itself. A bad position is noted without stopping the walk, and a later
// one replaces it.
void describe(const VlConfigElement& element, int depth, Reading& reading) {
    for (const auto& child : element.children()) {
        if (child->getLine() < 1 || child->getColumn() < 1) {
            reading.fault = "element " + narrow(child->getName()) + " placed at line " +
                            std::to_string(child->getLine()) + ", column " +
                            std::to_string(child->getColumn());
        }
        std::string& out = reading.text;
        out += std::string(depth, ' ') + narrow(child->getName()) + " @" +
               std::to_string(child->getLine()) + ":" + std::to_string(child->getColumn()) +
               " text=" + narrow(child->getText()) + "\n";
        for (const VlConfigElement::Attribute& attribute : child->attributes()) {
            const std::u16string& name = attribute.first;
            const VlConfigElement& e = *child;
            // Each attribute is asked for as string, bool, int and unsigned 64-bit number whatever
            // it holds, so the conversions run on unsuitable values too.
            out += std::string(depth + 1, ' ') + narrow(name) + "=" + narrow(attribute.second) +
                   " | " + attempt([&] { return narrow(e.getAttribute(name, false)); }) + " | " +
                   attempt([&] { return std::to_string(e.getBoolAttribute(name, false, false)); }) +
                   " | " +
                   attempt([&] { return std::to_string(e.getIntAttribute(name, false, 0)); }) +
                   " | " +
                   attempt([&] { return std::to_string(e.getUInt64Attribute(name, false, 0)); }) +
                   "\n";
        }
        describe(*child, depth + 1, reading);
    }
}

// Whether `text` at `pos` is a decimal number from 1 up, followed by `after`; `pos` moves past.
bool positiveNumber(const std::string& text, size_t& pos, std::string_view after) {
    const size_t digits = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    // A leading zero is refused, which rules out 0 itself as well as forms such as 05.
    const bool number = pos > digits && text[digits] != '0';
    const bool followed = text.compare(pos, after.size(), after) == 0;
    // pos moves even when the match failed and may then lie past the end, so a caller must stop at
    // the first false. For "12, column 5)" it goes from 0 to 11, the start of the second number.
    pos += after.size();
    return number && followed;
}

// Whether a refusal ends with " (fuzz.xml: line L, column C)", both counted from 1.
bool namesItsPlace(const std::string& message) {
    const std::string opening = " (" + narrow(kExercisedSource) + ": line ";
    // Searching from the back finds the place at the end even if the message quotes similar text
    // earlier.
    size_t pos = message.rfind(opening);
    if (pos == std::string::npos) {
        return false;
    }
    pos += opening.size();
    // The && chain keeps the second call from running with a pos left by a failed first one. The
    // last test refuses text after the closing bracket.
    return positiveNumber(message, pos, ", column ") && positiveNumber(message, pos, ")") &&
           pos == message.size();
}

Reading read(std::string_view document) {
    Reading reading;
    VlConfigManager& manager = VlConfigManager::instance();
    VlConfigElement root(u"", nullptr, kExercisedSource, 1, 1);
    try {
        VlConfigReader(manager).readDocument(root, document, kExercisedSource);
    } catch (const VlConfigParseException& e) {
        // Only parse refusals have to name their place; the general handler below just records the
        // message. accepted stays false on both paths.
        reading.text = narrow(e.getMessage());
        if (!namesItsPlace(reading.text)) {
            reading.fault = "a refusal without the file, line and column: " + reading.text;
        }
        return reading;
    } catch (const VlConfigException& e) {
        reading.text = narrow(e.getMessage());
        return reading;
    }
    reading.accepted = true;
    describe(root, 0, reading);
    return reading;
}

}  // namespace

VlConfigExercise exerciseConfigBytes(const uint8_t* data, size_t size) {
    VlConfigExercise result;
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    // Input with these bytes anywhere, even inside a text or a name, is not read, and the result
    // keeps its default values.
    if (document.find("include") != std::string_view::npos) {
        return result;
    }
    // Runs once per process and before the first read, so that both reads find the property
    // already set.
    static const bool s_property = [] {
        VlConfigManager::instance().setProperty(u"P=value");
        return true;
    }();
    (void)s_property;

    const Reading first = read(document);
    const Reading second = read(document);
    result.accepted = first.accepted;
    result.fault = first.fault;
    // A fault found within the first read takes precedence over the comparison. For two refusals
    // the texts are the messages, which must match exactly.
    if (result.fault.empty() && (first.accepted != second.accepted || first.text != second.text)) {
        result.fault = "a second read differs: " + first.text + " / " + second.text;
    }
    return result;
}
