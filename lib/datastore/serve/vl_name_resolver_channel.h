// VlNameResolverChannel: a serving channel that answers user look-ups by id or user name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/net/vl_message_channel.h"
#include "framework/object/vl_object.h"

// Request and reply body of "NameResolver", registered as "VlNameResolverMsg" (parent
// "VlObject"). Record form (every field strict): "domain" string, "id" uint holding the 32-bit
// pattern of the signed id (-1: none), "name" string, "found" bool.
class VlNameResolverMsg : public VlObject {
  public:
    // The service domain, id -1, empty name, not found.
    VlNameResolverMsg();
    void exchange(VlRecordExchange& ex) override;

    std::u16string domain;
    int32_t id = -1;
    std::u16string name;
    bool found = false;
};

// Registered as "VlNameResolverChannel" (parent "VlMessageChannel"); a peer creates it, the
// program never opens one. A request with an id is resolved by id (a name beside it is
// ignored), one with id -1 by its user name through VlAuthManager in the request's domain. The
// reply ("NameResolver", flags 1, the request's message ID) carries found, and the user's own id
// and user name when found, else the request's id and name. Logger
// "datastore.nameresolver_channel".
class VlNameResolverChannel : public VlMessageChannel {
  public:
    static constexpr const char16_t* kRequestType = u"NameResolver";

    VlNameResolverChannel();
    ~VlNameResolverChannel() override;

  private:
    class VlResolveRequestHdlr;
    std::unique_ptr<VlResolveRequestHdlr> m_handler;
};
