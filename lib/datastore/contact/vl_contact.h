// VlContact: one person of the user's address book.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/object/vl_datastore_object.h"

// Record form after the datastore object's fields:
//   "source"          string, lenient (absent loads empty; an empty source writes no field)
//   "resolve_queued"  bool, strict
//   "autoresolve"     bool, strict
//   "user_id"         uint, strict: the user the address resolved to, all bits set when none
//   "vl_display"      string, strict
//   "first_name", "last_name", "email_addr"   strings, strict
// The source tells where the contact came from; after its first ":" it names the sender through
// whom the contact arrived ("share:bob@x.com").
class VlContact : public VlDatastoreObject {
  public:
    static constexpr uint32_t kNoUser = 0xFFFFFFFF;

    VlContact();
    ~VlContact() override;

    void exchange(VlRecordExchange& ex) override;

    void setFirstName(const std::u16string& name) { m_strFirstName = name; }
    const std::u16string& getFirstName() const { return m_strFirstName; }
    void setLastName(const std::u16string& name) { m_strLastName = name; }
    const std::u16string& getLastName() const { return m_strLastName; }
    // Stores the address without surrounding blanks, line feeds, tabs and carriage returns, with
    // A to Z lower-cased.
    void setEmailAddr(const std::u16string& address);
    const std::u16string& getEmailAddr() const { return m_strEmailAddr; }
    // "First Last" when both names are set, the one that is set, else the e-mail address.
    std::u16string getDisplayName() const;
    // The text after the source's first ":"; empty without one.
    std::u16string getSourceSender() const;

    const std::u16string& getSource() const { return m_strSource; }
    void setSource(const std::u16string& source) { m_strSource = source; }
    bool isResolveQueued() const { return m_bResolveQueued; }
    void setResolveQueued(bool queued) { m_bResolveQueued = queued; }
    bool isAutoresolve() const { return m_bAutoresolve; }
    void setAutoresolve(bool autoresolve) { m_bAutoresolve = autoresolve; }
    uint32_t getUserId() const { return m_iUserId; }
    void setUserId(uint32_t id) { m_iUserId = id; }
    const std::u16string& getVlDisplay() const { return m_strVlDisplay; }
    void setVlDisplay(const std::u16string& text) { m_strVlDisplay = text; }

  private:
    std::u16string m_strSource;
    bool m_bResolveQueued = false;
    bool m_bAutoresolve = false;
    uint32_t m_iUserId = kNoUser;
    std::u16string m_strVlDisplay;
    std::u16string m_strFirstName;
    std::u16string m_strLastName;
    std::u16string m_strEmailAddr;
};
