/*
 * Builds the store's exception from a return code, whose text bdbErrorText looks up and widens, or
 * from a fixed text.
 */
#include "datastore/bdb/vl_bdb_exception.h"

#include <db_cxx.h>

#include "framework/text/vl_text_encoding.h"

std::u16string bdbErrorText(int code) {
    const char* text = db_strerror(code);
    return osUtf8ToWide(text != nullptr ? text : "");
}

VlBdbException::VlBdbException(int code)
    : VlDatabaseException(bdbErrorText(code), {}), m_code(code) {}

VlBdbException::VlBdbException(std::u16string_view fixedText)
    : VlDatabaseException(std::u16string(fixedText), {}), m_code(0) {}
