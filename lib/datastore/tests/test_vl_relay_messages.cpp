// The volume relay's bodies against the independent record oracle: what C++ writes decodes to
// the specified fields and kinds, what the Python model writes loads in C++, and the
// "DevSchema" check of the relay client.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/object/vl_record_changes.h"
#include "datastore/query/vl_query.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/relay/vl_relay_messages.h"
#include "datastore/relay/vl_volume_relay_client.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/buffer/vl_contig_buf.h"
#include "framework/message/vl_message.h"
#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/value/vl_value.h"

namespace {

using vl_ds_test::OracleTree;

// Checks the relay bodies in both directions between C++ and an independent oracle. On the way
// out, a body is saved into a record, treeOf has the oracle dump it, and expectFields compares
// names, kinds and type before the tests look at single payloads. On the way in, pythonBody has a
// script print a record as hex and loadBody turns it back into an object, which the test casts to
// the class it expects. Failed loads are told apart by the exact exception text. The last tests
// hand a schema message straight to a relay client, with no connection involved.
struct FieldKind {
    const char* name;
    int kind;
};

// Saves into a fresh record, so each field in the tree was written by this body's own save and a
// field it forgets shows up as missing.
OracleTree treeOf(VlObject& body) {
    VlRecord record;
    body.save(record);
    return vl_ds_test::oracleTree(record);
}

// The oracle's dump of the bytes of a serialised record.
OracleTree treeOfBytes(const std::string& bytes) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("rec.bin");
    std::ofstream(file, std::ios::binary) << bytes;
    VlRecord record(VlRecord::Unbound{});
    auto buffer = std::make_shared<VlContigBuf>();
    buffer->assign(bytes.data(), bytes.size());
    VlRecord::parse(record, buffer);
    return vl_ds_test::oracleTree(record);
}

// Checks in both directions: each listed field must exist with its kind, and the full list of
// top-level names must match, so a field that save adds without being listed here fails too.
// Fields of sub-records are not covered; the tests look those up by path, as in "authtok/userId".
void expectFields(const OracleTree& tree, const char* type, std::vector<FieldKind> expected) {
    EXPECT_EQ(tree.types.at(""), type);
    std::vector<std::string> names;
    for (const FieldKind& f : expected) {
        names.push_back(f.name);
        // A failed ASSERT leaves only this helper and the calling test goes on. Stopping here
        // keeps the at() in the next line from throwing on a missing name.
        ASSERT_TRUE(tree.fields.count(f.name)) << f.name;
        EXPECT_EQ(tree.fields.at(f.name).kind, f.kind) << f.name;
    }
    // Callers may list fields in whatever order reads best; sorting fits them to the order in
    // which topNames is expected to give them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(tree.topNames(), names) << type;
}

VlAuthToken token(int32_t userId) {
    VlAuthToken t;
    t.setUserId(userId);
    t.setDisplayName(u"Five");
    return t;
}

// Returns a record of its own, built from the object's record, because the object ends with this
// function.
VlRecord storedObject(const std::u16string& path, int64_t ch) {
    VlDatastoreObject object;
    object.setPath(VlPath(path));
    object.setChangeId(ch);
    return VlRecord(object.getRecord());
}

// The name picks one of the bodies the script can build. The result is the script's output, which
// loadBody takes as hex.
std::string pythonBody(const std::string& name) {
    return vl_test::runOracle("relay_bodies.py build " + name, "");
}

// Loads the hex record the oracle printed into a body of the class the record names.
std::unique_ptr<VlObject> loadBody(const std::string& hex) {
    const std::string bytes = vl_ds_test::unhex(hex);
    auto buffer = std::make_shared<VlContigBuf>();
    buffer->assign(bytes.data(), bytes.size());
    VlRecord record(VlRecord::Unbound{});
    VlRecord::parse(record, buffer);
    // The class comes from the type name inside the record, not from the caller, so it must be
    // known to the object manager under that name. Callers dynamic_cast the result to find out
    // whether the expected class was made.
    std::unique_ptr<VlObject> object =
        VlObjectManager::instance().createObject(record.getObjectType().getText());
    object->load(record);
    return object;
}

}  // namespace

