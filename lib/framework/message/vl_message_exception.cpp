/*
 * Formats the code and the text into the exception's message: code 2 with "old" gives "2 (old)".
 */
#include "framework/message/vl_message_exception.h"

#include "framework/log/vl_log_msg.h"

VlMessageException::VlMessageException(int32_t code, std::u16string_view text)
    : VlException(u"VlMessageException"), m_code(code) {
    VlLogMsg message;
    message << code << u" (" << text << u")";
    setMessage(message.str());
}
