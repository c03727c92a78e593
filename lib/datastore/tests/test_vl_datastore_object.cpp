// VlDatastoreObject: its record form read back by the independent record oracle, memberships
// and their walk, the record accessors and creation through the object manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/tests/datastore_test_support.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_version.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"

using vl_ds_test::oracleTree;
using vl_ds_test::OracleTree;

namespace {

// Owner path of the root album memberships used below. With the vector name "files" it gives the
// key "/vl/5/0_root_album$files", which the raw records must use as the field name under vm.
const VlPath kRootAlbum(u"/vl/5/0_root_album");

// The four required fields, as a stored record carries them.
VlRecord minimalRecord(const char16_t* type = u"VlDatastoreObject") {
    VlRecord record;
    record.setObjectType(VlObjectType(type));
    record.getOrCreateField("p").setPath(VlPath(u"/vl/5/a"));
    record.getOrCreateField("dn").setString(u"Name");
    // A new object has change id 0, so a test that reads back 17 knows the value came from this
    // record and not from a default.
    record.getOrCreateField("ch").setInt64(17);
    record.getOrCreateField("d").setBool(false);
    return record;
}

// Builds the subrecord of one membership with all five fields present, even where rm and rmch hold
// their defaults. The key is not part of it: the caller picks the field name under vm and has to
// use vp, "$" and vn, as makeKey() does.
VlRecord membershipRecord(const char16_t* vp, const char16_t* vn, uint64_t rank, bool removed,
                          int64_t rmch) {
    VlRecord m;
    m.setObjectType(VlObjectType(u"VlRefVectorMembership"));
    m.getOrCreateField("vp").setPath(VlPath(vp));
    m.getOrCreateField("vn").setString(vn);
    m.getOrCreateField("rank").setUInt64(rank);
    m.getOrCreateField("rm").setBool(removed);
    m.getOrCreateField("rmch").setInt64(rmch);
    return m;
}

// Returns the message of the VlRecordException that the body throws, so that tests compare the
// exact text, key included. A body that returns normally gives "no exception", which equals none
// of the expected messages. An exception of another type is not caught here and fails the test.
std::u16string lookupError(const std::function<void()>& body) {
    try {
        body();
    } catch (const VlRecordException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

// The record comes by value, so serialize() is called on a copy and not on the caller's record.
// The length is taken from the buffer, so zero bytes inside it do not cut the string short.
std::string bytesOf(VlRecord record) {
    record.serialize();
    return std::string(reinterpret_cast<const char*>(record.getBuffer()->data()),
                       record.getBuffer()->size());
}

// Captures what the datastore_object logger writes at error level while an instance is in scope.
// The logger is shared through the manager's single instance, so the destructor takes the appender
// off and unsets the level; otherwise the change would reach later tests.
class ObjectLog {
  public:
    ObjectLog() : m_logger(VlLogManager::instance().getLogger(u"datastore.datastore_object")) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The pointer is taken before the move, because ownership passes to the logger in the next
        // line. It is used only up to removeAppenders() in the destructor.
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(kLogError);
    }
    ~ObjectLog() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    vl_test::CaptureAppender& lines() { return *m_lines; }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_lines;
};

// Empty on purpose: the clone test needs just a user data pointer that is not null, to see that
// the copy comes without it.
class AppData : public VlDatastoreObjectUserData {};

}  // namespace

// Only the path is set. The other three required fields have to be written all the same, from
// defaults: change id 0, not deleted and an empty name.
TEST(VlDatastoreObject, NewObjectWritesOnlyTheRequiredFields) {
    VlDatastoreObject object;
    object.setPath(VlPath(u"/vl/5/a"));
    const OracleTree tree = oracleTree(object.getRecord());
    EXPECT_EQ(tree.types.at(""), "VlDatastoreObject");
    // Compares the whole list of names, so an optional field that starts to be written for a new
    // object fails here even if its value is right.
    EXPECT_EQ(tree.topNames(), (std::vector<std::string>{"ch", "d", "dn", "p"}));
    EXPECT_EQ(tree.at("ch").kind, 1);
    EXPECT_EQ(tree.at("ch").payload, "0");
    EXPECT_EQ(tree.at("d").payload, "0");
    EXPECT_EQ(tree.at("dn").payload, "");
    EXPECT_EQ(tree.at("p").kind, 7);
    EXPECT_EQ(tree.at("p").payload, "/vl/5/a");
    // Flag 0 sets the required fields apart from the local ones, which carry flag 1 in the next
    // test.
    for (const char* name : {"ch", "d", "dn", "p"}) {
        EXPECT_EQ(tree.at(name).flags, 0) << name;
    }
}

// Four local fields get values that differ from their defaults and must appear with flag 1. The
// flags and the creator are set to their defaults, 15 and -1, and must take no field even though
// their setters were called.
TEST(VlDatastoreObject, LocalFieldsCarryTheLocalFlagAndDefaultsTakeNoField) {
    VlDatastoreObject object;
    object.setRsch(5);
    object.setCreationTime(VlTimestamp{1170000000, 0});
    object.setLid(u"x");
    object.setFs(true);
    object.setFlags(15);
    object.setCreator(-1);
    OracleTree tree = oracleTree(object.getRecord());
    EXPECT_EQ(tree.at("rsch").payload, "5");
    EXPECT_EQ(tree.at("tc").kind, 4);
    EXPECT_EQ(tree.at("tc").payload, "1170000000.0");
    EXPECT_EQ(tree.at("lid").payload, "x");
    EXPECT_EQ(tree.at("fs").payload, "1");
    for (const char* name : {"rsch", "tc", "lid", "fs"}) {
        EXPECT_EQ(tree.at(name).flags, 1) << name;
    }
    EXPECT_FALSE(tree.has("f"));
    EXPECT_FALSE(tree.has("cr"));

    // kLocalOnlyFlags is 12, not the default 15, so f now has to be written, and creator 9 brings
    // in cr. The object is the same one as before, so getRecord() must also pick up changes made
    // after an earlier call.
    object.setFlags(VlDatastoreObject::kLocalOnlyFlags);
    object.setCreator(9);
    tree = oracleTree(object.getRecord());
    EXPECT_EQ(tree.at("f").kind, 2);
    EXPECT_EQ(tree.at("f").payload, "12");
    EXPECT_EQ(tree.at("cr").payload, "9");
    EXPECT_FALSE(tree.has("vm"));  // no memberships, no field
}

TEST(VlDatastoreObject, MissingOptionalFieldsLoadTheirDefaultsAndUnknownFieldsSurvive) {
    VlRecord record = minimalRecord();
    record.getOrCreateField("zz").setString(u"kept");
    VlRecord extra;
    // Nested one level down, so that the check covers the content of an unknown subrecord and not
    // just unknown fields at the top.
    extra.getOrCreateField("n").setUInt32(3, 1);
    record.getOrCreateField("extra").setSubrecord(extra);
    // All 32 bits set: getCreator() reads this as -1. Setting -1 on a new object writes no cr, but
    // here the field is already in the record and must come through the later save unchanged.
    record.getOrCreateField("cr").setUInt64(0xFFFFFFFFu);
    const OracleTree before = oracleTree(record);

    VlDatastoreObject object;
    // The object gets a copy, so the local record can still be passed to the static getFlags().
    // Neither has an f field, and both ways of reading must answer 15.
    object.takeRecord(std::make_unique<VlRecord>(record));
    EXPECT_EQ(object.getFlags(), 15u);
    EXPECT_EQ(VlDatastoreObject::getFlags(record), 15u);
    EXPECT_EQ(object.getCreator(), -1);
    EXPECT_EQ(object.getChangeId(), 17);
    EXPECT_EQ(object.getCreationTime(), VlTimestamp{});

    VlRecord noCreator = minimalRecord();
    VlDatastoreObject plain;
    plain.load(noCreator);
    EXPECT_EQ(plain.getCreator(), VlDatastoreObject::kNoCreator);

    // One known field changes and the object is saved again. The unknown fields zz and extra/n,
    // and the known ones left alone, must keep payload and flags; a save that built a fresh record
    // from known members would lose zz and extra.
    object.setDisplayName(u"Renamed");
    const OracleTree after = oracleTree(object.getRecord());
    for (const char* name : {"zz", "extra/n", "cr", "p", "ch"}) {
        EXPECT_EQ(after.at(name).payload, before.at(name).payload) << name;
        EXPECT_EQ(after.at(name).flags, before.at(name).flags) << name;
    }
    EXPECT_EQ(after.at("dn").payload, "Renamed");
}

TEST(VlDatastoreObject, RequiredFieldsFailTheLoadWithTheirKey) {
    VlRecord record = minimalRecord();
    // The field d exists already, so this swaps its bool for a string. It is present but of the
    // wrong type, and load() must throw instead of falling back to false.
    record.getOrCreateField("d").setString(u"no");
    VlDatastoreObject object;
    EXPECT_EQ(lookupError([&] { object.load(record); }), u"exchange of d failed with status 1");
}

TEST(VlDatastoreObject, MembershipsAreKeyedByOwnerAndVectorAndKeepWideRanks) {
    EXPECT_EQ(VlRefVectorMembership::makeKey(kRootAlbum, u"files"), u"/vl/5/0_root_album$files");
    VlDatastoreObject object;
    object.setPath(VlPath(u"/vl/5/p1"));
    // One below the largest 32-bit unsigned value. Held as a signed 32-bit number it would turn
    // into -2, so it shows a narrowing at any point between the setter and the reload.
    object.addMembership(kRootAlbum, u"files", 4294967294u);
    const OracleTree tree = oracleTree(object.getRecord());
    // Under vm each membership is a subrecord named by its key. The key starts with a slash
    // itself, hence the double slash after vm in the tree path.
    const std::string prefix = "vm//vl/5/0_root_album$files/";
    EXPECT_EQ(tree.types.at("vm//vl/5/0_root_album$files"), "VlRefVectorMembership");
    EXPECT_EQ(tree.at(prefix + "rank").kind, 2);
    EXPECT_EQ(tree.at(prefix + "rank").payload, "4294967294");
    EXPECT_EQ(tree.at(prefix + "vn").payload, "files");
    EXPECT_EQ(tree.at(prefix + "vp").payload, "/vl/5/0_root_album");
    EXPECT_FALSE(tree.has(prefix + "rm"));  // defaults take no field

    // Loads the record just written into a second object, so that the rank is checked on the
    // reading side as well as in the stored field.
    const auto loaded = VlDatastoreObject::createFromRecord(&object.getRecord());
    const VlRefVectorMembership* m = loaded->findMembership(kRootAlbum, u"files");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getRank(), 4294967294u);
}