TEST(RelayMessages, EachBodyDecodesToItsFieldsAndKinds) {
    VlSchemaMsg schema;
    schema.m_iSchemaVersion = kStoreSchemaVersion;
    OracleTree tree = treeOf(schema);
    expectFields(tree, "VlSchemaMsg", {{"schema_vers", 2}});
    // The version is written out as a literal, so a new value of kStoreSchemaVersion fails here
    // until the expectation is changed as well. The death test at the end of the file names 20
    // too.
    EXPECT_EQ(tree.fields["schema_vers"].payload, "20");

    VlPathMsg path;
    path.m_path = VlPath(u"/vl/5/x");
    path.m_token = token(5);
    path.m_iFlags = 3;
    tree = treeOf(path);
    expectFields(tree, "VlPathMsg", {{"path", 7}, {"authtok", 6}, {"flags", 2}});
    EXPECT_EQ(tree.fields["path"].payload, "/vl/5/x");
    EXPECT_EQ(tree.types["authtok"], "VlAuthToken");
    EXPECT_EQ(tree.fields["authtok/userId"].payload, "5");

    VlCounterMsg counter;
    counter.m_path = VlPath(u"/vl/5/c");
    counter.m_token = token(5);
    // Both values need all 64 bits. 2^32 + 7 = 4294967303 would come back as 7 if cut to 32 bits,
    // and the all-ones value would read as -1 if it were handled as signed.
    counter.m_iInitVal = (uint64_t{1} << 32) + 7;
    counter.m_iIncrAmnt = ~uint64_t{0};
    tree = treeOf(counter);
    // A derived body names its base after the dot and writes the base's three fields next to its
    // own two.
    expectFields(tree, "VlCounterMsg.VlPathMsg",
                 {{"path", 7}, {"authtok", 6}, {"flags", 2}, {"init_val", 2}, {"incr_amnt", 2}});
    EXPECT_EQ(tree.fields["init_val"].payload, "4294967303");
    EXPECT_EQ(tree.fields["incr_amnt"].payload, "18446744073709551615");

    VlDatastoreMsg store;
    store.m_token = token(5);
    store.m_record = std::make_unique<VlRecord>(storedObject(u"/vl/5/r", 42));
    store.m_iStatus = 2;
    store.m_iFlags = 8;
    tree = treeOf(store);
    expectFields(tree, "VlDatastoreMsg",
                 {{"authtok", 6}, {"DsObjRec", 8}, {"status", 2}, {"flags", 2}});
    EXPECT_EQ(tree.fields["DsObjRec"].flags, 0);
    // A whole serialised record: its own length, the tag, version 5.0, and the record itself.
    const std::string bytes = vl_ds_test::unhex(tree.fields["DsObjRec"].payload);
    // Stops the test before the reads below, which go up to byte 15; on a shorter string, substr
    // could throw and the indexing would run past the end.
    ASSERT_GT(bytes.size(), 20u);
    // The step through uint8_t keeps a byte of 0x80 or more from being sign-extended, which would
    // set the high bits of the combined length.
    const auto byteAt = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]));
    };
    // The length is big-endian and counts its own four bytes. A record of 300 bytes starts with 0,
    // 0, 1, 44, since 1 << 8 | 44 = 300.
    EXPECT_EQ(byteAt(0) << 24 | byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3), bytes.size());
    // The explicit length 10 takes in the zero byte after the nine letters; without it the string
    // would end at nine and never equal the ten bytes cut out.
    EXPECT_EQ(bytes.substr(4, 10), std::string("VELMORANT\0", 10));
    EXPECT_EQ(byteAt(14), 5u);
    EXPECT_EQ(byteAt(15), 0u);
    // Decodes the carried bytes as a record in their own right, which shows that the field holds a
    // complete record and not just a plausible header.
    OracleTree inner = treeOfBytes(bytes);
    EXPECT_EQ(inner.fields["p"].payload, "/vl/5/r");
    EXPECT_EQ(inner.fields["ch"].payload, "42");

    VlQueryMsg query;
    // The query is saved without a session; a path and an id are all this test gives it.
    query.m_query = std::make_unique<VlQuery>(nullptr);
    query.m_query->setPath(VlPath(u"/vl/5"));
    query.m_query->setQueryId(9);
    query.m_token = token(5);
    query.m_iFirst = vl_relay::kRequestFirst;
    query.m_iMax = vl_relay::kRequestMax;
    tree = treeOf(query);
    expectFields(tree, "VlQueryMsg", {{"query", 6}, {"authtok", 6}, {"first", 1}, {"max", 1}});
    EXPECT_EQ(tree.types["query"], "VlQuery");
    EXPECT_EQ(tree.fields["query/id"].payload, "9");
    EXPECT_EQ(tree.fields["first"].payload, "0");
    // The maximum goes out as -1, so this field has to stay signed, unlike the counter's values
    // above.
    EXPECT_EQ(tree.fields["max"].payload, "-1");

    VlRemoteQueryResult update;
    update.m_iType = vl_relay::kResultUpdate;
    // 1 << 40 = 1099511627776 does not fit in 32 bits, so a shortened change id would show in the
    // payload check below.
    update.m_record = std::make_unique<VlRecord>(storedObject(u"/vl/5/u", 1ll << 40));
    update.m_changes = std::make_unique<VlRecordChanges>();
    update.m_bMoreComing = true;
    update.m_iChid = 1ll << 40;
    tree = treeOf(update);
    // "path" is listed although this result never sets one: the body writes it regardless, with
    // the same kind as a path that was set.
    const std::vector<FieldKind> resultFields = {{"DsObjRec", 8}, {"type", 1}, {"moreComing", 3},
                                                 {"changes", 6},  {"path", 7}, {"chid", 1}};
    expectFields(tree, "VlRemoteQueryResult", resultFields);
    EXPECT_EQ(tree.types["changes"], "VlRecordChanges");
    EXPECT_EQ(tree.fields["chid"].payload, "1099511627776");
}

