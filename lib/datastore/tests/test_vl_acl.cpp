// VlAcl and VlPermissionsSet: entry lookup, the map-valued fields with their tombstones read
// back by the independent record oracle, malformed input, and the permission-set operations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/acl/vl_permissions_set.h"
#include "datastore/tests/datastore_test_support.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_appender.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using vl_ds_test::oracleTree;
using vl_ds_test::OracleTree;

namespace {

// Captures one logger's lines, each with its level, for the life of the object.
class LogCapture {
  public:
    // The logger takes ownership of the appender, so the capture keeps a plain pointer for reading
    // the lines; that pointer is good only while the appender stays attached to the logger.
    LogCapture(const char16_t* name, int level)
        : m_logger(VlLogManager::instance().getLogger(name)) {
        auto appender = std::make_unique<Appender>();
        m_appender = appender.get();
        m_logger->addAppender(std::move(appender));
        m_logger->setLevel(level);
    }
    // The level goes back to unset, not to whatever it was before, so two captures of the same
    // logger must not overlap.
    ~LogCapture() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    // Some line at `level` holds `text` (and `also`, when given).
    bool has(int level, std::u16string_view text, std::u16string_view also = {}) const {
        for (const auto& [lineLevel, line] : m_appender->lines) {
            // An empty `also` is found at position 0 of every line, so leaving it out adds no
            // condition. Both texts must stand in the same line, in either order.
            if (lineLevel == level && line.find(text) != std::u16string::npos &&
                line.find(also) != std::u16string::npos) {
                return true;
            }
        }
        return false;
    }
    const std::vector<std::pair<int, std::u16string>>& lines() const { return m_appender->lines; }

  private:
    struct Appender : VlLogAppender {
        void write(const VlLogger&, int level, std::u16string_view line) override {
            // The line arrives as a view that need not outlive the call, so its text is copied.
            lines.emplace_back(level, std::u16string(line));
        }
        std::vector<std::pair<int, std::u16string>> lines;
    };

