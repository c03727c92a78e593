#pragma once

#include <string>

#include "framework/base/vl_exception.h"

// An error in building, reading or exchanging a record, or in creating the
// object a record stands for. Type text "VlRecordException".
class VlRecordException : public VlException {
  public:
    explicit VlRecordException(std::u16string message) : VlException(u"VlRecordException") {
        setMessage(std::move(message));
    }
};