TEST(VlDatastoreObject, OneMalformedMembershipLeavesNoneButTheObjectLoads) {
    VlRecord record = minimalRecord();
    VlRecord vm;
    // This entry is complete and could be read alone. It must still be dropped with the broken
    // one, so a half-read set of memberships is never taken for the full set.
    vm.getOrCreateField("/vl/5/a$x").setSubrecord(membershipRecord(u"/vl/5/a", u"x", 1, false, 0));
    VlRecord broken;
    broken.getOrCreateField("vp").setPath(VlPath(u"/vl/5/b"));
    broken.getOrCreateField("vn").setString(u"y");  // no rank
    vm.getOrCreateField("/vl/5/b$y").setSubrecord(broken);
    vm.getOrCreateField("note").setString(u"not a membership");  // skipped
    record.getOrCreateField("vm").setSubrecord(vm);

    VlDatastoreObject object;
    object.load(record);
    EXPECT_TRUE(object.getMemberships().empty());
    EXPECT_EQ(object.getDisplayName(), u"Name");
    // load() does not report the bad memberships, but the static reader does. It answers 1 when vm
    // is there and cannot be read, be it for a broken entry or because vm is a plain string, and 2
    // when the record has no vm field.
    VlDatastoreObject::MembershipMap map;
    EXPECT_EQ(VlDatastoreObject::readMembershipMap(record, map), 1);

    record.getOrCreateField("vm").setString(u"flat");
    EXPECT_EQ(VlDatastoreObject::readMembershipMap(record, map), 1);
    VlRecord none = minimalRecord();
    EXPECT_EQ(VlDatastoreObject::readMembershipMap(none, map), 2);
    // Starts as false so that the true below must come from the call. With no vm in the record to
    // compare against, the call reports a change and adds nothing to the map.
    bool changed = false;
    VlDatastoreObject::markMembershipChanged(map, none, &changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(map.empty());
}

TEST(VlDatastoreObject, RemovedMembershipIsIgnoredUntilAddedAgain) {
    VlRecord record = minimalRecord();
    VlRecord vm;
    // Stored as removed, with rank 3 and removal change id 9. All three values have to change when
    // the membership is added again.
    vm.getOrCreateField("/vl/5/0_root_album$files")
        .setSubrecord(membershipRecord(u"/vl/5/0_root_album", u"files", 3, true, 9));
    record.getOrCreateField("vm").setSubrecord(vm);
    VlDatastoreObject object;
    object.load(record);
    EXPECT_EQ(object.findMembership(kRootAlbum, u"files"), nullptr);

    // Adding over the removed entry brings it back: the rank goes from 3 to 7, the removed mark is
    // cleared and the removal change id returns from 9 to 0.
    object.addMembership(kRootAlbum, u"files", 7);
    const VlRefVectorMembership* m = object.findMembership(kRootAlbum, u"files");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getRank(), 7u);
    EXPECT_FALSE(m->isRemoved());
    EXPECT_EQ(m->getRemovalChangeId(), 0);

    // Removal marks the entry and leaves it in the map. findMembership() hides it, so code that
    // must see removals has to walk with a filter that asks for them.
    object.markMembershipRemoved(kRootAlbum, u"files");
    EXPECT_EQ(object.findMembership(kRootAlbum, u"files"), nullptr);
    object.markMembershipRemoved(kRootAlbum, u"other");  // none: nothing happens
    // Still one entry: the removed "files" is kept, and marking the missing "other" has not
    // created one.
    EXPECT_EQ(object.getMemberships().size(), 1u);
}

