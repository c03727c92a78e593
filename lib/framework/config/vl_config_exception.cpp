/*
 * Composes the messages of the configuration errors. Each constructor gives its type name to the
 * base and then stores the finished text; element and parse errors share one format for the place
 * in the document.
 */
#include "framework/config/vl_config_exception.h"

#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log_msg.h"

namespace {

// " (<source>: line <l>, column <c>)", the position suffix of element and parse errors.
void appendPosition(VlLogMsg& msg, std::u16string_view source, int32_t line, int32_t column) {
    msg << u" (" << source << u": line " << line << u", column " << column << u")";
}

}  // namespace

VlConfigElementException::VlConfigElementException(const VlConfigElement& element,
                                                   std::u16string_view text)
    : VlConfigException(u"VlConfigElementException") {
    VlLogMsg msg;
    msg << u"Invalid config element: " << element.getName();
    appendPosition(msg, element.getSourceName(), element.getLine(), element.getColumn());
    msg << u": " << text;
    setMessage(msg.str());
}

// Serves failures with no single element to point at, such as a path lookup that found nothing.
VlConfigElementException::VlConfigElementException(std::u16string_view text)
    : VlConfigException(u"VlConfigElementException") {
    setMessage(std::u16string(text));
}

VlInvalidConfigException::VlInvalidConfigException(std::u16string_view text,
                                                   std::u16string_view context)
    : VlConfigException(u"VlInvalidConfigException") {
    VlLogMsg msg;
    msg << text << u" (for context '" << context << u"')";
    setMessage(msg.str());
}

VlConfigFileOpenException::VlConfigFileOpenException(std::u16string_view fileName)
    : VlConfigException(u"VlConfigFileOpenException") {
    setMessage(u"File open failed: " + std::u16string(fileName));
}

VlConfigParseException::VlConfigParseException(std::u16string_view parserMessage,
                                               std::u16string_view sourceName, int32_t line,
                                               int32_t column)
    : VlConfigException(u"VlConfigParseException") {
    VlLogMsg msg;
    msg << parserMessage;
    appendPosition(msg, sourceName, line, column);
    setMessage(msg.str());
}
