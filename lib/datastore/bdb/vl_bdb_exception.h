// VlBdbException: the one exception of the Berkeley DB store, and its fixed texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datastore/base/vl_datastore_exception.h"

// The type text holds the description and the message stays empty. Made from a Berkeley DB
// return code, the description is Berkeley DB's own text for the code (db_strerror; its wording
// is the library's, never compared by callers); made from one of the fixed texts below, the
// code is 0.
class VlBdbException : public VlDatabaseException {
  public:
    // Fixed texts of the store and its environment.
    static constexpr std::u16string_view kMustBeOpen = u"Database must be open for this operation";
    static constexpr std::u16string_view kMustBeClosed =
        u"Database must be closed for this operation";
    static constexpr std::u16string_view kTxnAlreadyStarted = u"Txn is already started";
    static constexpr std::u16string_view kTxnMustBeStarted =
        u"Txn must be started for this operation";
    static constexpr std::u16string_view kCouldNotCreateFolder =
        u"Could not create environment folder.";
    // The trailing blank belongs to the text.
    static constexpr std::u16string_view kOpenInAnotherProcess =
        u"Requested database is already open in another process ";

    explicit VlBdbException(int code);
    explicit VlBdbException(std::u16string_view fixedText);

    int32_t getCode() const { return m_code; }

  private:
    int32_t m_code;
};

// Berkeley DB's text for a return code, widened.
std::u16string bdbErrorText(int code);