TEST(VlDatastoreObject, MembershipFiltersAnswerAlikeOverObjectAndRecord) {
    VlRecord record = minimalRecord();
    VlRecord vm;
    // Two live entries, a$x and c$x, and two removed ones, a$y and b$x. Their removal change ids
    // are 4, 0, 8 and 2 in that order, so a limit on the id cuts across live and removed alike.
    vm.getOrCreateField("/vl/5/a$x").setSubrecord(membershipRecord(u"/vl/5/a", u"x", 1, false, 4));
    vm.getOrCreateField("/vl/5/a$y").setSubrecord(membershipRecord(u"/vl/5/a", u"y", 2, true, 8));
    vm.getOrCreateField("/vl/5/b$x").setSubrecord(membershipRecord(u"/vl/5/b", u"x", 3, true, 2));
    vm.getOrCreateField("/vl/5/c$x").setSubrecord(membershipRecord(u"/vl/5/c", u"x", 4, false, 0));
    record.getOrCreateField("vm").setSubrecord(vm);
    VlDatastoreObject object;
    object.load(record);

    using Filter = VlDatastoreObject::MembershipFilter;
    // An empty vp matches every owner, an empty vn every vector, and INT64_MIN lets every removal
    // change id through.
    auto filter = [](const char16_t* vp, const char16_t* vn, bool include, bool only,
                     int64_t minRmch) {
        Filter f;
        f.vp = VlPath(vp);
        f.vn = vn;
        f.includeRemoved = include;
        f.onlyRemoved = only;
        f.minRmch = minRmch;
        return f;
    };
    struct Case {
        Filter filter;
        std::vector<std::u16string> keys;
    };
    // The default filter hides removed entries, and onlyRemoved works without includeRemoved. The
    // limit minRmch is inclusive and applies to live entries too: with 4, a$x (4) and a$y (8) stay
    // while b$x (2) and c$x (0) go. The last case matches b$x by owner and vector, but it is
    // removed and neither flag asks for such entries, so nothing is left.
    const Case cases[] = {
        {Filter(), {u"/vl/5/a$x", u"/vl/5/c$x"}},
        {filter(u"", u"", true, false, INT64_MIN),
         {u"/vl/5/a$x", u"/vl/5/a$y", u"/vl/5/b$x", u"/vl/5/c$x"}},
        {filter(u"", u"", false, true, INT64_MIN), {u"/vl/5/a$y", u"/vl/5/b$x"}},
        {filter(u"/vl/5/a", u"", true, false, INT64_MIN), {u"/vl/5/a$x", u"/vl/5/a$y"}},
        {filter(u"", u"x", true, false, INT64_MIN), {u"/vl/5/a$x", u"/vl/5/b$x", u"/vl/5/c$x"}},
        {filter(u"", u"", true, false, 4), {u"/vl/5/a$x", u"/vl/5/a$y"}},
        {filter(u"/vl/5/b", u"x", false, false, INT64_MIN), {}},
    };
    auto walk = [](VlDatastoreObject::MembershipIterator it) {
        std::vector<std::u16string> keys;
        const VlRefVectorMembership* m = nullptr;
        while (it.getNext(m)) {
            keys.push_back(m->getKey());
        }
        EXPECT_FALSE(it.getNext(m));  // stays at the end
        return keys;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.size());
        // The same filter runs over the memberships the object holds and then over the record
        // itself. Both must give the same keys in the same order, so callers can use either
        // source.
        EXPECT_EQ(walk(VlDatastoreObject::MembershipIterator(object, c.filter)), c.keys);
        EXPECT_EQ(walk(VlDatastoreObject::membershipLookup(record, c.filter)), c.keys);
    }
}

