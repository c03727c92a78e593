// Errors of the configuration document: unopenable files, malformed XML, missing or invalid
// elements and attributes, and failed validators. Every one is thrown with VL_THROW.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/vl_exception.h"

class VlConfigElement;

// The base of every configuration error; never thrown itself.
class VlConfigException : public VlException {
  protected:
    explicit VlConfigException(std::u16string type) : VlException(std::move(type)) {}
};

// A missing or malformed element or attribute.
class VlConfigElementException : public VlConfigException {
  public:
    // "Invalid config element: <name> (<source>: line <l>, column <c>): <text>".
    VlConfigElementException(const VlConfigElement& element, std::u16string_view text);
    // The text alone.
    explicit VlConfigElementException(std::u16string_view text);
};

// A configuration that is well-formed but not acceptable (validators, unresolved properties).
class VlInvalidConfigException : public VlConfigException {
  public:
    // "<text> (for context '<context>')".
    VlInvalidConfigException(std::u16string_view text, std::u16string_view context);
};

// A document, include or properties file that cannot be read: "File open failed: <name>".
class VlConfigFileOpenException : public VlConfigException {
  public:
    explicit VlConfigFileOpenException(std::u16string_view fileName);
};

// Malformed XML: "<parser message> (<source>: line <l>, column <c>)".
class VlConfigParseException : public VlConfigException {
  public:
    VlConfigParseException(std::u16string_view parserMessage, std::u16string_view sourceName,
                           int32_t line, int32_t column);
};
