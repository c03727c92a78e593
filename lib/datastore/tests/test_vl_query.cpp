// VlQuery: its record form as the record oracle decodes it, copies, the record test with its
// paging windows, and the state checks of its setters.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_map_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/datastore_test_support.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using vl_ds_test::OracleTree;
using vl_ds_test::oracleTree;

namespace {

// A session that reaches no volume: the record form only keeps the pointer, but a query that is
// still open when it is destroyed closes itself through its session, so the session must be real.
VlDatastoreSession* fakeSession() {
    // Built once and kept until the process ends, so a query that closes late still finds it. Each
    // call gives the same pointer, which lets a test compare getSession() with fakeSession().
    static VlDatastoreSession* const s_session = new VlDatastoreSession(nullptr);
    return s_session;
}

// Serialises a copy, because the argument is const and serialize() works on the record itself. The
// tests compare records by these bytes.
std::string bytesOf(const VlRecord& record) {
    VlRecord copy(record);
    copy.serialize();
    const VlContigBufPtr& buffer = copy.getBuffer();
    // The length goes along with the pointer so that zero bytes inside the buffer are kept. The
    // string owns its bytes, since the buffer is reached through the local copy.
    return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

// The query is not const because save() needs it so; the wire format test has to cast its const
// copy for this call.
std::string savedBytes(VlQuery& query) {
    VlRecord record;
    query.save(record);
    return bytesOf(record);
}

// A copy of `query` loaded from its record form with "notify_mask" replaced: attaching sets the
// mask, and attaching belongs to running the query.
std::unique_ptr<VlQuery> withMask(VlQuery& query, uint32_t mask) {
    VlRecord record;
    query.save(record);
    record.getOrCreateField("notify_mask").setUInt32(mask);
    // The result comes from the default constructor and has no session of its own, so a test that
    // opens it must call setSession() first.
    auto loaded = std::make_unique<VlQuery>();
    loaded->load(record);
    return loaded;
}

// The record without its field `name`.
VlRecord without(const VlRecord& record, const char* name) {
    // Rebuilds the record field by field and leaves one out, so that load() meets a field that is
    // absent, not one that is null.
    VlRecord result;
    result.setObjectType(record.getObjectType());
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        if (std::string(field.getName()) == name) {
            continue;
        }
        VlRecordField target = result.getOrCreateField(field.getName());
        VlRecord sub(VlRecord::kUnbound);
        // The subrecord starts unbound and is filled by getSubrecord(). If that call fails, the
        // field falls through to the plain value copy below.
        if (field.getType() == vl_record::kKindRecord && field.getSubrecord(sub)) {
            target.setSubrecord(sub);
        } else {
            VlValue value;
            field.getValue(value);
            target.setValue(value);
        }
    }
    return result;
}

// Turns the outcome of a load into text, so that one comparison covers both whether it failed and
// with which message. load() takes a record it may change, hence the copy.
std::u16string loadError(const VlRecord& record) {
    try {
        VlRecord copy(record);
        VlQuery query;
        query.load(copy);
    } catch (const VlException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

std::unique_ptr<VlTestOp> eq(const char* field, VlValue value) {
    return std::make_unique<VlEqualOp>(field, std::move(value), false);
}

// A record of `type` (none when empty) with optional "d" and "ch".
VlRecord record(const char16_t* type, int deleted = -1, int64_t changeId = -1) {
    VlRecord r;
    if (*type != 0) {
        r.setObjectType(VlObjectType(type));
    }
    // The default of -1 writes no field, which is not the same as 0: record(u"X") lacks "d", while
    // record(u"X", 0) holds it as false. "ch" follows the same rule, so this helper cannot write a
    // negative one.
    if (deleted >= 0) {
        r.getOrCreateField("d").setBool(deleted != 0);
    }
    if (changeId >= 0) {
        r.getOrCreateField("ch").setInt64(changeId);
    }
    return r;
}

// Captures the lines of "datastore.query" at `level`; the lines that dump a whole record are
// at level 9.
class QueryLog {
  public:
    explicit QueryLog(int level = kLogDebug3)
        : m_logger(VlLogManager::instance().getLogger(u"datastore.query")) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The pointer has to be taken before the move, which empties the unique_ptr. It may be
        // used until the destructor removes the appender from the logger.
        m_capture = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(level);
    }
    ~QueryLog() {
        // The logger belongs to the process-wide manager, so appender and level must be undone or
        // later tests would still write into this capture. The call names no appender, so two
        // QueryLog objects must not overlap; the tests end one scope before they start the next.
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    std::vector<std::u16string> lines() const { return m_capture->lines(); }
    // Counts lines of whatever level got through, so zero means the logger was silent, while has()
    // accepts debug3 lines only.
    size_t count() const { return lines().size(); }
    bool has(std::u16string_view text) const {
        for (const std::u16string& line : lines()) {
            // The level tag and the text must stand in the same line; the right text logged at
            // another level does not count.
            if (line.find(u"[debug3] [datastore.query] [") != std::u16string::npos &&
                line.find(text) != std::u16string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    VlLogger* m_logger;
    // Borrowed: the logger owns the appender once it has been added.
    vl_test::CaptureAppender* m_capture;
};

}  // namespace

// Checks the form in three ways: against an independent decoding, by loading it back and saving
// again, and through the copy constructor. The settings include edge values: a negative change id,
// an empty type, a missing operator and a window with an offset.
TEST(VlQuery, RecordFormIsTheWireFormat) {
    VlQuery base(fakeSession());
    base.setChidMin(-5, true);
    base.setPath(VlPath(u"/vl/5"));
    base.setQueryId(9);
    base.setName(u"dscache-recvshare");
    base.setTests(VlObjectType(u"VlDatastoreObject"), eq("d", false), -1, 0);
    base.setTests(VlObjectType(u""), nullptr, 10, 5);
    base.setTests(VlObjectType(u"VlAlbum.VlCollectionObject.VlDatastoreObject"),
                  std::make_unique<VlMapOp>("vm", nullptr), 2, 0);
    // 0x27 is 39 in decimal, the payload expected for "notify_mask" below.
    const std::unique_ptr<VlQuery> query = withMask(base, 0x27);

    VlRecord record;
    query->save(record);
    const OracleTree tree = oracleTree(record);
    EXPECT_EQ(tree.types.at(""), "VlQuery");
    EXPECT_EQ(tree.topNames(),
              (std::vector<std::string>{"chid_min", "id", "ignore_chid_min", "name", "notify_mask",
                                        "path", "test_specs"}));
    // List entries are named by their index, padded to ten digits. The three specs take 0 to 2,
    // and the null at 0000000003 ends the list. A spec without an operator still writes "testop",
    // as a null.
    const std::pair<std::string, vl_ds_test::OracleField> fields[] = {
        {"notify_mask", {0, 2, "39"}},
        {"chid_min", {0, 1, "-5"}},
        {"ignore_chid_min", {0, 3, "1"}},
        {"test_specs", {0, 6, "record"}},
        {"path", {0, 7, "/vl/5"}},
        {"id", {0, 2, "9"}},
        {"name", {0, 5, "dscache-recvshare"}},
        {"test_specs/0000000000/type", {0, 5, "VlDatastoreObject"}},
        {"test_specs/0000000000/testop", {0, 6, "record"}},
        {"test_specs/0000000000/resmax", {0, 1, "-1"}},
        {"test_specs/0000000000/resfirst", {0, 1, "0"}},
        {"test_specs/0000000001/type", {0, 5, ""}},
        {"test_specs/0000000001/testop", {0, 0, "null"}},
        {"test_specs/0000000001/resmax", {0, 1, "10"}},
        {"test_specs/0000000001/resfirst", {0, 1, "5"}},
        {"test_specs/0000000002/type", {0, 5, "VlAlbum.VlCollectionObject.VlDatastoreObject"}},
        {"test_specs/0000000003", {0, 0, "null"}},
    };
    for (const auto& [path, expected] : fields) {
        EXPECT_EQ(tree.at(path).kind, expected.kind) << path;
        EXPECT_EQ(tree.at(path).payload, expected.payload) << path;
    }
    size_t listFields = 0;
    for (const auto& [path, field] : tree.fields) {
        // Counts the direct children of the list only. "test_specs/" has 11 characters, so a slash
        // found from position 11 on means a deeper field: "test_specs/0000000000" counts,
        // "test_specs/0000000000/type" does not. Three specs and the closing null make 4.
        listFields += path.rfind("test_specs/", 0) == 0 && path.find('/', 11) == std::string::npos;
    }
    EXPECT_EQ(listFields, 4u);
    EXPECT_EQ(tree.types.at("test_specs/0000000000"), "VlQuery::TestSpec");
    // The type text names the most-derived class first and then its base; loading uses the record
    // to build the right operator class again.
    EXPECT_EQ(tree.types.at("test_specs/0000000000/testop"), "VlEqualOp.VlTestOp");
    EXPECT_EQ(tree.types.at("test_specs/0000000002/testop"), "VlMapOp.VlTestOp");

    // Loaded back, the query has every setting and writes the same bytes.
    VlQuery loaded;
    // Loading from a copy keeps the original untouched for the byte comparisons that follow.
    VlRecord input(record);
    loaded.load(input);
    EXPECT_EQ(loaded.getNotifyMask(), 0x27u);
    EXPECT_EQ(loaded.getChidMin(), -5);
    EXPECT_TRUE(loaded.isChidMinIgnored());
    EXPECT_EQ(loaded.getPath(), VlPath(u"/vl/5"));
    EXPECT_EQ(loaded.getQueryId(), 9u);
    EXPECT_EQ(loaded.getName(), u"dscache-recvshare");
    const std::vector<VlQuery::TestSpec> specs = loaded.getTestSpecs();
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[1].getType(), u"");
    EXPECT_EQ(specs[1].getTestOp(), nullptr);
    EXPECT_EQ(specs[1].getResMax(), 10);
    EXPECT_EQ(specs[1].getResFirst(), 5);
    // The operator must come back as its concrete class, not just as some VlTestOp, or the loaded
    // query would test records differently.
    EXPECT_NE(dynamic_cast<const VlMapOp*>(specs[2].getTestOp()), nullptr);
    EXPECT_EQ(savedBytes(loaded), bytesOf(record));

    // A copy takes the record form and nothing of the running state.
    query->setSession(fakeSession());
    // The new state comes first and the expected one second, the reverse of std::atomic's
    // compare_exchange.
    ASSERT_TRUE(query->compareAndSetState(VlQuery::kStateOpen, VlQuery::kStateClosed));
    const VlQuery copy(*query);
    EXPECT_EQ(savedBytes(const_cast<VlQuery&>(copy)), bytesOf(record));
    // The source is open and has a session at this point, so closed and null here show that
    // neither was copied.
    EXPECT_EQ(copy.getState(), VlQuery::kStateClosed);
    EXPECT_EQ(copy.getSession(), nullptr);
    EXPECT_EQ(copy.getListener(), nullptr);
}

TEST(VlQuery, RecordFormEdges) {
    VlQuery query(fakeSession());
    query.setPath(VlPath(u"/vl/5"));
    query.setTests(VlObjectType(u"A"), nullptr, -1, 0);
    query.setTests(VlObjectType(u"B"), nullptr, -1, 0);
    VlRecord record;
    query.save(record);
    EXPECT_FALSE(record.getField("name").isValid());  // an empty name writes no field

    // A list broken at index 1 loads as the specs before the break.
    VlRecord broken(record);
    VlRecord list(VlRecord::kUnbound);
    // The opened subrecord is a view into the outer record: what is written through it below
    // changes the list that load() reads.
    ASSERT_TRUE(broken.getField("test_specs").openSubrecord(list));
    // Index 1 held the spec for B. An integer in its place is taken as the end of the list, so
    // only A remains and no exception is thrown, unlike the damaged top-level fields further down.
    list.getOrCreateField("0000000001").setInt64(1);
    VlQuery partial;
    partial.load(broken);
    ASSERT_EQ(partial.getTestSpecs().size(), 1u);
    EXPECT_EQ(partial.getTestSpecs()[0].getType(), u"A");

    // Saving again over a longer list rebuilds it whole.
    VlQuery shorter(fakeSession());
    // The record already holds entries 0 and 1 and the closing null. The new query has no specs,
    // so its closing null belongs at index 0, and a leftover entry 1 would show that the old list
    // was only overwritten in part.
    VlRecord reused(record);
    shorter.save(reused);
    const OracleTree tree = oracleTree(reused);
    EXPECT_EQ(tree.at("test_specs/0000000000").kind, 0);
    EXPECT_FALSE(tree.has("test_specs/0000000001"));

    // Status 2 is expected for an absent field and status 1 for a field of the wrong kind; the
    // message names the field in both cases.
    EXPECT_EQ(loadError(without(record, "path")), u"exchange of path failed with status 2");
    EXPECT_EQ(loadError(without(record, "test_specs")),
              u"exchange of test_specs failed with status 2");
    VlRecord flatList(record);
    flatList.getOrCreateField("test_specs").setInt64(0);
    EXPECT_EQ(loadError(flatList), u"exchange of test_specs failed with status 1");
    VlRecord signedMask(record);
    // The value 3 would fit an unsigned field, but the stored kind is signed, and the load refuses
    // it without converting.
    signedMask.getOrCreateField("notify_mask").setInt64(3);
    EXPECT_EQ(loadError(signedMask), u"exchange of notify_mask failed with status 1");
}

// Runs the life state and change id checks alone: no query here has specs, so a record that passes
// them ends in the line about missing specs.
TEST(VlQuery, RecordTestOfLifeStateAndChangeId) {
    struct Case {
        const char* name;
        uint32_t mask;
        int64_t chidMin;
        bool ignore;
        VlRecord record;
        // Passed on as the last argument of testRecord(): true for a change heard while the query
        // is open, false for a record found by executing it.
        bool live;
        bool expected;
        const char16_t* logged;  // the level-9 line, or nullptr for none at all
    };
    const char16_t* const kLifeFail =
        u"testRecord(): non-valid life state or non-valid changeid: fail, record ";
    const char16_t* const kNoSpecs = u"matchTestSpecs(): no test specs: pass, record ";
    // A deleted record needs 0x04 when executed and 0x02 when live; one that is not deleted needs
    // 0x01 or 0x80 in either case. So 0x7E, which has the bits between those two, turns a live
    // record away. The change id counts only if the record has "ch": with a minimum of 5, a 3
    // fails unless ignored and a 5 passes.
    const Case cases[] = {
        {"deleted, executed, 0x04", 0x04, 0, false, record(u"X", 1), false, true, kNoSpecs},
        {"deleted, live, 0x04", 0x04, 0, false, record(u"X", 1), true, false, kLifeFail},
        {"deleted, live, 0x02", 0x02, 0, false, record(u"X", 1), true, true, kNoSpecs},
        {"deleted, executed, 0x02", 0x02, 0, false, record(u"X", 1), false, false, kLifeFail},
        {"deleted, executed, 0x01", 0x01, 0, false, record(u"X", 1), false, false, kLifeFail},
        {"live, 0x80 alone", 0x80, 0, false, record(u"X", 0), true, true, kNoSpecs},
        {"live, executed, 0x80", 0x80, 0, false, record(u"X"), false, true, kNoSpecs},
        {"live, 0x01", 0x01, 0, false, record(u"X", 0), true, true, kNoSpecs},
        {"live, neither 0x01 nor 0x80", 0x7E, 0, false, record(u"X", 0), true, false, kLifeFail},
        {"no ch", 3, 100, false, record(u"X"), false, true, kNoSpecs},
        {"ch below chid_min", 3, 5, false, record(u"X", 0, 3), false, false, nullptr},
        {"ch at chid_min", 3, 5, false, record(u"X", 0, 5), false, true, kNoSpecs},
        {"ch below, ignored", 3, 5, true, record(u"X", 0, 3), false, true, kNoSpecs},
    };
    for (const Case& c : cases) {
        VlQuery base(fakeSession());
        base.setChidMin(c.chidMin, c.ignore);
        const std::unique_ptr<VlQuery> query = withMask(base, c.mask);
        {
            // At debug2 a sync of many records must not pay for a dump of each.
            const QueryLog debug2(kLogDebug2);
            EXPECT_EQ(query->testRecord(c.record, nullptr, c.live), c.expected) << c.name;
            EXPECT_EQ(debug2.count(), 0u) << c.name;
        }
        const QueryLog log;
        EXPECT_EQ(query->testRecord(c.record, nullptr, c.live), c.expected) << c.name;
        // A record turned away by its change id is expected to log nothing, even at debug3, so
        // here the count is checked and not the text.
        if (c.logged == nullptr) {
            EXPECT_EQ(log.count(), 0u) << c.name;
        } else {
            EXPECT_TRUE(log.has(c.logged)) << c.name;
        }
    }
}

TEST(VlQuery, TestSpecsMatchTypesAndCountPagingWindows) {
    struct TypeCase {
        const char16_t* spec;
        const char16_t* record;
        bool expected;
    };
    // The first name of the spec's type is looked up among the names of the record's type. For
    // X.VlDatastoreObject that name is X, which a plain VlDatastoreObject lacks. An empty type and
    // VlObject match every record here, even one without a type.
    const TypeCase types[] = {
        {u"VlDatastoreObject", u"X.VlDatastoreObject", true},
        {u"VlDatastoreObject", u"VlDatastoreObject", true},
        {u"VlDatastoreObject", u"X", false},
        {u"X.VlDatastoreObject", u"VlDatastoreObject", false},  // the most-derived name counts
        {u"", u"Y", true},
        {u"VlObject", u"Y", true},
        {u"", u"", true},
    };
    for (const TypeCase& c : types) {
        VlQuery query(fakeSession());
        query.setTests(VlObjectType(c.spec), nullptr, -1, 0);
        EXPECT_EQ(query.testRecord(record(c.record), nullptr, false), c.expected)
            << wideToOsUtf8(c.spec) << " / " << wideToOsUtf8(c.record);
    }

    // The operator decides after the type.
    VlQuery withOp(fakeSession());
    withOp.setTests(VlObjectType(u"A"), eq("d", true), -1, 0);
    // Both records satisfy the operator, so the differing results come from the type alone.
    EXPECT_TRUE(withOp.testRecord(record(u"A", 1), nullptr, true));
    EXPECT_FALSE(withOp.testRecord(record(u"B", 1), nullptr, true));

    struct Spec {
        const char16_t* type;
        int32_t resmax;
        int32_t resfirst;
    };
    struct PagingCase {
        const char* name;
        std::vector<Spec> specs;
        std::vector<const char16_t*> records;
        std::vector<bool> passed;
        std::vector<bool> complete;  // pagingComplete after each record
        // Expected values after the last record, one per spec. A counter also moves for matches
        // outside its window.
        std::vector<int32_t> counters;
    };
    // A match raises the spec's counter, and the record passes if the new count lies above
    // resfirst and at most at resfirst + resmax. With {A, 2, 1} the first A is skipped, the second
    // and third pass, and the fourth fails with the counter at 4. A record that misses a window
    // goes on to the next spec. Paging is complete once every spec has reached its end, so a spec
    // with resmax -1 keeps it open.
    const PagingCase paging[] = {
        {"window of two",
         {{u"A", 2, 0}},
         {u"A", u"B", u"A", u"A"},
         {true, false, true, false},
         {false, false, true, true},
         {3}},
        {"third A goes to the next spec",
         {{u"A", 2, 0}, {u"A", -1, 0}},
         {u"A", u"A", u"A"},
         {true, true, true},
         {false, false, false},
         {3, 1}},
        {"window skipping one",
         {{u"A", 2, 1}},
         {u"A", u"A", u"A", u"A"},
         {false, true, true, false},
         {false, false, true, true},
         {4}},
        {"no limit",
         {{u"A", -1, 0}},
         {u"A", u"A", u"A"},
         {true, true, true},
         {false, false, false},
         {3}},
        {"B spec without limit",
         {{u"A", 1, 0}, {u"B", -1, 0}},
         {u"A", u"B"},
         {true, true},
         {false, false},
         {1, 1}},
        // Windows come from peers: their sums must not overflow.
        {"widest window", {{u"A", INT32_MAX, INT32_MAX}}, {u"A"}, {false}, {false}, {1}},
    };
    for (const PagingCase& c : paging) {
        VlQuery query(fakeSession());
        for (const Spec& spec : c.specs) {
            query.setTests(VlObjectType(spec.type), nullptr, spec.resmax, spec.resfirst);
        }
        // Starts with a stale value, so the check below shows that initPagingCounters() both
        // resizes the vector and sets it to zero.
        VlQuery::PagingCounters counters{7};
        query.initPagingCounters(counters);
        EXPECT_EQ(counters, std::vector<int32_t>(c.specs.size(), 0)) << c.name;
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(query.testRecord(record(c.records[i]), &counters, false), c.passed[i])
                << c.name << " record " << i;
            // Asked after each record, because testRecord() has just moved the counters that the
            // answer depends on.
            EXPECT_EQ(query.pagingComplete(counters), c.complete[i]) << c.name << " record " << i;
        }
        EXPECT_EQ(counters, c.counters) << c.name;
    }

    // A counter vector sized for fewer specs grows instead of being overrun.
    VlQuery twoSpecs(fakeSession());
    twoSpecs.setTests(VlObjectType(u"A"), nullptr, 1, 0);
    twoSpecs.setTests(VlObjectType(u"A"), nullptr, 1, 0);
    // Left empty on purpose, without initPagingCounters(). The first A fills the window of spec 0.
    // The second raises that counter to 2, misses the window and fills spec 1, which gives {2, 1}.
    VlQuery::PagingCounters tooShort;
    EXPECT_TRUE(twoSpecs.testRecord(record(u"A"), &tooShort, false));
    EXPECT_TRUE(twoSpecs.testRecord(record(u"A"), &tooShort, false));
    EXPECT_EQ(tooShort, (std::vector<int32_t>{2, 1}));
    EXPECT_TRUE(twoSpecs.pagingComplete(tooShort));

    VlQuery noSpecs(fakeSession());
    VlQuery::PagingCounters none;
    noSpecs.initPagingCounters(none);
    EXPECT_TRUE(none.empty());
    // Without specs there is no window to fill. Calling that complete would end a query which lets
    // every record through.
    EXPECT_FALSE(noSpecs.pagingComplete(none));
    {
        const QueryLog log;
        EXPECT_TRUE(noSpecs.matchTestSpecs(record(u"A"), &none));
        EXPECT_TRUE(log.has(u"matchTestSpecs(): no test specs: pass, record [record otype='A'"));
    }
    VlQuery onlyB(fakeSession());
    onlyB.setTests(VlObjectType(u"B"), nullptr, -1, 0);
    const QueryLog log;
    // Having specs of which none matches is a failure, the opposite of having no specs at all.
    EXPECT_FALSE(onlyB.matchTestSpecs(record(u"A"), nullptr));
    EXPECT_TRUE(log.has(u"matchTestSpecs(): no test specs pass: fail, record "));
}

// Opens the query by hand, with no volume behind it, and tries each setter; then walks the states
// back to closed to show that the settings open up again.
TEST(VlQuery, SettingsChangeOnlyWhileClosed) {
    VlQuery query(fakeSession());
    query.setPath(VlPath(u"/vl/5"));
    query.setChidMin(7, false);
    query.setTests(VlObjectType(u"A"), nullptr, -1, 0);
    const std::string before = savedBytes(query);

    // The query is closed, not executing, so the exchange is refused and must leave the state as
    // it was.
    EXPECT_FALSE(query.compareAndSetState(VlQuery::kStateOpen, VlQuery::kStateExecuting));
    EXPECT_EQ(query.getState(), VlQuery::kStateClosed);
    ASSERT_TRUE(query.compareAndSetState(VlQuery::kStateOpen, VlQuery::kStateClosed));

    const std::pair<std::function<void()>, std::u16string> setters[] = {
        {[&] { query.setSession(nullptr); }, u"Cannot change session while query is not closed."},
        {[&] { query.setPath(VlPath(u"/vl/6")); },
         u"Cannot change path while query is not closed."},
        {[&] { query.setChidMin(9, true); }, u"Cannot change change id while query is not closed."},
        {[&] { query.setTests(VlObjectType(u"B"), eq("d", true), 1, 0); },
         u"Cannot change tests while query is not closed."},
    };
    for (const auto& [set, message] : setters) {
        try {
            set();
            // Reached only when the setter returned normally; the message tells which one it was.
            ADD_FAILURE() << wideToOsUtf8(message);
        } catch (const VlQueryException& e) {
            EXPECT_EQ(e.getMessage(), message);
            EXPECT_EQ(e.getType(), u"VlQueryException");
        }
    }
    // The session is not part of the record form, so the byte comparison on the next line cannot
    // cover it.
    EXPECT_EQ(query.getSession(), fakeSession());
    EXPECT_EQ(savedBytes(query), before);

    // Both of these are allowed on an open query; setPathUnchecked() is the way to move the path
    // without the state check.
    query.setQueryId(12);
    query.setPathUnchecked(VlPath(u"/vl/6"));
    EXPECT_EQ(query.getQueryId(), 12u);
    EXPECT_EQ(query.getPath(), VlPath(u"/vl/6"));

    EXPECT_FALSE(query.compareAndSetState(VlQuery::kStateClosed, VlQuery::kStateNotifying));
    EXPECT_EQ(query.getState(), VlQuery::kStateOpen);
    EXPECT_TRUE(query.compareAndSetState(VlQuery::kStateNotifying, VlQuery::kStateOpen));
    // Ending in closed makes the following setPath() legal, and leaves nothing open for the
    // destructor to close.
    EXPECT_TRUE(query.compareAndSetState(VlQuery::kStateClosed, VlQuery::kStateNotifying));
    query.setPath(VlPath(u"/vl/7"));
    EXPECT_EQ(query.getPath(), VlPath(u"/vl/7"));
}