TEST(VlDatastoreObject, IteratorWithoutSourceLogsAndAnswersFalse) {
    ObjectLog log;
    const VlRefVectorMembership* m = nullptr;
    VlDatastoreObject::MembershipIterator none;
    EXPECT_FALSE(none.getNext(m));
    VlRecord record = minimalRecord();
    auto released = VlDatastoreObject::membershipLookup(record, {});
    // A released iterator has to behave like one that never had a source: it answers false and
    // logs, where a walk that merely ran out of entries answers false as its normal end.
    released.release();
    EXPECT_FALSE(released.getNext(m));
    const auto lines = log.lines().lines();
    // One line for each of the two getNext() calls above. The test stops here if a line is
    // missing, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(u" getNext called on invalid iterator]"), std::u16string::npos)
        << wideToOsUtf8(lines[0]);
    // The line names the source file that logged it, so moving the iterator's check to another
    // file changes the text expected here.
    EXPECT_NE(lines[0].find(u"[vl_datastore_object_memberships.cpp:"), std::u16string::npos);
}

TEST(VlDatastoreObject, RecordAccessorsThrowOrDefaultAsEachFieldRequires) {
    VlRecord empty;
    EXPECT_EQ(lookupError([&] { VlDatastoreObject::getChangeId(empty); }),
              u"field lookup failed: ch");
    EXPECT_EQ(lookupError([&] { VlDatastoreObject::getPath(empty); }), u"field lookup failed: p");
    EXPECT_EQ(lookupError([&] { VlDatastoreObject::isDeleted(empty); }), u"field lookup failed: d");
    // Starts as true, so the false below proves that the call wrote it. Passing this pointer turns
    // the exception for a missing ch into the answer 0.
    bool found = true;
    EXPECT_EQ(VlDatastoreObject::getChangeId(empty, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(VlDatastoreObject::getRsch(empty), 0);

    // Writing a default to a record without the field creates nothing, so the field count stays 0.
    // The values 3 and true below do create the fields, with the local flag 1.
    VlDatastoreObject::setRsch(empty, 0);
    VlDatastoreObject::setFs(empty, false);
    EXPECT_EQ(empty.fieldCount(), 0u);
    VlDatastoreObject::setRsch(empty, 3);
    VlDatastoreObject::setFs(empty, true);
    EXPECT_EQ(empty.getField("rsch").getFlags(), 1);
    EXPECT_EQ(empty.getField("fs").getFlags(), 1);
    EXPECT_EQ(VlDatastoreObject::getRsch(empty), 3);
    VlDatastoreObject::setRsch(empty, 0);  // an existing field takes the 0
    EXPECT_EQ(VlDatastoreObject::getRsch(empty), 0);

    VlRecord record = minimalRecord();
    EXPECT_EQ(VlDatastoreObject::getChangeId(record, &found), 17);
    EXPECT_TRUE(found);
    EXPECT_FALSE(VlDatastoreObject::isDeleted(record));
    // Flag 4 is put on the field first, to show that putPath() replaces the value and leaves the
    // flags as they are.
    record.getOrCreateField("p").setFlags(4);
    VlDatastoreObject::putPath(record, VlPath(u"/vl/9/b"));
    EXPECT_EQ(VlDatastoreObject::getPath(record).getText(), u"/vl/9/b");
    EXPECT_EQ(record.getField("p").getFlags(), 4);
    record.getOrCreateField("f").setUInt32(8);
    EXPECT_EQ(VlDatastoreObject::getFlags(record), 8u);
    // A field f of the wrong type reads as the default 15, as a missing one does. That differs
    // from ch, p and d, where a missing field throws.
    record.getOrCreateField("f").setString(u"x");
    EXPECT_EQ(VlDatastoreObject::getFlags(record), 15u);
}

TEST(VlDatastoreObject, CreateFromRecordTakesTheRegisteredTypeAndLeavesTheRecord) {
    // The full type name has a prefix, and the object still has to be a plain VlDatastoreObject.
    // The bytes are noted first, because creating from a borrowed record must not alter it.
    VlRecord unknown = minimalRecord(u"Unknown.VlDatastoreObject");
    const std::string before = bytesOf(unknown);
    auto object = VlDatastoreObject::createFromRecord(&unknown);
    ASSERT_NE(object, nullptr);
    // Compares the exact dynamic type, so an object of a derived class would fail here.
    EXPECT_EQ(typeid(*object), typeid(VlDatastoreObject));
    EXPECT_EQ(object->getPath().getText(), u"/vl/5/a");
    EXPECT_EQ(bytesOf(unknown), before);
    // The object keeps the record's own type when saving.
    EXPECT_EQ(object->getRecord().getObjectType().getText(), u"Unknown.VlDatastoreObject");

    auto counter = VlDatastoreObject::createFromRecord(
        std::make_unique<VlRecord>(minimalRecord(u"VlDatastoreCounter")));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(typeid(*counter), typeid(VlDatastoreCounter));

    VlRecord version;
    // A sound record whose type is not a datastore object. The answer is null and not an
    // exception, and the record's bytes stay the same.
    VlVersion(1, 2, 3, 4, 5).save(version);
    const std::string versionBytes = bytesOf(version);
    EXPECT_EQ(VlDatastoreObject::createFromRecord(&version), nullptr);
    EXPECT_EQ(bytesOf(version), versionBytes);
    EXPECT_EQ(VlDatastoreObject::createFromRecord(static_cast<const VlRecord*>(nullptr)), nullptr);

    // A record that fails to load throws; nothing is left behind.
    VlRecord broken = minimalRecord();
    // The type is right but ch holds a string, so this throws. Callers have to handle both
    // outcomes: null for a foreign type, an exception for a damaged record.
    broken.getOrCreateField("ch").setString(u"x");
    EXPECT_EQ(lookupError([&] { VlDatastoreObject::createFromRecord(&broken); }),
              u"exchange of ch failed with status 1");
}

TEST(VlDatastoreObject, CloneCarriesTheFieldsButNoUserDataOrResultSet) {
    VlDatastoreObject object;
    object.setPath(VlPath(u"/vl/5/a"));
    object.setDisplayName(u"Original");
    object.setLid(u"l");
    object.addMembership(kRootAlbum, u"files", 2);
    object.setUserData(std::make_unique<AppData>());
    VlResultSet* resultSet = nullptr;
    // The handle is the address of the local pointer, so it is not null although the result set
    // is. The clone must answer null for the handle itself.
    object.setResultSetHandle(&resultSet);

    const auto copy = object.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getUserData(), nullptr);
    EXPECT_EQ(copy->getResultSetHandle(), nullptr);
    EXPECT_EQ(copy->getDisplayName(), u"Original");
    EXPECT_EQ(copy->getLid(), u"l");
    EXPECT_NE(copy->findMembership(kRootAlbum, u"files"), nullptr);

    EXPECT_EQ(VlDatastoreObject::toString(nullptr), u"null");
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(VlDatastoreObject::toString(&object).rfind(u"[record otype='VlDatastoreObject'", 0),
              0u);
    const std::unique_ptr<VlRecord> released = object.releaseRecord();
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(VlDatastoreObject::getPath(*released).getText(), u"/vl/5/a");
}

TEST(VlDatastoreObject, ObjDsIdTakesTheBucketOfTheGivenDsId) {
    // The manager is a single shared instance, so it is reset to keep ids handled by earlier tests
    // from affecting this one.
    VlDsIdManager::instance().resetForTesting();
    VlDatastoreObject object;
    const std::u16string name = u"photo_1";
    // Only the bucket, 42, comes from the given path; its last part gives way to the name, so the
    // result is /vl/42/photo_1. Without a name, as below, the path ends at the bucket.
    object.setObjDsId(&name, VlPath(u"/vl/42/0_root_album"));
    EXPECT_EQ(object.getPath().getText(), u"/vl/42/photo_1");
    object.setObjDsId(nullptr, VlPath(u"/vl/42"));
    EXPECT_EQ(object.getPath().getText(), u"/vl/42");
}
