/*
 * Maps a contact to its record and derives the texts shown for it. One exchange routine serves
 * loading and saving, while the getters compute their answer from the stored fields on each call.
 */
#include "datastore/contact/vl_contact.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_utils.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlContact, VlDatastoreObject);

VlContact::VlContact() = default;

VlContact::~VlContact() = default;

void VlContact::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchangeWithDefault("source", m_strSource, u"", vl_record::kKeepFlags, ex);
    X::exchangeBool("resolve_queued", m_bResolveQueued, ex);
    X::exchangeBool("autoresolve", m_bAutoresolve, ex);
    X::exchange("user_id", m_iUserId, ex);
    X::exchangeString("vl_display", m_strVlDisplay, ex);
    X::exchangeString("first_name", m_strFirstName, ex);
    X::exchangeString("last_name", m_strLastName, ex);
    X::exchangeString("email_addr", m_strEmailAddr, ex);
}

// Only this setter normalises: exchange fills the member directly, so a loaded address keeps the
// form it was stored in.
void VlContact::setEmailAddr(const std::u16string& address) {
    m_strEmailAddr = address;
    trimWhitespace(m_strEmailAddr);
    toLowerInPlace(m_strEmailAddr);
}

std::u16string VlContact::getDisplayName() const {
    // Tested first, since either check below would drop half of a full name.
    if (!m_strFirstName.empty() && !m_strLastName.empty()) {
        return m_strFirstName + u" " + m_strLastName;
    }
    if (!m_strFirstName.empty()) {
        return m_strFirstName;
    }
    if (!m_strLastName.empty()) {
        return m_strLastName;
    }
    return m_strEmailAddr;
}

std::u16string VlContact::getSourceSender() const {
    const size_t colon = m_strSource.find(u':');
    return colon == std::u16string::npos ? std::u16string() : m_strSource.substr(colon + 1);
}
