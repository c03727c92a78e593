#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A SAX reader for the element-only XML documents of the configuration. It
// hides the XML library behind three callbacks; texts are UTF-8 as they
// appear in the document, with entity and character references resolved.

struct VlXmlAttribute {
    std::string name;
    std::string value;
};

// A position reported by the parser: line and column, both counted from 1.
struct VlXmlPosition {
    int32_t line = 0;
    int32_t column = 0;
};

// Receives the content of one document, in document order. Any exception a
// callback throws ends the parse and leaves VlXmlSaxParser::parse unchanged.
class VlXmlContentHandler {
  public:
    virtual ~VlXmlContentHandler() = default;
    virtual void startElement(const std::string& name,
                              const std::vector<VlXmlAttribute>& attributes,
                              VlXmlPosition where) = 0;
    virtual void endElement(const std::string& name) = 0;
    // Character data of the current element; one element's text may arrive in
    // several chunks.
    virtual void characters(std::string_view text) = 0;
};

// A document that is not well-formed, or holds content the reader refuses.
// what() is the parser's message; the position is the last one the parser
// reported before it stopped.
class VlXmlParseError : public std::runtime_error {
  public:
    VlXmlParseError(const std::string& message, VlXmlPosition where)
        : std::runtime_error(message), m_where(where) {}
    VlXmlPosition where() const { return m_where; }

  private:
    VlXmlPosition m_where;
};

class VlXmlSaxParser {
  public:
    // The message of processing instructions (with or without a target; the XML
    // declaration that opens a document is none), undeclared entities and
    // document type declarations, which configuration documents never need.
    static constexpr const char* kUnsupportedContent = "Unsupported Content";
    // The message of a document that ends inside a comment, a CDATA section or a
    // processing instruction (the library's own text for an end inside a tag).
    static constexpr const char* kUnexpectedEnd = "Unexpected end-of-file";
    // Deeper nesting is refused so that a hostile document cannot exhaust the
    // stack of the (recursive) parser or of the element tree built from it.
    static constexpr int kMaxDepth = 256;

    // Parses one complete document held in memory. systemId names the source in
    // the library's own diagnostics only. Only whitespace and comments may follow
    // the root element. Throws VlXmlParseError for a malformed document; exceptions
    // thrown by the handler pass through unchanged. A UTF-8 byte-order mark is
    // skipped.
    static void parse(std::string_view document, const std::string& systemId,
                      VlXmlContentHandler& handler);
};