// A record that was just stored (parsed and unchanged) is carried as its bytes stand, without
// serialising it again: the carried bytes must be exactly what serialising gives, for a record
// with a sub-record, equal values written once and an edit after the first serialising.
TEST(RelayMessages, CarriedRecordBytesDoNotDependOnItsParsedForm) {
    VlRecord edited = storedObject(u"/vl/5/r", 42);
    edited.getOrCreateField("t1").setString(u"same text");
    edited.getOrCreateField("t2").setString(u"same text");
    VlRecord inner;
    inner.setObjectType(VlObjectType(u"VlInner"));
    inner.getOrCreateField("n").setInt64(7);
    edited.getOrCreateField("sub").setSubrecord(inner);
    // Serialising first and editing afterwards is what takes this record out of its parsed form;
    // the assertions below make sure the two records really differ in that respect before they are
    // compared.
    edited.serialize();
    edited.getOrCreateField("t2").setString(u"changed after");

    // A copy with the same content, serialised last and left alone, so it stays in parsed form.
    VlRecord parsed(edited);
    parsed.serialize();
    ASSERT_TRUE(parsed.isInParsedForm());
    ASSERT_FALSE(edited.isInParsedForm());

    // Saves a body around a copy of the record and returns the hex payload of the field that
    // carries it. The caller's record is not handed over.
    const auto carried = [](const VlRecord& record) {
        VlDatastoreMsg store;
        store.m_record = std::make_unique<VlRecord>(record);
        VlRecord body;
        store.save(body);
        return vl_ds_test::oracleTree(body).fields["DsObjRec"].payload;
    };
    const VlContigBuf& bytes = *parsed.getBuffer();
    const std::string parsedBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(vl_ds_test::unhex(carried(parsed)), parsedBytes);
    // The two records hold equal content but reach the body by different routes, one as finished
    // bytes and one through serialising. A difference would mean that a reader's bytes depend on
    // what was done to the record earlier.
    EXPECT_EQ(carried(parsed), carried(edited));
    EXPECT_TRUE(parsed.isInParsedForm());
}

// A result with neither record nor changes still writes both fields, with kind 0, instead of
// leaving them out. The comparison of names in expectFields would fail on a missing one.
TEST(RelayMessages, CompletionAndAclResultsHoldAllSixFieldsEmpty) {
    for (const int32_t kind : {vl_relay::kResultUpdatesComplete, vl_relay::kResultAclUpdate}) {
        VlRemoteQueryResult result;
        result.m_iType = kind;
        const OracleTree tree = treeOf(result);
        expectFields(tree, "VlRemoteQueryResult",
                     {{"DsObjRec", 0},
                      {"type", 1},
                      {"moreComing", 3},
                      {"changes", 0},
                      {"path", 7},
                      {"chid", 1}});
        EXPECT_EQ(tree.fields.at("path").payload, "");
        EXPECT_EQ(tree.fields.at("chid").payload, "0");
        EXPECT_EQ(tree.fields.at("moreComing").payload, "0");
        EXPECT_EQ(tree.fields.at("type").payload, std::to_string(kind));
    }
}

