// The serial counter and the change set, their record forms read by the record oracle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_record_changes.h"
#include "datastore/tests/datastore_test_support.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

using vl_ds_test::oracleTree;
using vl_ds_test::OracleTree;

namespace {

// Loads into a fresh change set, so the names returned come from the record and not from an
// earlier load.
std::vector<std::u16string> loadNames(VlRecord& record) {
    VlRecordChanges changes;
    changes.load(record);
    return changes.getFieldNames();
}

// Returns a fixed text when nothing is thrown, so a load that wrongly succeeds shows up as a plain
// text mismatch. Only record exceptions are caught; another kind would escape and fail the test.
std::u16string loadError(VlRecord& record) {
    try {
        VlRecordChanges changes;
        changes.load(record);
    } catch (const VlRecordException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

}  // namespace

TEST(VlRecordChanges, NamesAreAnIndexedListEndedByNull) {
    VlRecordChanges changes;
    changes.addFieldName(u"a");
    changes.addFieldName(u"b");
    VlRecord record;
    changes.save(record);
    const OracleTree tree = oracleTree(record);
    EXPECT_EQ(tree.types.at(""), "VlRecordChanges");
    EXPECT_EQ(tree.topNames(), (std::vector<std::string>{"fieldnames"}));
    EXPECT_EQ(tree.at("fieldnames/0").kind, 5);
    EXPECT_EQ(tree.at("fieldnames/0").payload, "a");
    EXPECT_EQ(tree.at("fieldnames/1").payload, "b");
    EXPECT_EQ(tree.at("fieldnames/2").kind, 0);
    EXPECT_EQ(tree.at("fieldnames/2").payload, "null");
    // The count takes in nested entries: the list itself, two names and the closing null make
    // four.
    EXPECT_EQ(tree.fields.size(), 4u);
    EXPECT_EQ(loadNames(record), (std::vector<std::u16string>{u"a", u"b"}));

    VlRecord empty;
    VlRecordChanges().save(empty);
    const OracleTree emptyTree = oracleTree(empty);
    // With no names the list is still written, holding just the null at index 0, so the two fields
    // are the list and its end mark. This is what lets an empty set load, since the list is
    // required.
    EXPECT_EQ(emptyTree.fields.size(), 2u);
    EXPECT_EQ(emptyTree.at("fieldnames/0").payload, "null");
    EXPECT_TRUE(loadNames(empty).empty());
}

TEST(VlRecordChanges, ReadingStopsAtTheFirstGapAndNeedsTheList) {
    VlRecord list;
    list.getOrCreateField("0").setString(u"a");
    // Index 1 is left out, so reading ends after "a" and "c" is never reached.
    list.getOrCreateField("2").setString(u"c");
    VlRecord record;
    record.getOrCreateField("fieldnames").setSubrecord(list);
    EXPECT_EQ(loadNames(record), (std::vector<std::u16string>{u"a"}));

    VlRecord missing;
    EXPECT_EQ(loadError(missing), u"exchange of fieldnames failed with status 2");
    VlRecord flat;
    // The two failures differ by status: 2 when the field is absent, 1 when it is there but holds
    // a string instead of a subrecord.
    flat.getOrCreateField("fieldnames").setString(u"a");
    EXPECT_EQ(loadError(flat), u"exchange of fieldnames failed with status 1");
}

TEST(VlDatastoreCounter, ValueIsAnUnsignedFieldThatDefaultsToZero) {
    VlDatastoreCounter counter;
    counter.setPath(VlPath(u"/vl/1/vol_id_ctr"));
    // The largest unsigned 64-bit value, which a signed or narrower step on the way to the record
    // and back would change.
    counter.setValue(18446744073709551615u);
    const OracleTree tree = oracleTree(counter.getRecord());
    EXPECT_EQ(tree.types.at(""), "VlDatastoreCounter.VlDatastoreObject");
    EXPECT_EQ(tree.at("val").kind, 2);
    EXPECT_EQ(tree.at("val").payload, "18446744073709551615");

    VlRecord record(counter.getRecord());
    VlDatastoreCounter loaded;
    loaded.load(record);
    EXPECT_EQ(loaded.getValue(), 18446744073709551615u);

    VlRecord withoutValue;
    VlDatastoreCounter().save(withoutValue);
    // Makes sure that a default counter does write its value, so that its absence from `stripped`
    // is the work of the copy below, which takes the other fields and leaves out "val".
    ASSERT_TRUE(withoutValue.getField("val").isValid());
    VlRecord stripped;
    stripped.setObjectType(VlObjectType(u"VlDatastoreCounter"));
    for (const char* name : {"p", "dn", "ch", "d"}) {
        VlValue value;
        withoutValue.getField(name).getValue(value);
        stripped.getOrCreateField(name).setValue(value);
    }
    // A non-zero value is set first to show that loading a record without the field resets the
    // counter to 0 and does not keep the old 5.
    loaded.setValue(5);
    loaded.load(stripped);
    EXPECT_EQ(loaded.getValue(), 0u);
}