    VlLogger* m_logger;
    Appender* m_appender;
};

// Turns the outcome into text a test can compare: the message of a VlRecordException, or a fixed
// phrase that matches no expected message when nothing is thrown. Other exception types pass
// through and fail the test.
std::u16string recordError(const std::function<void()>& body) {
    try {
        body();
    } catch (const VlRecordException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

// The fields of a record as a stored ACL record carries them.
VlRecord aclRecord() {
    // No entry is set, so the record has a path and flags but no "elems" field; the tests add that
    // field in the shape they need.
    VlAcl acl;
    acl.setPath(VlPath(u"/vl/5/acl_7"));
    return *acl.releaseRecord();
}

// The mask serves as both mask and mask history, and the change id is fixed at 9, since the
// callers vary only the path, the name and the mask.
VlRecord elemRecord(const char16_t* path, const char16_t* name, uint32_t mask) {
    VlAcl::AclElem elem(VlPath(path), name, mask, mask, 9);
    VlRecord record;
    elem.save(record);
    return record;
}

// The ACL takes ownership of the record it is given, so it gets a copy and the caller can go on
// using or changing its own.
std::unique_ptr<VlAcl> loadAcl(const VlRecord& record) {
    auto acl = std::make_unique<VlAcl>();
    acl->takeRecord(std::make_unique<VlRecord>(record));
    return acl;
}

// Keys come out in the map's own order, so comparing with a vector checks the order as well as the
// content.
std::vector<std::u16string> keys(const VlAcl::ElemMap& elems) {
    std::vector<std::u16string> out;
    for (const auto& [key, elem] : elems) {
        out.push_back(key);
    }
    return out;
}

}  // namespace

// An entry's key is its path, "$" and its name, so path /a/b and name files give /a/b$files. A
// miss answers 0 from all three getters, and getUpdateChid also logs the key it looked for.
TEST(VlAcl, LookupAnswersOnlyForTheEntrysPathAndName) {
    VlAcl acl;
    LogCapture log(u"datastore.datastore_object", kLogDebug2);
    EXPECT_EQ(acl.getMask(u"files", VlPath(u"/a/b")), 0u);
    EXPECT_EQ(acl.getMaskHistory(u"files", VlPath(u"/a/b")), 0u);
    EXPECT_EQ(acl.getUpdateChid(u"files", VlPath(u"/a/b")), 0);
    EXPECT_TRUE(log.has(kLogDebug2, u"[getUpdateChid: entry not found for key /a/b$files]"));

    acl.setElem(VlAcl::AclElem(VlPath(u"/a/b"), u"files", 3, 1, 77));
    EXPECT_EQ(acl.getMask(u"files", VlPath(u"/a/b")), 3u);
    EXPECT_EQ(acl.getMaskHistory(u"files", VlPath(u"/a/b")), 1u);
    EXPECT_EQ(acl.getUpdateChid(u"files", VlPath(u"/a/b")), 77);
    EXPECT_EQ(keys(acl.getElems()), (std::vector<std::u16string>{u"/a/b$files"}));

    struct Miss {
        const char16_t* name;
        const char16_t* path;
    };
    // Near misses: the parent path, a child path, a shortened name, another case, and a name with
    // the separator in it, which gives /a$b$files and not /a/b$files. The last one has the right
    // path with another name.
    for (const Miss& m :
         {Miss{u"files", u"/a"}, Miss{u"files", u"/a/b/c"}, Miss{u"file", u"/a/b"},
          Miss{u"Files", u"/a/b"}, Miss{u"b$files", u"/a"}, Miss{u"self", u"/a/b"}}) {
        EXPECT_EQ(acl.getMask(m.name, VlPath(m.path)), 0u) << wideToOsUtf8(m.name);
        EXPECT_EQ(acl.getMaskHistory(m.name, VlPath(m.path)), 0u);
        EXPECT_EQ(acl.getUpdateChid(m.name, VlPath(m.path)), 0);
    }
    EXPECT_TRUE(log.has(kLogDebug2, u"[getUpdateChid: entry not found for key /a$files]"));
}

// Writes two entries, marks their fields with flags, then erases one entry, changes the other and
// writes again. The second write must update the existing fields and not build "elems" afresh, or
// the flags and the trace of the erased entry would be lost.
TEST(VlAcl, RemovedEntryStaysAsNullAndFlagsAreKept) {
    VlAcl acl;
    acl.setPath(VlPath(u"/vl/5/acl_7"));
    acl.setElem(VlAcl::AclElem(VlPath(u"/a/b"), u"files", 1, 1, 4));
    acl.setElem(VlAcl::AclElem(VlPath(u"/c"), u"self", 2, 3, 5));
    // This first getRecord writes both entries, so that their fields exist to carry the flags set
    // below.
    VlRecord& record = acl.getRecord();
    VlRecord elems(VlRecord::kUnbound);
    ASSERT_TRUE(record.getField("elems").openSubrecord(elems));
    elems.getField("/a/b$files").setFlags(vl_record::kFlagLocal);
    elems.getField("/c$self").setFlags(0x0C);

    // Only the map in memory changes here; the record follows at the next getRecord, which turns
    // the field of the missing key into a null.
    acl.getElems().erase(u"/a/b$files");
    acl.getElems().at(u"/c$self").setMask(3);
    const OracleTree tree = oracleTree(acl.getRecord());
    EXPECT_EQ(tree.types.at(""), "VlAcl.VlDatastoreObject");
    EXPECT_EQ(tree.at("f").payload, "12");
    // Kind 0 with payload null is the tombstone and kind 6 a sub-record. Flag 1 is the kFlagLocal
    // set above, and 12 is the 0x0C.
    EXPECT_EQ(tree.at("elems//a/b$files").kind, 0);
    EXPECT_EQ(tree.at("elems//a/b$files").payload, "null");
    EXPECT_EQ(tree.at("elems//a/b$files").flags, 1);
    EXPECT_EQ(tree.at("elems//c$self").kind, 6);
    EXPECT_EQ(tree.at("elems//c$self").flags, 12);
    EXPECT_EQ(tree.types.at("elems//c$self"), "VlAcl::AclElem");
    struct Expected {
        const char* name;
        int kind;
        const char* payload;
    };
    for (const Expected& e : {Expected{"coll_path", 7, "/c"}, Expected{"ref_vec_name", 5, "self"},
                              Expected{"mask", 2, "3"}, Expected{"mask_history", 2, "3"},
                              Expected{"update_chid", 1, "5"}}) {
        const std::string path = std::string("elems//c$self/") + e.name;
        EXPECT_EQ(tree.at(path).kind, e.kind) << path;
        EXPECT_EQ(tree.at(path).payload, e.payload) << path;
    }

    // Loading skips the tombstone, so a removed entry does not come back.
    const auto reloaded = loadAcl(acl.getRecord());
    EXPECT_EQ(keys(reloaded->getElems()), (std::vector<std::u16string>{u"/c$self"}));
    EXPECT_EQ(reloaded->getMask(u"self", VlPath(u"/c")), 3u);
}

// A new ACL carries flags 12, while a loaded one takes them from its record and falls back to 15
// when the field is unreadable. The two defaults differ, so a load must not keep the constructor's
// value.
TEST(VlAcl, NewAclWritesNoElemsAndLoadedFlagsComeFromTheRecord) {
    VlAcl acl;
    acl.setPath(VlPath(u"/vl/5/acl_public"));
    const OracleTree tree = oracleTree(acl.getRecord());
    EXPECT_FALSE(tree.has("elems"));
    EXPECT_EQ(tree.at("f").kind, 2);
    EXPECT_EQ(tree.at("f").payload, "12");

    VlRecord record = aclRecord();
    record.getField("f").setUInt32(15);
    EXPECT_EQ(loadAcl(record)->getFlags(), 15u);
    record = aclRecord();
    record.getField("f").setValue(VlValue());  // unreadable: the base's default
    EXPECT_EQ(loadAcl(record)->getFlags(), 15u);
}

// readElems answers 0 when the entries were read, 1 when they are malformed and 2 when the field
// is absent. One bad entry discards them all, even the good /z$files beside it, whereas a null
// entry is only skipped and leaves one.
TEST(VlAcl, MalformedElemsLoadAsNoEntriesWithoutThrowing) {
    const VlRecord good = elemRecord(u"/a", u"files", 1);
    VlRecord missingMask = elemRecord(u"/a", u"files", 1);
    missingMask.getField("mask").setValue(VlValue());
    // The fields stay those of the good entry and only the type differs, so a refusal can come
    // from nothing but the type.
    VlRecord otherType = good;
    otherType.setObjectType(VlObjectType(u"VlPermissionsSet"));

    // A sub-record "elems" holding `entry` under the key /a$files, beside a good entry /z$files.
    const auto withEntry = [&](const std::function<void(VlRecordField)>& entry) {
        VlRecord record = aclRecord();
        VlRecord elems;
        elems.getOrCreateField("/z$files").setSubrecord(elemRecord(u"/z", u"files", 2));
        entry(elems.getOrCreateField("/a$files"));
        record.getOrCreateField("elems").setSubrecord(elems);
        return record;
    };
    struct Case {
        const char* what;
        VlRecord record;
        int status;
        size_t entries;
    };
    VlRecord notSubrecord = aclRecord();
    notSubrecord.getOrCreateField("elems").setUInt32(1);
    const Case cases[] = {
        {"good entry", withEntry([&](VlRecordField f) { f.setSubrecord(good); }), 0, 2},
        {"null entry (removed)", withEntry([](VlRecordField f) { f.setValue(VlValue()); }), 0, 1},
        {"uint entry", withEntry([](VlRecordField f) { f.setUInt32(1); }), 1, 0},
        {"entry without mask", withEntry([&](VlRecordField f) { f.setSubrecord(missingMask); }), 1,
         0},
        {"entry of another type", withEntry([&](VlRecordField f) { f.setSubrecord(otherType); }), 1,
         0},
        {"elems not a sub-record", notSubrecord, 1, 0},
        {"no elems", aclRecord(), 2, 0},
    };
    for (const Case& c : cases) {
        VlAcl::ElemMap elems;
        // The stale entry shows that readElems empties the map it is given, on failure and absence
        // too: with two good entries the size must be 2, not 3.
        elems.emplace(u"stale", VlAcl::AclElem());
        EXPECT_EQ(VlAcl::readElems(c.record, elems), c.status) << c.what;
        EXPECT_EQ(elems.size(), c.entries) << c.what;
        // The same record loaded as a whole ACL must give the same number of entries, with the bad
        // status swallowed and not thrown.
        std::unique_ptr<VlAcl> acl;
        EXPECT_NO_THROW(acl = loadAcl(c.record)) << c.what;
        EXPECT_EQ(acl->getElems().size(), c.entries) << c.what;
    }
}

TEST(VlAcl, KeysOutsideAsciiKeepTheRecordsNameOrder) {
    // UTF-16 order and the order of the names' bytes agree only because each unit is encoded
    // on its own; a surrogate pair (U+1F600) sorts below U+FF5A in both.
    const std::u16string names[] = {u"Z", u"a", u"\u00e9", u"\U0001F600", u"\uFF5A", u"a\u0301"};
    VlAcl acl;
    acl.setPath(VlPath(u"/vl/5/acl_7"));
    // Even positions are written first and later become tombstones; odd ones are then added
    // between them. The sorted order is Z, a, a with accent, e acute, U+1F600, U+FF5A, so new
    // fields must be inserted among old ones, not appended. Encoded unit by unit, U+1F600 starts
    // with byte ED, below the EF of U+FF5A; as ordinary UTF-8 it would start with F0 and sort
    // above.
    for (size_t i = 0; i < std::size(names); i += 2) {
        acl.setElem(VlAcl::AclElem(VlPath(u"/x"), names[i], 1, 1, 0));
    }
    // Puts the even names into the record before the map is cleared; without this write they would
    // leave no tombstones to merge with.
    acl.getRecord();
    acl.getElems().clear();
    for (size_t i = 1; i < std::size(names); i += 2) {
        acl.setElem(VlAcl::AclElem(VlPath(u"/x"), names[i], 2, 2, 0));
    }
    VlRecord record = acl.getRecord();
    record.serialize();  // validates the name order of every TOC
    const OracleTree tree = oracleTree(record);
    for (size_t i = 0; i < std::size(names); ++i) {
        const std::string key = "elems//x$" + makeUtf8String(names[i]);
        // Even positions must now be nulls (kind 0) and odd ones sub-records (kind 6).
        EXPECT_EQ(tree.at(key).kind, i % 2 == 0 ? 0 : 6) << i;
    }
    const auto reloaded = loadAcl(record);
    EXPECT_EQ(reloaded->getElems().size(), 3u);
    for (size_t i = 1; i < std::size(names); i += 2) {
        EXPECT_EQ(reloaded->getMask(names[i], VlPath(u"/x")), 2u) << i;
    }
}

// A refused write must leave the stored record as it was. The bad name is built with an explicit
// length of 3, because a plain literal would end at its NUL.
TEST(VlAcl, KeyHoldingNulIsRefusedBeforeAnyEntryIsWritten) {
    VlAcl acl;
    acl.setPath(VlPath(u"/vl/5/acl_7"));
    acl.setElem(VlAcl::AclElem(VlPath(u"/a"), u"files", 1, 1, 0));
    // A reference to the ACL's own record, not a copy, so a half-done write would show through it.
    const VlRecord& cached = acl.getRecord();
    // Cut at its NUL, the key would land on the field "/a$x" out of the names' order.
    acl.setElem(VlAcl::AclElem(VlPath(u"/a"), std::u16string(u"x\0y", 3), 1, 1, 0));
    acl.setElem(VlAcl::AclElem(VlPath(u"/a"), u"x", 1, 1, 0));
    // The key /a$files sorts before the bad one, so a write that checked keys as it went would
    // already have stored mask 2. Finding mask 1 below proves that the keys are checked first.
    acl.getElems().at(u"/a$files").setMask(2);
    EXPECT_EQ(recordError([&] { acl.getRecord(); }), u"map key holds a NUL character: elems");
    VlAcl::ElemMap stored;
    ASSERT_EQ(VlAcl::readElems(cached, stored), VlAcl::kElemsRead);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at(u"/a$files").getMask(), 1u);
}

// Merging joins the names, lets the other set's mask win for a shared name, and replaces col_perms
// outright, without combining bits.
TEST(VlPermissionsSet, MergeEqualsAndGetPermission) {
    VlPermissionsSet set;
    set.setPermission(u"files", 1);
    VlPermissionsSet other;
    other.setPermission(u"comments", 2);
    other.setColPerms(3);
    set.merge(other);
    EXPECT_EQ(set.getMasks(), (VlPermissionsSet::MaskMap{{u"comments", 2}, {u"files", 1}}));
    EXPECT_EQ(set.getColPerms(), 3u);

    // Its col_perms is left at the default 0, so the merge takes the value from 3 down to 0.
    VlPermissionsSet overwrite;
    overwrite.setPermission(u"files", 2);
    set.merge(overwrite);  // an existing name takes the other's mask; col_perms is taken too
    EXPECT_EQ(set.getMasks(), (VlPermissionsSet::MaskMap{{u"comments", 2}, {u"files", 2}}));
    EXPECT_EQ(set.getColPerms(), 0u);

    // The 99 is a marker: a failed lookup must return false and leave the caller's variable
    // untouched.
    uint32_t mask = 99;
    EXPECT_FALSE(set.getPermission(u"absent", mask));
    EXPECT_EQ(mask, 99u);
    EXPECT_TRUE(set.getPermission(u"comments", mask));
    EXPECT_EQ(mask, 2u);

    VlPermissionsSet a;
    VlPermissionsSet b;
    EXPECT_TRUE(a.equals(b));
    b.setColPerms(1);
    EXPECT_FALSE(a.equals(b));  // only col_perms differs
    a.setColPerms(1);
    a.setPermission(u"files", 1);
    EXPECT_FALSE(a.equals(b));
    EXPECT_FALSE(b.equals(a));
    b.setPermission(u"files", 3);
    EXPECT_FALSE(a.equals(b));  // same names, another mask
    VlPermissionsSet copy(a);
    EXPECT_TRUE(copy.equals(a));
    // At this point b holds files 3 and the copy holds files 1, so equality afterwards shows that
    // the assignment replaced the mask.
    copy = b;
    EXPECT_TRUE(copy.equals(b));
}

// An empty set still writes both fields, unlike an ACL without entries, and load throws when
// either is absent or has the wrong kind.
TEST(VlPermissionsSet, RecordFormIsStrictAndKeepsTombstones) {
    VlPermissionsSet empty;
    VlRecord record;
    empty.save(record);
    OracleTree tree = oracleTree(record);
    EXPECT_EQ(tree.types.at(""), "VlPermissionsSet");
    EXPECT_EQ(tree.topNames(), (std::vector<std::string>{"col_perms", "map"}));
    EXPECT_EQ(tree.at("map").kind, 6);
    EXPECT_EQ(tree.at("col_perms").kind, 2);
    EXPECT_EQ(tree.at("col_perms").payload, "0");
    EXPECT_EQ(tree.fields.size(), 2u);  // "map" holds nothing

    VlPermissionsSet set;
    set.setPermission(u"files", 1);
    set.setPermission(u"comments", 3);
    set.setColPerms(2);
    set.save(record);
    // A fresh set has neither comments nor a col_perms value. Saving it over the earlier record
    // must turn map/comments into a null, set files from 1 to 2 and write col_perms as 0.
    set = VlPermissionsSet();
    set.setPermission(u"files", 2);
    set.save(record);
    tree = oracleTree(record);
    EXPECT_EQ(tree.at("map/files").kind, 2);
    EXPECT_EQ(tree.at("map/files").payload, "2");
    EXPECT_EQ(tree.at("map/comments").kind, 0);
    EXPECT_EQ(tree.at("col_perms").payload, "0");

    VlPermissionsSet loaded;
    loaded.load(record);
    EXPECT_TRUE(loaded.equals(set));

    // Differs from the good record only in the kind of one mask: a signed 64-bit 1 where an
    // unsigned 32-bit value belongs. It is refused, not converted.
    VlRecord intMask = record;
    VlRecord map;
    map.getOrCreateField("files").setInt64(1);
    intMask.getField("map").setSubrecord(map);
    VlRecord withoutColPerms;
    withoutColPerms.setObjectType(VlObjectType(u"VlPermissionsSet"));
    withoutColPerms.getOrCreateField("map").setSubrecord(VlRecord());
    VlRecord withoutMap;
    withoutMap.getOrCreateField("col_perms").setUInt32(0);
    VlRecord mapNotSubrecord = withoutMap;
    mapNotSubrecord.getOrCreateField("map").setUInt32(1);
    struct Case {
        const char* what;
        const VlRecord& record;
        const char16_t* error;
    };
    // Status 1 means a field of the wrong shape and 2 an absent one, as in VlAcl::readElems, but
    // here the status ends up in an exception that names the field.
    for (const Case& c :
         {Case{"int mask", intMask, u"exchange of map failed with status 1"},
          Case{"no col_perms", withoutColPerms, u"exchange of col_perms failed with status 2"},
          Case{"no map", withoutMap, u"exchange of map failed with status 2"},
          Case{"map not a sub-record", mapNotSubrecord, u"exchange of map failed with status 1"}}) {
        VlPermissionsSet target;
        target.setPermission(u"stale", 1);
        VlRecord copy(c.record);
        EXPECT_EQ(recordError([&] { target.load(copy); }), c.error) << c.what;
        // The stale permission must be gone although load threw, so a failed load never leaves old
        // masks in force.
        EXPECT_TRUE(target.getMasks().empty()) << c.what;
    }
}

// No class is named in the call: the manager picks it from the object type that save wrote into
// the record, and the object comes back already filled.
TEST(VlPermissionsSet, CreatedThroughTheObjectManagerFromItsRecord) {
    VlPermissionsSet set;
    set.setPermission(u"files", 3);
    set.setColPerms(1);
    VlRecord record;
    set.save(record);
    const std::unique_ptr<VlObject> object = VlObjectManager::instance().createObject(record);
    auto* loaded = dynamic_cast<VlPermissionsSet*>(object.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->equals(set));
}
