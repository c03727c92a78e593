// The six body classes of the volume relay. Each is a registered VlObject whose exchange is
// strict: loading a record without a field, or with a value of another kind, throws
// VlRecordException "exchange of <key> failed with status <s>" (1 another kind, 2 absent). The
// record forms below are the wire format, in exchange order.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/auth/vl_auth_token.h"
#include "framework/object/vl_object.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

class VlQuery;
class VlRecordChanges;

// "DevSchema": "schema_vers" uint: the sending store's schema version.
class VlSchemaMsg : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    uint32_t m_iSchemaVersion = 0;
};

// GetObject and RemoveObject requests: "path" path, "authtok" the token's nested record,
// "flags" uint (the remove flags; 0 where the server does not read it).
class VlPathMsg : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    VlPath m_path;
    VlAuthToken m_token;
    uint32_t m_iFlags = 0;
};

// IncrCounter: the VlPathMsg fields, then "init_val" and "incr_amnt", both uint (64 bits).
class VlCounterMsg : public VlPathMsg {
  public:
    void exchange(VlRecordExchange& ex) override;

    uint64_t m_iInitVal = 0;
    uint64_t m_iIncrAmnt = 0;
};

// SaveObject requests and the replies of the four single-record requests: "authtok", "DsObjRec"
// (a binary value holding one whole serialised record, or null), "status" uint, "flags" uint.
// Loading accepts a binary that holds a whole serialised record or a header-less embedded one.
class VlDatastoreMsg : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    VlAuthToken m_token;
    std::unique_ptr<VlRecord> m_record;
    uint32_t m_iStatus = 0;
    uint32_t m_iFlags = 0;
};

// ExecuteQuery and OpenQuery: "query" (the VlQuery's nested record, or null), "authtok",
// "first" and "max" (int). A loaded "query" must be a VlQuery (status 1 otherwise).
class VlQueryMsg : public VlObject {
  public:
    VlQueryMsg();
    ~VlQueryMsg() override;

    void exchange(VlRecordExchange& ex) override;

    std::unique_ptr<VlQuery> m_query;
    VlAuthToken m_token;
    int32_t m_iFirst = -1;
    int32_t m_iMax = -1;
};

// "QueryResult": "DsObjRec" (as in VlDatastoreMsg), "type" int (vl_relay::kResult...),
// "moreComing" bool, "changes" (a VlRecordChanges' nested record, or null), "path" path, "chid"
// int (64 bits).
class VlRemoteQueryResult : public VlObject {
  public:
    VlRemoteQueryResult();
    ~VlRemoteQueryResult() override;

    void exchange(VlRecordExchange& ex) override;

    std::unique_ptr<VlRecord> m_record;
    int32_t m_iType = 0;
    bool m_bMoreComing = false;
    std::unique_ptr<VlRecordChanges> m_changes;
    VlPath m_path;
    int64_t m_iChid = 0;
};
