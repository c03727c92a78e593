/*
 * Holds a query's settings and decides which records belong to its result. testRecord filters by
 * life state, then by change id, then hands the record to matchTestSpecs, where the first spec
 * that matches and whose paging window is open lets it through. The setters for session, path,
 * change id and tests require a closed query, and compareAndSetState moves the state. One
 * recursive lock guards the members, so a method that holds it can call another that takes it.
 */
#include "datastore/query/vl_query.h"

#include <cstdio>
#include <limits>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/value/vl_value.h"

VL_REGISTER_OBJECT(VlQuery, VlObject);
VL_REGISTER_OBJECT(VlQuery::TestSpec, VlObject);

namespace {

using X = VlRecordExchangeT;
using Guard = std::lock_guard<std::recursive_mutex>;

VlLogger* queryLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.query");
    return s_log;
}

// The name of list element `index`: ten decimal digits, zero-padded, so that the record's
// name order is the list order.
std::string listFieldName(size_t index) {
    // Index 9 gives 0000000009 and 10 gives 0000000010; unpadded, 10 would sort before 9.
    char name[16];
    std::snprintf(name, sizeof name, "%010zu", index);
    return name;
}

}  // namespace

// ---- VlQuery::TestSpec -------------------------------------------------------------------------

VlQuery::TestSpec::TestSpec(std::u16string type, std::unique_ptr<VlTestOp> op, int32_t resmax,
                            int32_t resfirst)
    : m_strType(std::move(type)),
      m_testOp(std::move(op)),
      m_iResMax(resmax),
      m_iResFirst(resfirst) {}

VlQuery::TestSpec::TestSpec(const TestSpec& other)
    : VlObject(other),
      m_strType(other.m_strType),
      m_testOp(cloneOperand(other.m_testOp)),
      m_iResMax(other.m_iResMax),
      m_iResFirst(other.m_iResFirst) {}

VlQuery::TestSpec& VlQuery::TestSpec::operator=(const TestSpec& other) {
    if (this != &other) {
        // Cloning comes before the first member changes, so a clone that throws leaves this spec
        // as it was.
        std::unique_ptr<VlTestOp> op = cloneOperand(other.m_testOp);
        m_strType = other.m_strType;
        m_testOp = std::move(op);
        m_iResMax = other.m_iResMax;
        m_iResFirst = other.m_iResFirst;
    }
    return *this;
}

void VlQuery::TestSpec::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchangeString("type", m_strType, ex);
    VlTestOp::exchangeOperand("testop", m_testOp, ex);
    X::exchangeInt("resmax", m_iResMax, ex);
    X::exchangeInt("resfirst", m_iResFirst, ex);
}

bool VlQuery::TestSpec::matches(const VlRecord& record) const {
    const VlObjectType specType(m_strType);
    // An empty type names the root, which every record is.
    const bool typeMatches = record.getObjectType().isA(specType.getTypeName());
    VL_LOG(queryLog(), kLogDebug3,
           u"testRecord(): spec otype "
               << specType.getText() << u", record otype " << record.getObjectType().getText()
               << u", record otype is subtype of spec otype: " << typeMatches);
    // The type decides first, so the operator does not run on records of other types; a spec
    // without an operator accepts every record of its type.
    return typeMatches && (!m_testOp || m_testOp->test(record));
}

// ---- VlQuery -----------------------------------------------------------------------------------

VlQuery::VlQuery() = default;

VlQuery::VlQuery(VlDatastoreSession* session) : m_pSession(session) {}

// The notify mask starts at 0, which makes testRecord reject every record until a mask is set.
VlQuery::VlQuery(VlDatastoreSession* session, const VlPath& path, int64_t chidMin)
    : m_pSession(session), m_iNotifyMask(0), m_iChidMin(chidMin), m_path(path) {}

// Copies by a round trip through the record form, so session, token, listener, state, page bytes
// and run position, which exchange does not cover, are not carried over. The save ends before the
// load starts, so this constructor does not hold both queries' locks at once.
VlQuery::VlQuery(const VlQuery& other) : VlObject(other) {
    VlRecord record;
    // Saving only reads the source's members (under its lock).
    const_cast<VlQuery&>(other).save(record);
    load(record);
}

void VlQuery::setPageBytes(uint64_t bytes) {
    const Guard guard(m_lock);
    m_iPageBytes = bytes;
}

uint64_t VlQuery::getPageBytes() const {
    const Guard guard(m_lock);
    return m_iPageBytes;
}

// The query keeps ownership, and the pointer is valid only until setRunPosition replaces the
// object.
const VlQuery::RunPosition* VlQuery::getRunPosition() const {
    const Guard guard(m_lock);
    return m_runPosition.get();
}

void VlQuery::setRunPosition(std::unique_ptr<RunPosition> position) {
    const Guard guard(m_lock);
    m_runPosition = std::move(position);
}

