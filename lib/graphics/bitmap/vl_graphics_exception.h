// VlGraphicsException: the error of the imaging code.
#pragma once

#include <cstdint>
#include <string>

#include "framework/base/vl_exception.h"

// The codes a VlGraphicsException carries. The format layer's statuses use the same numbers,
// so a caught exception's code can be returned as a status.
enum VlGraphicsErrorCode : int32_t {
    kGraphicsNoMemory = 1,     // no buffer could be had for the pixels
    kGraphicsBadRotation = 2,  // a rotation increment other than 0, 1 or 2
    kGraphicsRefused = 4,      // an operation refused its input, an unsupported pixel
                               // format, or a failed scaling
};

// A VlException of type "VlGraphicsException" with a message and a code; copying copies both.
// Thrown with VL_THROW, so every throw is logged at its site.
class VlGraphicsException : public VlException {
  public:
    VlGraphicsException(std::u16string message, int32_t code);

    int32_t getCode() const { return m_code; }

  private:
    int32_t m_code;
};
