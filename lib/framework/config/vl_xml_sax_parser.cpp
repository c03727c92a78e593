#include "framework/config/vl_xml_sax_parser.h"

#include <algorithm>
#include <exception>

#include "ACEXML/common/DefaultHandler.h"
#include "ACEXML/common/InputSource.h"
#include "ACEXML/parser/parser/Parser.h"

namespace {

// Thrown by the stream when the parser keeps reading after the document's end.
struct EndOfDocument {};

// The document as the library's character stream. Unlike the library's own
// string stream it hands embedded NUL bytes to the parser (which refuses them)
// instead of ending the document there, and it tells how far the parser read,
// which is how content after the root element is found.
//
// The library takes the end of the stream for one more character (0), and its
// loops over a comment, a CDATA section or a processing instruction look only
// for their closing text: a document cut short inside one would keep it reading
// for ever. A parser that ends on its own stops after a read or two past the
// end, so past kReadsPastEnd the stream throws EndOfDocument, which ends the
// parse from inside any loop.
class DocumentStream : public ACEXML_CharStream {
  public:
    static constexpr int kReadsPastEnd = 64;

    DocumentStream(std::string_view text, const std::string& systemId)
        : m_text(text), m_systemId(systemId) {}

    int available() override { return static_cast<int>(m_text.size() - m_pos); }
    int close() override {
        m_furthest = std::max(m_furthest, m_pos);
        m_pos = m_text.size();
        return 0;
    }
    int get(ACEXML_Char& ch) override {
        if (m_pos >= m_text.size())
            return pastEnd();
        ch = m_text[m_pos++];
        return 0;
    }
    int read(ACEXML_Char* str, size_t len) override {
        size_t n = std::min(len, m_text.size() - m_pos);
        if (n == 0 && len != 0)
            pastEnd();
        m_text.copy(str, n, m_pos);
        m_pos += n;
        return static_cast<int>(n);
    }
    int peek() override {
        return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : pastEnd();
    }
    // The parser rewinds the stream when it has finished with it.
    void rewind() override {
        m_furthest = std::max(m_furthest, m_pos);
        m_pos = 0;
    }
    const ACEXML_Char* getEncoding() override { return "UTF-8"; }
    const ACEXML_Char* getSystemId() override { return m_systemId.c_str(); }

    // How far the parser has read.
    size_t furthest() const { return std::max(m_furthest, m_pos); }

  private:
    int pastEnd() {
        if (++m_readsPastEnd > kReadsPastEnd)
            throw EndOfDocument{};
        return -1;
    }

    std::string_view m_text;
    std::string m_systemId;
    size_t m_pos = 0;
    size_t m_furthest = 0;
    int m_readsPastEnd = 0;
};

// Adapts the library's callbacks to VlXmlContentHandler and remembers the last
// position the parser reported, for the error.
//
// The library frees its parse state only when it ends a parse itself (at the end
// of the document or on one of its own errors), so a failure in a callback is
// kept and the rest of the document is parsed without callbacks; parse() then
// throws the kept failure. Only nesting beyond kMaxDepth stops the library at
// once, since its recursion is what must not go on.
class Adapter : public ACEXML_DefaultHandler {
  public:
    // firstLineShift: characters the parser sees on line 1 before the document.
    Adapter(VlXmlContentHandler& target, int32_t firstLineShift)
        : m_target(target), m_firstLineShift(firstLineShift) {}

    VlXmlPosition where() const { return m_where; }
    const std::exception_ptr& failure() const { return m_failure; }

    void setDocumentLocator(ACEXML_Locator* locator) override { m_locator = locator; }

    void startElement(const ACEXML_Char*, const ACEXML_Char*, const ACEXML_Char* qName,
                      ACEXML_Attributes* atts) override {
        track();
        if (++m_depth > VlXmlSaxParser::kMaxDepth)
            throw VlXmlParseError("Elements nested too deeply", m_where);
        forward([&] {
            std::vector<VlXmlAttribute> attributes;
            size_t count = atts != nullptr ? atts->getLength() : 0;
            attributes.reserve(count);
            for (size_t i = 0; i < count; ++i)
                attributes.push_back({text(atts->getQName(i)), text(atts->getValue(i))});
            m_target.startElement(text(qName), attributes, m_where);
        });
    }

    void endElement(const ACEXML_Char*, const ACEXML_Char*, const ACEXML_Char* qName) override {
        track();
        --m_depth;
        forward([&] { m_target.endElement(text(qName)); });
    }

    void characters(const ACEXML_Char* ch, size_t start, size_t length) override {
        track();
        forward([&] { m_target.characters(std::string_view(ch + start, length)); });
    }