TEST(RelayMessages, PythonRecordsLoadInCpp) {
    for (const char* form : {"datastore_full", "datastore_embedded"}) {
        std::unique_ptr<VlObject> object = loadBody(pythonBody(form));
        auto* body = dynamic_cast<VlDatastoreMsg*>(object.get());
        ASSERT_NE(body, nullptr) << form;
        ASSERT_NE(body->m_record, nullptr) << form;
        // Both forms must load into the same class; only the expected values differ, and each
        // check below picks its own by this flag.
        const bool full = std::string(form) == "datastore_full";
        EXPECT_EQ(VlDatastoreObject::getPath(*body->m_record).getText(),
                  full ? u"/vl/5/a" : u"/vl/5/b");
        int64_t ch = 0;
        VlRecordExchangeT::read(*body->m_record, "ch", ch);
        EXPECT_EQ(ch, full ? 77 : 78);
        EXPECT_EQ(body->m_iStatus, full ? 1u : 0u);
        EXPECT_EQ(body->m_iFlags, full ? 2u : 0u);
    }

    std::unique_ptr<VlObject> object = loadBody(pythonBody("counter"));
    auto* counter = dynamic_cast<VlCounterMsg*>(object.get());
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->m_path.getText(), u"/vl/5/c");
    EXPECT_EQ(counter->m_token.getUserId(), 5);
    // 5 << 32 = 21474836480 has nothing in its low 32 bits, so a value cut to 32 bits would load
    // as 0.
    EXPECT_EQ(counter->m_iInitVal, uint64_t{5} << 32);
    EXPECT_EQ(counter->m_iIncrAmnt, ~uint64_t{0});

    // Assigning to object frees the counter body, so the counter pointer is dead from here on.
    object = loadBody(pythonBody("revoked"));
    auto* revoked = dynamic_cast<VlRemoteQueryResult*>(object.get());
    ASSERT_NE(revoked, nullptr);
    EXPECT_EQ(revoked->m_iType, vl_relay::kResultAccessRevoked);
    EXPECT_EQ(revoked->m_path.getText(), u"/vl/5/gone");
    EXPECT_EQ(revoked->m_iChid, (1ll << 40) + 3);
    EXPECT_TRUE(revoked->m_bMoreComing);
    // Fields without a value load as null pointers, not as empty objects, so users of a result
    // have to test both pointers before use.
    EXPECT_EQ(revoked->m_record, nullptr);
    EXPECT_EQ(revoked->m_changes, nullptr);
}

// A field that is absent reports status 2, one that is present but holds the wrong thing reports
// status 1. The full message is compared, so the name of the failing field is pinned as well.
TEST(RelayMessages, MissingOrMistypedFieldsFailTheLoad) {
    try {
        loadBody(pythonBody("counter_no_init"));
        ADD_FAILURE() << "loaded without init_val";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of init_val failed with status 2");
    }
    // A "DsObjRec" that holds no record, and a "query" that holds no VlQuery.
    VlDatastoreMsg store;
    // Starts from a record that save has written in full, so the field replaced below is the only
    // thing that can make the load fail.
    VlRecord record;
    store.save(record);
    const uint8_t junk[] = {1, 2, 3};
    VlValue value;
    value.setBinary(junk, sizeof junk);
    record.getField("DsObjRec").setValue(value, 0);
    VlDatastoreMsg loaded;
    try {
        loaded.load(record);
        ADD_FAILURE() << "loaded a junk DsObjRec";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of DsObjRec failed with status 1");
    }
    VlQueryMsg query;
    query.m_query = std::make_unique<VlQuery>(nullptr);
    VlRecord queryRecord;
    query.save(queryRecord);
    VlSchemaMsg other;
    VlRecord otherRecord;
    other.save(otherRecord);
    VlRecordField queryField = queryRecord.getField("query");
    // The old value is cleared and a well-formed record of type VlSchemaMsg put in its place. The
    // load must therefore refuse it for its class, not because it cannot be read.
    queryField.setValue(VlValue());
    queryField.setSubrecord(otherRecord);
    VlQueryMsg loadedQuery;
    try {
        loadedQuery.load(queryRecord);
        ADD_FAILURE() << "loaded a query of another class";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of query failed with status 1");
    }
}

namespace {

// Hands the client a "DevSchema" request as its connection would.
void deliverSchema(VlVolumeRelayClient& client, uint32_t version) {
    VlSchemaMsg schema;
    schema.m_iSchemaVersion = version;
    VlMessage message(client.messageSource(), schema, vl_relay::kTypeDevSchema, 0, -1);
    client.recvMessage(message, nullptr);
}

}  // namespace

// A matching version must leave the client as it was built: still idle, with the process running
// on.
TEST(RelayMessages, SchemaOfThisStoreHasNoEffect) {
    VlVolumeRelayClient client(nullptr);
    deliverSchema(client, kStoreSchemaVersion);
    EXPECT_EQ(client.getState(), VlMessageChannel::kIdle);
    EXPECT_EQ(client.getPeerObjType(), u"VlVolumeRelayServer");
}

TEST(RelayMessagesDeathTest, SchemaOfAnotherStoreEndsTheProcess) {
    // In this style the child starts the test binary afresh instead of continuing from a bare
    // fork, so threads left by earlier tests do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The client is built inside the statement, so it exists only in the child process. The
    // pattern is matched against the child's stderr and takes any line number, so edits to the
    // client's source do not break it; version 19 is one below the store's 20.
    EXPECT_EXIT(
        {
            VlVolumeRelayClient client(nullptr);
            deliverSchema(client, 19);
        },
        ::testing::ExitedWithCode(kFatalExitCode),
        "vl_volume_relay_client\\.cpp:[0-9]+ remote volume schema 19 not compatible with app "
        "schema 20 - check that both client and server sources are up-to-date, all binaries "
        "are compiled, and re-start");
}
