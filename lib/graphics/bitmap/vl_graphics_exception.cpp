/*
 * Sets the exception's type name and stores its message and code.
 */
#include "graphics/bitmap/vl_graphics_exception.h"

#include <utility>

VlGraphicsException::VlGraphicsException(std::u16string message, int32_t code)
    : VlException(u"VlGraphicsException"), m_code(code) {
    setMessage(std::move(message));
}