    void processingInstruction(const ACEXML_Char*, const ACEXML_Char*) override {
        track();
        forward([&] { throw VlXmlParseError(VlXmlSaxParser::kUnsupportedContent, m_where); });
    }
    void skippedEntity(const ACEXML_Char* name) override { processingInstruction(name, nullptr); }
    // External entities (an external DTD subset) are never fetched.
    ACEXML_InputSource* resolveEntity(const ACEXML_Char*, const ACEXML_Char*) override {
        track();
        throw VlXmlParseError(VlXmlSaxParser::kUnsupportedContent, m_where);
    }

    void fatalError(ACEXML_SAXParseException&) override { track(); }
    // Validation is off; recoverable errors and warnings do not end the parse.
    void error(ACEXML_SAXParseException&) override {}
    void warning(ACEXML_SAXParseException&) override {}

  private:
    static std::string text(const ACEXML_Char* s) {
        return s != nullptr ? std::string(s) : std::string();
    }

    void track() {
        if (m_locator == nullptr)
            return;
        m_where = {m_locator->getLineNumber(), m_locator->getColumnNumber()};
        if (m_where.line == 1)
            m_where.column -= m_firstLineShift;
        // The library counts the characters it has read on the line (the column of the last),
        // 0 before the first; a place is named with columns counted from 1, as editors do.
        m_where.column = std::max(1, m_where.column);
    }

    // Runs a callback of the target unless one has failed already; keeps its failure.
    template <class Callback>
    void forward(Callback&& callback) {
        if (m_failure)
            return;
        try {
            callback();
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    VlXmlContentHandler& m_target;
    int32_t m_firstLineShift;
    ACEXML_Locator* m_locator = nullptr;
    VlXmlPosition m_where;
    int m_depth = 0;
    std::exception_ptr m_failure;
};

// Line and column of a byte offset, counted as the parser counts them: lines
// from 1, columns from 1 at the first character of a line.
VlXmlPosition positionOf(std::string_view text, size_t offset) {
    VlXmlPosition where{1, 1};
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++where.line;
            where.column = 1;
        } else if (text[i] != '\r') {
            ++where.column;
        }
    }
    return where;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>";

bool hasXmlDeclaration(std::string_view text) {
    return text.size() > 5 && text.substr(0, 5) == "<?xml" && isBlank(text[5]);
}

// The library stops reading after the root element's end tag. XML allows only
// whitespace, comments and processing instructions after it; comments pass,
// processing instructions never get this far (see firstProcessingInstruction),
// anything else is not XML.
void checkAfterRoot(std::string_view text, size_t pos) {
    while (pos < text.size()) {
        if (isBlank(text[pos])) {
            ++pos;
        } else if (text.substr(pos, 4) == "<!--") {
            size_t end = text.find("-->", pos + 4);
            if (end == std::string_view::npos)
                throw VlXmlParseError("Unterminated comment after the root element",
                                      positionOf(text, pos));
            pos = end + 3;
        } else {
            throw VlXmlParseError("Content after the root element", positionOf(text, pos));
        }
    }
}

// The library cannot be trusted with a document that ends inside a comment, a
// CDATA section or a processing instruction, or inside the text that opens one:
// its loops over them look only for their closing text, and a processing
// instruction cut after "<?" makes it read a target it never got. Such a document
// is refused before the library sees it, at its end, as the library refuses one
// that ends inside a tag: true when `text` ends so.
bool endsInsideMarkup(std::string_view text) {
    struct Markup {
        std::string_view open;
        std::string_view close;
    };
    static constexpr Markup kMarkups[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    size_t pos = text.find('<');
    while (pos != std::string_view::npos) {
        const std::string_view rest = text.substr(pos);
        size_t next = pos + 1;
        for (const Markup& markup : kMarkups) {
            if (rest.size() < markup.open.size() && markup.open.substr(0, rest.size()) == rest)
                return true;
            if (rest.substr(0, markup.open.size()) != markup.open)
                continue;
            const size_t end = text.find(markup.close, pos + markup.open.size());
            if (end == std::string_view::npos)
                return true;
            next = end + markup.close.size();
            break;
        }
        pos = text.find('<', next);
    }
    return false;
}

// Where the first processing instruction of `text` begins, npos when it has none; the XML
// declaration that opens it and the text of comments and CDATA sections do not count. The
// library cannot be trusted with one: a processing instruction without a target ("<??>",
// "<? ?>") makes it use a target it never read. Every processing instruction is refused
// anyway, so none reaches it. `text` must not end inside markup (endsInsideMarkup).
size_t firstProcessingInstruction(std::string_view text) {
    size_t pos = hasXmlDeclaration(text) ? text.find("?>") : 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = text.substr(pos);
        if (rest.substr(0, 2) == "<?")
            return pos;
        if (rest.substr(0, 4) == "<!--") {
            pos = text.find("-->", pos + 4);
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            pos = text.find("]]>", pos + 9);
        } else {
            ++pos;
        }
    }
    return std::string_view::npos;
}

// Appends the UTF-8 form of a code point.
void appendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point of the character reference "&#...;" at `pos`, and its length; 0 when the
// text there is no well-formed reference to a character XML allows.
char32_t characterReference(std::string_view text, size_t pos, size_t& length) {
    size_t i = pos + 2;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex)
        ++i;
    const size_t digits = i;
    char32_t cp = 0;
    for (; i < text.size() && text[i] != ';'; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0)
            return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        if (cp > 0x10FFFF)
            return 0;
    }
    if (i == digits || i == text.size())
        return 0;
    const bool allowed = (cp >= 0x20 && cp <= 0xD7FF) || cp == 0x9 || cp == 0xA || cp == 0xD ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed)
        return 0;
    length = i + 1 - pos;
    return cp;
}