void VlQuery::exchange(VlRecordExchange& ex) {
    const Guard guard(m_lock);
    VlObject::exchange(ex);
    X::exchange("notify_mask", m_iNotifyMask, ex);
    X::exchange("chid_min", m_iChidMin, ex);
    X::exchangeBool("ignore_chid_min", m_bIgnoreChidMin, ex);
    exchangeTestSpecs(ex);
    X::exchangePath("path", m_path, ex);
    X::exchange("id", m_iId, ex);
    X::exchangeWithDefault("name", m_strName, u"", vl_record::kKeepFlags, ex);
}

void VlQuery::exchangeTestSpecs(VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        VlRecord list;
        for (size_t i = 0; i < m_testSpecs.size(); ++i) {
            list.getOrCreateField(listFieldName(i)).setObject(m_testSpecs[i]);
        }
        // A null element closes the list: two specs are saved as 0000000000 and 0000000001, and
        // 0000000002 holds the null that stops the loading loop.
        list.getOrCreateField(listFieldName(m_testSpecs.size())).setValue(VlValue());
        VlRecordField field = ex.record->getOrCreateField("test_specs");
        // Nulling the field first drops every element of an earlier, longer list.
        field.setValue(VlValue(), vl_record::kKeepFlags);
        field.setSubrecord(list, vl_record::kKeepFlags);
        return;
    }
    VlRecord list(VlRecord::kUnbound);
    const int status = getSubrecordField(*ex.record, "test_specs", list);
    if (status != 0) {
        VlTestOp::raiseExchangeFailure("test_specs", static_cast<uint8_t>(status));
    }
    m_testSpecs.clear();
    for (size_t i = 0;; ++i) {
        const std::string name = listFieldName(i);
        VlRecord element(VlRecord::kUnbound);
        if (getSubrecordField(list, name.c_str(), element) != 0) {
            break;  // absent, null or not a record: the list ends here
        }
        // A fresh spec each round, stored only after its load succeeds, keeps half-loaded specs
        // out of the list.
        TestSpec spec;
        try {
            spec.load(element);
        } catch (const VlException&) {
            break;  // logged where it was raised; a spec that does not load ends the list
        }
        m_testSpecs.push_back(std::move(spec));
    }
}

// Callers must already hold m_lock, so that the state cannot change between this check and their
// write.
void VlQuery::requireClosed(const char16_t* message) const {
    if (m_iState != kStateClosed) {
        VL_THROW(queryLog(), VlQueryException(message));
    }
}

void VlQuery::setSession(VlDatastoreSession* session) {
    const Guard guard(m_lock);
    requireClosed(u"Cannot change session while query is not closed.");
    m_pSession = session;
}

void VlQuery::setPath(const VlPath& path) {
    const Guard guard(m_lock);
    requireClosed(u"Cannot change path while query is not closed.");
    m_path = path;
}

void VlQuery::setChidMin(int64_t chidMin, bool ignore) {
    const Guard guard(m_lock);
    requireClosed(u"Cannot change change id while query is not closed.");
    m_iChidMin = chidMin;
    m_bIgnoreChidMin = ignore;
}

void VlQuery::setTests(const VlObjectType& type, std::unique_ptr<VlTestOp> op, int32_t resmax,
                       int32_t resfirst) {
    const Guard guard(m_lock);
    requireClosed(u"Cannot change tests while query is not closed.");
    // Adds one spec to those already there; the order of calls is the order in which
    // matchTestSpecs tries them, and gives each spec the index of its paging counter.
    m_testSpecs.emplace_back(type.getText(), std::move(op), resmax, resfirst);
}

// Skips the closed check that setPath makes, so the path can change in any state.
void VlQuery::setPathUnchecked(const VlPath& path) {
    const Guard guard(m_lock);
    m_path = path;
}

void VlQuery::setQueryId(uint32_t id) {
    const Guard guard(m_lock);
    m_iId = id;
}

void VlQuery::setNotifyMask(uint32_t mask) {
    const Guard guard(m_lock);
    m_iNotifyMask = mask;
}

void VlQuery::setName(const std::u16string& name) {
    const Guard guard(m_lock);
    m_strName = name;
}

void VlQuery::setToken(const VlAuthToken& token) {
    const Guard guard(m_lock);
    m_token = token;
}

VlDatastoreSession* VlQuery::getSession() const {
    const Guard guard(m_lock);
    return m_pSession;
}

VlPath VlQuery::getPath() const {
    const Guard guard(m_lock);
    return m_path;
}

int64_t VlQuery::getChidMin() const {
    const Guard guard(m_lock);
    return m_iChidMin;
}

bool VlQuery::isChidMinIgnored() const {
    const Guard guard(m_lock);
    return m_bIgnoreChidMin;
}

uint32_t VlQuery::getNotifyMask() const {
    const Guard guard(m_lock);
    return m_iNotifyMask;
}

VlQueryListener* VlQuery::getListener() const {
    const Guard guard(m_lock);
    return m_pListener;
}