// The library encodes character references beyond ASCII wrongly (and refuses those beyond
// U+FFFF), so they are replaced by the characters themselves before it sees them; that means
// the same in content and attribute values. Comments and CDATA sections are left alone, where
// such text is no reference. Error columns on a line after a replaced reference count the
// character's bytes rather than the reference's.
std::string resolveCharacterReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        std::string_view skipTo;
        if (text.substr(pos, 4) == "<!--")
            skipTo = "-->";
        if (text.substr(pos, 9) == "<![CDATA[")
            skipTo = "]]>";
        if (!skipTo.empty()) {
            size_t end = text.find(skipTo, pos);
            end = end == std::string_view::npos ? text.size() : end + skipTo.size();
            out.append(text.substr(pos, end - pos));
            pos = end;
            continue;
        }
        size_t length = 0;
        const char32_t cp = text.substr(pos, 2) == "&#" ? characterReference(text, pos, length) : 0;
        if (cp >= 0x80) {
            appendUtf8(cp, out);
            pos += length;
        } else {
            out += text[pos++];
        }
    }
    return out;
}

}  // namespace

void VlXmlSaxParser::parse(std::string_view document, const std::string& systemId,
                           VlXmlContentHandler& handler) {
    if (document.substr(0, 3) == "\xEF\xBB\xBF")
        document.remove_prefix(3);

    // The library fails on whitespace, comments or a document type declaration
    // before the root element unless the document opens with an XML declaration;
    // one is supplied when it is missing and positions are mapped back.
    std::string source;
    if (!hasXmlDeclaration(document))
        source = kDeclaration;
    const size_t shift = source.size();
    source.append(document.find("&#") == std::string_view::npos
                      ? std::string(document)
                      : resolveCharacterReferences(document));

    // A place in the source, as the caller counts without the supplied declaration.
    const auto documentPosition = [&](size_t offset) {
        VlXmlPosition where = positionOf(source, offset);
        if (where.line == 1)
            where.column = std::max<int32_t>(1, where.column - static_cast<int32_t>(shift));
        return where;
    };
    const auto documentEnd = [&] { return documentPosition(source.size()); };
    if (endsInsideMarkup(source))
        throw VlXmlParseError(kUnexpectedEnd, documentEnd());
    if (const size_t instruction = firstProcessingInstruction(source);
        instruction != std::string::npos)
        throw VlXmlParseError(kUnsupportedContent, documentPosition(instruction));

    // The input source owns and deletes the stream.
    auto* stream = new DocumentStream(source, systemId);
    ACEXML_InputSource input(stream);
    Adapter adapter(handler, static_cast<int32_t>(shift));
    ACEXML_Parser parser;
    parser.setContentHandler(&adapter);
    parser.setDTDHandler(&adapter);
    parser.setEntityResolver(&adapter);
    parser.setErrorHandler(&adapter);
    parser.setFeature("http://xml.org/sax/features/validation", 0);
    try {
        parser.parse(&input);
    } catch (const EndOfDocument&) {
        if (adapter.failure())
            std::rethrow_exception(adapter.failure());
        throw VlXmlParseError(kUnexpectedEnd, documentEnd());
    } catch (const ACEXML_SAXException& e) {
        if (adapter.failure())
            std::rethrow_exception(adapter.failure());
        throw VlXmlParseError(e.message() != nullptr ? e.message() : "", adapter.where());
    }
    if (adapter.failure())
        std::rethrow_exception(adapter.failure());
    checkAfterRoot(std::string_view(source).substr(shift), stream->furthest() - shift);
}