uint32_t VlQuery::getQueryId() const {
    const Guard guard(m_lock);
    return m_iId;
}

std::u16string VlQuery::getName() const {
    const Guard guard(m_lock);
    return m_strName;
}

VlAuthToken VlQuery::getToken() const {
    const Guard guard(m_lock);
    return m_token;
}

int VlQuery::getState() const {
    const Guard guard(m_lock);
    return m_iState;
}

std::vector<VlQuery::TestSpec> VlQuery::getTestSpecs() const {
    const Guard guard(m_lock);
    // The returned copy has its own clones of the operators, so later changes to the query's list
    // do not reach it.
    return m_testSpecs;
}

// Check and change happen under one lock, so when two callers compete to leave the same state for
// a different one, only one gets true.
bool VlQuery::compareAndSetState(int newState, int expected) {
    const Guard guard(m_lock);
    if (m_iState != expected) {
        return false;
    }
    m_iState = newState;
    return true;
}

bool VlQuery::testRecord(const VlRecord& record, PagingCounters* counters, bool live) {
    const Guard guard(m_lock);
    bool deleted = false;
    X::readBool(record, "d", deleted);  // absent or not a bool: not deleted
    // The mask must share at least one of these bits. A deleted record needs kNotifyRemovals when
    // live is set and kNotifyExecuteDeleted otherwise; one that is not deleted needs kNotifyLive
    // or kNotifySaves.
    const uint32_t lifeBits =
        deleted ? (live ? kNotifyRemovals : kNotifyExecuteDeleted) : (kNotifyLive | kNotifySaves);
    if ((m_iNotifyMask & lifeBits) == 0) {
        VL_LOG(
            queryLog(), kLogDebug3,
            u"testRecord(): non-valid life state or non-valid changeid: fail, record " << &record);
        return false;
    }
    if (!m_bIgnoreChidMin) {
        bool found = false;
        const int64_t changeId = VlDatastoreObject::getChangeId(record, &found);
        // With a minimum of 100, change id 99 fails and 100 passes; a record without a change id
        // is not held back.
        if (found && changeId < m_iChidMin) {
            return false;
        }
    }
    return matchTestSpecs(record, counters);
}

bool VlQuery::matchTestSpecs(const VlRecord& record, PagingCounters* counters) {
    const Guard guard(m_lock);
    if (m_testSpecs.empty()) {
        VL_LOG(queryLog(), kLogDebug3,
               u"matchTestSpecs(): no test specs: pass, record " << &record);
        return true;
    }
    if (counters != nullptr && counters->size() < m_testSpecs.size()) {
        counters->resize(m_testSpecs.size(), 0);  // a vector sized for fewer specs
    }
    for (size_t i = 0; i < m_testSpecs.size(); ++i) {
        const TestSpec& spec = m_testSpecs[i];
        if (!spec.matches(record)) {
            continue;
        }
        if (counters == nullptr) {
            return true;
        }
        // The number of earlier matches of this spec. With resfirst 10 and resmax 5 the window is
        // 10 to 14, so the 11th to the 15th match pass. A match outside the window is still
        // counted and the next spec is tried, while specs after the one that passes do not count
        // this record.
        const int64_t count = (*counters)[i];
        // At the int32 maximum the counter stays put instead of wrapping to a negative number.
        if (count < std::numeric_limits<int32_t>::max()) {
            (*counters)[i] = static_cast<int32_t>(count + 1);
        }
        // In 64 bits: windows come from peers and must not overflow.
        const int64_t first = spec.getResFirst();
        const int64_t max = spec.getResMax();
        if (count >= first && (max == TestSpec::kNoLimit || count < first + max)) {
            return true;
        }
    }
    VL_LOG(queryLog(), kLogDebug3,
           u"matchTestSpecs(): no test specs pass: fail, record " << &record);
    return false;
}

// Needed before a new run with a reused vector: matchTestSpecs only grows it and keeps the old
// counts, so the run would start in the middle of its windows.
void VlQuery::initPagingCounters(PagingCounters& counters) {
    const Guard guard(m_lock);
    counters.assign(m_testSpecs.size(), 0);
}

bool VlQuery::pagingComplete(const PagingCounters& counters) {
    const Guard guard(m_lock);
    // A query without specs passes every record in matchTestSpecs, so its paging has no end to
    // reach.
    if (m_testSpecs.empty()) {
        return false;
    }
    for (size_t i = 0; i < m_testSpecs.size(); ++i) {
        const TestSpec& spec = m_testSpecs[i];
        const int64_t max = spec.getResMax();
        const int64_t count = i < counters.size() ? counters[i] : 0;
        // One spec with an open window or no limit keeps the whole query going. With resfirst 10
        // and resmax 5 a spec is used up at count 15; a missing counter counts as 0.
        if (max == TestSpec::kNoLimit || count < spec.getResFirst() + max) {
            return false;
        }
    }
    return true;
}
