// The test operators: their decisions on a table of records, their record forms as the record
// oracle decodes them, loading back and cloning, and the errors of malformed operator records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_bool_op.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_file_group_members.h"
#include "datastore/query/vl_file_group_ops.h"
#include "datastore/query/vl_map_op.h"
#include "datastore/tests/datastore_test_support.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_version.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

// A file group as the operators see one: its members come from the record's "members"
// sub-record, walked in field-name order; each member is a sub-record of the bools "local",
// "pos" (present on the server), "src" (has a source file) and "pending" (a copy to make).
class VlStandInFileGroup : public VlDatastoreObject, public VlFileGroupMembers {
  public:
    // Only loading is handled here. A save writes what the base class exchanges and nothing for
    // the members.
    void exchange(VlRecordExchange& ex) override {
        VlDatastoreObject::exchange(ex);
        if (!ex.isLoading()) {
            return;
        }
        // Cleared before the lookup below, so an object loaded a second time neither adds to its
        // old members nor keeps them when the new record has none.
        m_members.clear();
        VlRecord members(VlRecord::kUnbound);
        // A record without a usable "members" sub-record still loads, as a group with no members.
        // It does not make the load fail.
        if (getSubrecordField(*ex.record, "members", members) != 0) {
            return;
        }
        for (VlRecordFieldIterator it = members.fieldsBegin(); it.isValid(); ++it) {
            VlRecord entry(VlRecord::kUnbound);
            const std::string key = it.loadCurrent().getName();
            // The iterator supplies the name alone. The member's sub-record is then fetched from
            // the parent by that name, and the same name, widened from UTF-8, becomes the member's
            // key.
            getSubrecordField(members, key.c_str(), entry);
            VlFileGroupMemberInfo info;
            utf8ToWideString(info.key, key);
            VlRecordExchangeT::readBool(entry, "local", info.local);
            VlRecordExchangeT::readBool(entry, "pos", info.presentOnServer);
            VlRecordExchangeT::readBool(entry, "src", info.hasSourceFilePath);
            VlRecordExchangeT::readBool(entry, "pending", info.hasPendingCopyDestination);
            m_members.push_back(info);
        }
    }

    // The visitor steers the walk: it returns true to go on and false to stop, so an operator can
    // leave as soon as a member has decided its answer.
    void walkMembers(
        const std::function<bool(const VlFileGroupMemberInfo&)>& visit) const override {
        for (const VlFileGroupMemberInfo& member : m_members) {
            if (!visit(member)) {
                return;
            }
        }
    }

  private:
    std::vector<VlFileGroupMemberInfo> m_members;
};

// Registration lets the object manager build this class from a record whose type chain is
// "VlStandInFileGroup.VlDatastoreObject". The group rows below depend on it, because they hand the
// operators plain records and not objects.
VL_REGISTER_OBJECT(VlStandInFileGroup, VlDatastoreObject);

namespace {

using vl_ds_test::OracleTree;
using vl_ds_test::oracleTree;
using Op = std::unique_ptr<VlTestOp>;

// A record of type "X" built field by field.
class Rec {
  public:
    // An empty type string leaves the record without an object type. Maps, map entries and members
    // are built that way, while the default "X" gives a top-level record a type of its own.
    explicit Rec(const char16_t* type = u"X") {
        if (*type != 0) {
            m_record.setObjectType(VlObjectType(type));
        }
    }
    // The setters return the same object so that a record can be written as one chained
    // expression. Using one name twice replaces the field's value and does not add a second field.
    Rec& i(const char* name, int64_t v) {
        m_record.getOrCreateField(name).setInt64(v);
        return *this;
    }
    Rec& b(const char* name, bool v) {
        m_record.getOrCreateField(name).setBool(v);
        return *this;
    }
    Rec& s(const char* name, const std::u16string& v) {
        m_record.getOrCreateField(name).setString(v);
        return *this;
    }
    // The field exists and holds a null value, which is a different input from a field that was
    // never added. The table has rows for both.
    Rec& null(const char* name) {
        m_record.getOrCreateField(name).setValue(VlValue());
        return *this;
    }
    Rec& sub(const char* name, const VlRecord& v) {
        m_record.getOrCreateField(name).setSubrecord(v);
        return *this;
    }
    Rec& sub(const char* name, const Rec& v) { return sub(name, v.record()); }
    // The common fields a datastore object needs to load.
    Rec& object() { return s("dn", u"").i("ch", 0).b("d", false).path("p", u"/vl/5/g"); }
    Rec& path(const char* name, const char16_t* v) {
        m_record.getOrCreateField(name).setPath(VlPath(v));
        return *this;
    }
    // The reference points into this builder. In a call such as test(Rec().record()) the temporary
    // lives until the full expression ends, which is long enough; a reference stored from a
    // temporary would dangle.
    const VlRecord& record() const { return m_record; }

  private:
    VlRecord m_record;
};

// The argument order is local, present on the server, has a source file, copy pending. The rows
// below pass four bare bools, so a swapped pair would compile and silently test another state.
Rec member(bool local, bool pos, bool src, bool pending) {
    return Rec(u"").b("local", local).b("pos", pos).b("src", src).b("pending", pending);
}

// Builds the operator through its constructor, whereas comp below goes through load, so the table
// exercises both ways to fill a VlEqualOp.
Op eq(const char* field, VlValue value, bool def) {
    return std::make_unique<VlEqualOp>(field, std::move(value), def);
}

// Gives a value explicitly marked kVlBlockInt. Negative numbers pass through the unsigned cast and
// keep their bits: the -5 used in everyClassTree is expected back as "-5" in its record form.
VlValue i64(int64_t v) {
    VlValue value;
    value.setInteger(static_cast<uint64_t>(v), kVlBlockInt);
    return value;
}

// A comparison operator of class T, filled through its record form.
template <class T>
Op comp(const char* field, const VlValue& value, bool def) {
    // The three names are the keys that the comparison operators load, so this record must follow
    // their record form. Any T that has a default constructor and reads these keys can be built
    // here; a renamed key would make load fail for the callers.
    VlRecord record;
    record.getOrCreateField("fname").setNarrowString(field);
    record.getOrCreateField("value").setValue(value);
    record.getOrCreateField("default").setBool(def);
    auto op = std::make_unique<T>();
    op->load(record);
    return op;
}

// Counts its tests and passes.
class CountingOp : public VlTestOp {
  public:
    // The counter belongs to the caller and must outlive the operator. Clones get the same
    // pointer, so their runs add to the same count.
    explicit CountingOp(int* count) : m_count(count) {}
    bool test(const VlRecord&) const override {
        ++*m_count;
        return true;
    }
    Op clone() const override { return std::make_unique<CountingOp>(m_count); }

  private:
    int* m_count;
};

// Passes every record: a test or its negation.
Op always() {
    // Both halves compare field "zz" with null and default to true. On a record without "zz" the
    // left half already passes, as the row "null value, absent field" shows. The right half is
    // there for records where the equality fails, for example when "zz" holds an int.
    return std::make_unique<VlOrOp>(comp<VlEqualOp>("zz", VlValue(), true),
                                    comp<VlNotEqualOp>("zz", VlValue(), true));
}

// The mode is written straight into the record, so a value can be tried that the constructor calls
// in these tests do not give. The other keys are filled in validly, which leaves the mode as the
// only unusual input.
Op loadMapOp(uint32_t mode) {
    VlRecord record;
    record.getOrCreateField("map_field_name").setString(u"m");
    record.getOrCreateField("mode").setUInt32(mode);
    record.getOrCreateField("map_key_name").setString(u"k");
    record.getOrCreateField("map_entry_op").setValue(VlValue());
    auto op = std::make_unique<VlMapOp>();
    op->load(record);
    return op;
}

// The operator is held as a factory because an Op is a unique_ptr, which cannot be copied out of
// the braced list that fills the table. Each row's operator is built when the loop reaches it.
struct OpCase {
    const char* name;
    std::function<Op()> op;
    Rec record;
    bool expected;
};

}  // namespace

TEST(VlTestOps, DecideForAnyRecord) {
    // Shared inputs: a map entry whose x is 1, and a map without entries. Rows that look for x
    // equal to 1 pass on the entry, and those that look for 2 fail.
    const Rec entry = Rec(u"").i("x", 1);
    const Rec emptyMap(u"");
    // Rows often come in pairs that differ in one input. "Less than int on string" appears with
    // both defaults, and the answer follows the default because the kinds cannot be ordered. A
    // null value against an int field is false even with a true default, so there the default is
    // not consulted. In the group rows, a local member with a source file that is absent from the
    // server makes the destination ready, and a non-local member before it does not end the
    // search. The group without its common fields must give false, not throw.
    const OpCase cases[] = {
        {"equal true on absent d", [] { return eq("d", true, false); }, Rec(), false},
        {"equal true on int d", [] { return eq("d", true, false); }, Rec().i("d", 1), false},
        {"equal true on true d", [] { return eq("d", true, false); }, Rec().b("d", true), true},
        {"equal true on false d", [] { return eq("d", true, false); }, Rec().b("d", false), false},
        {"null value, null field", [] { return eq("f", VlValue(), false); }, Rec().null("f"), true},
        {"null value, int field", [] { return eq("f", VlValue(), true); }, Rec().i("f", 0), false},
        {"null value, absent field", [] { return eq("f", VlValue(), true); }, Rec(), true},
        {"null value, sub-record", [] { return eq("f", VlValue(), true); }, Rec().sub("f", entry),
         true},
        {"less than int on string, default true", [] { return comp<VlLessThanOp>("f", 5, true); },
         Rec().s("f", u"abc"), true},
        {"less than int on string, default false", [] { return comp<VlLessThanOp>("f", 5, false); },
         Rec().s("f", u"abc"), false},
        {"greater-equal int on string", [] { return comp<VlGreaterThanEqualOp>("f", 5, false); },
         Rec().s("f", u"abc"), false},
        {"less than int", [] { return comp<VlLessThanOp>("f", i64(5), false); }, Rec().i("f", 3),
         true},
        {"greater-equal int", [] { return comp<VlGreaterThanEqualOp>("f", i64(5), false); },
         Rec().i("f", 5), true},
        {"greater than int", [] { return comp<VlGreaterThanOp>("f", i64(5), true); },
         Rec().i("f", 5), false},
        {"less-equal null field", [] { return comp<VlLessThanEqualOp>("f", i64(5), true); },
         Rec().null("f"), true},
        {"not equal kinds differ", [] { return comp<VlNotEqualOp>("f", i64(5), false); },
         Rec().s("f", u"5"), false},
        {"not equal", [] { return comp<VlNotEqualOp>("f", i64(5), false); }, Rec().i("f", 4), true},
        {"caseless ABC", [] { return comp<VlCaselessCompareOp>("f", u"abc", false); },
         Rec().s("f", u"ABC"), true},
        {"caseless on int", [] { return comp<VlCaselessCompareOp>("f", u"abc", true); },
         Rec().i("f", 1), true},
        {"caseless does not fold E acute",
         [] { return comp<VlCaselessCompareOp>("f", u"\u00e9", true); }, Rec().s("f", u"\u00c9"),
         false},
        {"caseless int value is empty text",
         [] { return comp<VlCaselessCompareOp>("f", 1, false); }, Rec().s("f", u""), true},
        {"fields differ in kind",
         [] { return std::make_unique<VlFieldsNotEqualOp>("a", "b", true); },
         Rec().i("a", 1).s("b", u"1"), true},
        {"two nulls do not differ",
         [] { return std::make_unique<VlFieldsNotEqualOp>("a", "b", true); },
         Rec().null("a").null("b"), false},
        {"fields differ", [] { return std::make_unique<VlFieldsNotEqualOp>("a", "b", false); },
         Rec().i("a", 1).i("b", 2), true},
        {"fields equal", [] { return std::make_unique<VlFieldsNotEqualOp>("a", "b", true); },
         Rec().i("a", 1).i("b", 1), false},
        {"fields, right absent",
         [] { return std::make_unique<VlFieldsNotEqualOp>("a", "b", true); }, Rec().i("a", 1),
         true},
        {"map any, one entry", [] { return std::make_unique<VlMapOp>("m", nullptr); },
         Rec().sub("m", Rec(u"").sub("k", entry)), true},
        {"map any, empty map", [] { return std::make_unique<VlMapOp>("m", nullptr); },
         Rec().sub("m", emptyMap), false},
        {"map any, absent map", [] { return std::make_unique<VlMapOp>("m", nullptr); }, Rec(),
         false},
        {"map any, plain values only", [] { return std::make_unique<VlMapOp>("m", nullptr); },
         Rec().sub("m", Rec(u"").i("k", 1).null("l")), false},
        {"map any, second entry passes",
         [] { return std::make_unique<VlMapOp>("m", eq("x", i64(2), false)); },
         Rec().sub("m", Rec(u"").sub("a", entry).sub("b", Rec(u"").i("x", 2))), true},
        {"map key holds a plain value",
         [] { return std::make_unique<VlMapOp>("m", u"k", nullptr); },
         Rec().sub("m", Rec(u"").i("k", 1)), false},
        {"map key entry passes",
         [] { return std::make_unique<VlMemberOp>("m", u"k", eq("x", i64(1), false)); },
         Rec().sub("m", Rec(u"").sub("k", entry)), true},
        {"map key entry fails",
         [] { return std::make_unique<VlMapOp>("m", u"k", eq("x", i64(2), true)); },
         Rec().sub("m", Rec(u"").sub("k", entry)), false},
        {"map mode 3", [] { return loadMapOp(3); }, Rec().sub("m", Rec(u"").sub("k", entry)),
         false},
        {"sub-object missing", [] { return std::make_unique<VlSubObjectOp>("s", nullptr); }, Rec(),
         false},
        {"sub-object plain value", [] { return std::make_unique<VlSubObjectOp>("s", nullptr); },
         Rec().i("s", 1), false},
        {"sub-object passes",
         [] { return std::make_unique<VlSubObjectOp>("s", eq("x", i64(1), false)); },
         Rec().sub("s", entry), true},
        {"and, right fails",
         [] { return std::make_unique<VlAndOp>(always(), eq("d", true, false)); }, Rec(), false},
        {"or, right passes",
         [] { return std::make_unique<VlOrOp>(eq("d", true, false), always()); }, Rec(), true},
        {"and, null left", [] { return std::make_unique<VlAndOp>(nullptr, always()); }, Rec(),
         false},
        {"and, null right", [] { return std::make_unique<VlAndOp>(always(), nullptr); }, Rec(),
         false},
        {"or, null left", [] { return std::make_unique<VlOrOp>(nullptr, always()); }, Rec(), true},
        {"or, both null", [] { return std::make_unique<VlOrOp>(nullptr, nullptr); }, Rec(), false},
        {"dest ready after a global member", [] { return std::make_unique<VlCopyDestReady>(); },
         Rec(u"VlStandInFileGroup.VlDatastoreObject")
             .object()
             .sub("members", Rec(u"")
                                 .sub("a", member(false, false, true, false))
                                 .sub("b", member(true, false, true, false))),
         true},
        {"dest ready: global members do not count",
         [] { return std::make_unique<VlCopyDestReady>(); },
         Rec(u"VlStandInFileGroup.VlDatastoreObject")
             .object()
             .sub("members", Rec(u"")
                                 .sub("a", member(false, false, true, false))
                                 .sub("b", member(true, true, true, false))),
         false},
        {"source ready", [] { return std::make_unique<VlCopySourceReady>(); },
         Rec(u"VlStandInFileGroup.VlDatastoreObject")
             .object()
             .sub("members", Rec(u"")
                                 .sub("a", member(true, true, false, false))
                                 .sub("b", member(true, true, false, true))),
         true},
        {"source ready: global member", [] { return std::make_unique<VlCopySourceReady>(); },
         Rec(u"VlStandInFileGroup.VlDatastoreObject")
             .object()
             .sub("members", Rec(u"").sub("a", member(false, true, false, true))),
         false},
        {"source ready: not a file group", [] { return std::make_unique<VlCopySourceReady>(); },
         Rec(u"VlDatastoreObject").object(), false},
        {"dest ready: not a datastore object", [] { return std::make_unique<VlCopyDestReady>(); },
         Rec(u"VlVersion"), false},
        {"dest ready: group that does not load", [] { return std::make_unique<VlCopyDestReady>(); },
         Rec(u"VlStandInFileGroup.VlDatastoreObject")
             .sub("members", Rec(u"").sub("a", member(true, false, true, false))),
         false},
    };
    for (const OpCase& c : cases) {
        // EXPECT and not ASSERT, so that a failing row is reported by name and the remaining rows
        // still run.
        EXPECT_EQ(c.op()->test(c.record.record()), c.expected) << c.name;
    }
}

// The counting operand returns true whenever it runs, so the results alone would not show a
// needless evaluation; the counter does. It is shared by the three operators and read after each,
// so 0, 0, 1 means that only the last one ran its right side.
TEST(VlTestOps, OrSkipsTheRightOperandOnceTheLeftPasses) {
    int rightRuns = 0;
    VlOrOp passing(always(), std::make_unique<CountingOp>(&rightRuns));
    EXPECT_TRUE(passing.test(Rec().record()));
    EXPECT_EQ(rightRuns, 0);
    // The record has no field "d" and the default is false, so the left side fails and the
    // conjunction is decided without the right side.
    VlAndOp failing(eq("d", true, false), std::make_unique<CountingOp>(&rightRuns));
    EXPECT_FALSE(failing.test(Rec().record()));
    EXPECT_EQ(rightRuns, 0);
    // The counterpart to the first check: a failing left side leaves the answer open, so the right
    // operand must run, exactly once.
    VlOrOp failingLeft(eq("d", true, false), std::make_unique<CountingOp>(&rightRuns));
    EXPECT_TRUE(failingLeft.test(Rec().record()));
    EXPECT_EQ(rightRuns, 1);
}

namespace {

// Takes both operands over. A caller holding a named Op has to move it in, and that variable is
// null afterwards. The first argument ends up under "op_left" and the second under "op_right" in
// the record form.
template <class T>
Op both(Op left, Op right) {
    return std::make_unique<T>(std::move(left), std::move(right));
}

// The type chain as records store it: the class itself first, then its base, joined by a dot.
const char16_t* const kGroupType = u"VlStandInFileGroup.VlDatastoreObject";

// A tree that uses every operator class: an or of eight branches, each true for some records.
Op everyClassTree() {
    // Passes for a equal to 1 unless b is "x". The second default is true so that a record without
    // b still passes, which the row holding only a relies on.
    Op b1 = both<VlAndOp>(comp<VlEqualOp>("a", i64(1), false), comp<VlNotEqualOp>("b", u"x", true));
    Op b2 = both<VlAndOp>(comp<VlCaselessCompareOp>("t", u"abc", false),
                          comp<VlGreaterThanOp>("n", i64(10), false));
    // Together with its second half this accepts n from -5 up to but not including 0. In the
    // corpus -3 passes and -6 fails.
    Op b3 = both<VlAndOp>(comp<VlLessThanOp>("n", i64(0), false),
                          comp<VlGreaterThanEqualOp>("n", i64(-5), false));
    // Has a false default for the field comparison, so records without a and c fail here even when
    // n is at most 100. Otherwise n = -6 would pass through this branch and spoil the near misses
    // of the others.
    Op b4 = both<VlAndOp>(comp<VlLessThanEqualOp>("n", i64(100), false),
                          std::make_unique<VlFieldsNotEqualOp>("a", "c", false));
    // Looks at one entry by its key, k, while the next branch accepts any entry of "vm" whose
    // "inner" sub-record has a null y.
    Op b5 = std::make_unique<VlMapOp>("m", u"k", eq("x", i64(1), false));
    Op b6 = std::make_unique<VlMemberOp>(
        "vm", std::make_unique<VlSubObjectOp>("inner", eq("y", VlValue(), false)));
    // The null entry operator asks only that map "m2" holds at least one sub-record: an entry "e"
    // with no fields is enough, and an empty map fails.
    Op b7 = std::make_unique<VlSubObjectOp>("s", std::make_unique<VlMapOp>("m2", nullptr));
    Op b8 =
        both<VlOrOp>(std::make_unique<VlCopyDestReady>(), std::make_unique<VlCopySourceReady>());
    // The nesting fixes the paths that the record-form test looks up. The first branch lies at
    // op_left/op_left/op_left and the eighth at op_right/op_right/op_right, so reordering or
    // regrouping the branches means changing those tables too.
    return both<VlOrOp>(both<VlOrOp>(both<VlOrOp>(std::move(b1), std::move(b2)),
                                     both<VlOrOp>(std::move(b3), std::move(b4))),
                        both<VlOrOp>(both<VlOrOp>(std::move(b5), std::move(b6)),
                                     both<VlOrOp>(std::move(b7), std::move(b8))));
}

// Records for everyClassTree with the tree's decision on each.
std::vector<std::pair<Rec, bool>> treeCorpus() {
    // Serves both as an entry without fields, which counts as a map entry, and as a map without
    // entries, which does not pass.
    const Rec empty(u"");
    // Most branches have a record that passes and a near miss that differs in one value: n is 11
    // against 10 for "greater than 10", and c is 3 against 2 for "a differs from c". A near miss
    // must fail all eight branches, since any one passing would make the whole tree true. The last
    // group's member has a source file and a pending copy but is not local, so neither readiness
    // operator accepts it.
    return {
        {Rec(), false},
        {Rec().i("a", 1), true},
        {Rec().i("a", 1).s("b", u"x"), false},
        {Rec().s("t", u"ABC").i("n", 11), true},
        {Rec().s("t", u"ABC").i("n", 10), false},
        {Rec().i("n", -3), true},
        {Rec().i("n", -6), false},
        {Rec().i("n", 50).i("a", 2).i("c", 3), true},
        {Rec().i("n", 50).i("a", 2).i("c", 2), false},
        {Rec().sub("m", Rec(u"").sub("k", Rec(u"").i("x", 1))), true},
        {Rec().sub("m", Rec(u"").sub("k", Rec(u"").i("x", 2))), false},
        {Rec().sub("vm", Rec(u"").sub("o", Rec(u"").sub("inner", Rec(u"").null("y")))), true},
        {Rec().sub("vm", Rec(u"").sub("o", Rec(u"").sub("inner", Rec(u"").i("y", 1)))), false},
        {Rec().sub("s", Rec(u"").sub("m2", Rec(u"").sub("e", empty))), true},
        {Rec().sub("s", Rec(u"").sub("m2", empty)), false},
        {Rec(kGroupType)
             .object()
             .sub("members", Rec(u"").sub("a", member(true, false, true, false))),
         true},
        {Rec(kGroupType)
             .object()
             .sub("members", Rec(u"").sub("a", member(false, false, true, true))),
         false},
    };
}

Op loadOp(const VlRecord& record) {
    // Creation works on a copy, so the caller's record can be loaded again or compared later.
    VlRecord copy(record);
    std::unique_ptr<VlObject> object = VlObjectManager::instance().createObject(copy);
    // For a moment two unique_ptrs hold the same object. If the cast succeeds, the release below
    // must follow, or the object would be deleted twice. If it fails, op is null and the first
    // pointer still frees the object.
    Op op(dynamic_cast<VlTestOp*>(object.get()));
    EXPECT_NE(op, nullptr);
    if (op) {
        object.release();
    }
    return op;
}

// Turns a failed load into its message, so that the tests can compare texts. A load that succeeds
// gives "no exception", which matches none of the expected messages and shows up plainly in the
// failure output.
std::u16string loadError(const VlRecord& record) {
    try {
        loadOp(record);
    } catch (const VlException& e) {
        return e.getMessage();
    }
    return u"no exception";
}

}  // namespace

TEST(VlTestOps, RecordFormsCarryTypeChainsAndKeys) {
    VlRecord record;
    everyClassTree()->save(record);
    // The saved record is decoded by the record oracle and not by the operators' own load, so a
    // mistake made alike in saving and loading cannot cancel out.
    const OracleTree tree = oracleTree(record);

    // Paths are field names joined by slashes, with the empty path for the root. VlMemberOp has
    // the one chain of three names, because it derives from VlMapOp.
    const std::pair<std::string, std::string> types[] = {
        {"", "VlOrOp.VlTestOp"},
        {"op_left/op_left/op_left", "VlAndOp.VlTestOp"},
        {"op_left/op_left/op_left/op_left", "VlEqualOp.VlTestOp"},
        {"op_left/op_left/op_left/op_right", "VlNotEqualOp.VlTestOp"},
        {"op_left/op_left/op_right/op_left", "VlCaselessCompareOp.VlTestOp"},
        {"op_left/op_left/op_right/op_right", "VlGreaterThanOp.VlTestOp"},
        {"op_left/op_right/op_left/op_left", "VlLessThanOp.VlTestOp"},
        {"op_left/op_right/op_left/op_right", "VlGreaterThanEqualOp.VlTestOp"},
        {"op_left/op_right/op_right/op_left", "VlLessThanEqualOp.VlTestOp"},
        {"op_left/op_right/op_right/op_right", "VlFieldsNotEqualOp.VlTestOp"},
        {"op_right/op_left/op_left", "VlMapOp.VlTestOp"},
        {"op_right/op_left/op_right", "VlMemberOp.VlMapOp.VlTestOp"},
        {"op_right/op_left/op_right/map_entry_op", "VlSubObjectOp.VlTestOp"},
        {"op_right/op_right/op_left/inner_op", "VlMapOp.VlTestOp"},
        {"op_right/op_right/op_right/op_left", "VlCopyDestReady.VlTestOp"},
        {"op_right/op_right/op_right/op_right", "VlCopySourceReady.VlTestOp"},
    };
    for (const auto& [path, chain] : types) {
        // The presence check comes first and ends the test on a missing path, so the lookup on the
        // next line has an entry to read.
        ASSERT_EQ(tree.types.count(path), 1u) << path;
        EXPECT_EQ(tree.types.at(path), chain) << path;
    }

    // As the rows use it, kind is 0 for null, 1 for a signed integer, 2 for an unsigned one, 3 for
    // a bool, 5 for a string and 6 for a sub-record. Payloads are compared as text: a false bool
    // reads "0", and a sub-record reads "record".
    struct Key {
        std::string path;
        int kind;
        std::string payload;
    };
    // These prefixes lead to the left half of the first branch, the right half of the fourth and
    // the whole sixth branch of everyClassTree.
    const std::string eqOp = "op_left/op_left/op_left/op_left/";
    const std::string fieldsOp = "op_left/op_right/op_right/op_right/";
    const std::string memberOp = "op_right/op_left/op_right/";
    // Keyed and any-entry lookups share one record form and differ in "mode": 1 for the VlMapOp
    // built with key k, 2 for the VlMemberOp built without a key. A null operand is written as a
    // field holding null and is not left out, which matters because a missing key is a load error.
    const Key keys[] = {
        {eqOp + "value", 1, "1"},
        {eqOp + "fname", 5, "a"},
        {eqOp + "default", 3, "0"},
        {"op_left/op_left/op_left/op_right/value", 5, "x"},
        {"op_left/op_left/op_left/op_right/default", 3, "1"},
        {"op_left/op_right/op_left/op_right/value", 1, "-5"},
        {fieldsOp + "field_left", 5, "a"},
        {fieldsOp + "field_right", 5, "c"},
        {fieldsOp + "default", 3, "0"},
        {"op_right/op_left/op_left/map_field_name", 5, "m"},
        {"op_right/op_left/op_left/mode", 2, "1"},
        {"op_right/op_left/op_left/map_key_name", 5, "k"},
        {"op_right/op_left/op_left/map_entry_op", 6, "record"},
        {memberOp + "map_field_name", 5, "vm"},
        {memberOp + "mode", 2, "2"},
        {memberOp + "map_key_name", 5, ""},
        {memberOp + "map_entry_op/field_name", 5, "inner"},
        {memberOp + "map_entry_op/inner_op/value", 0, "null"},
        {"op_right/op_right/op_left/field_name", 5, "s"},
        {"op_right/op_right/op_left/inner_op/map_entry_op", 0, "null"},
        {"op_right/op_right/op_right/op_left", 6, "record"},
    };
    for (const Key& key : keys) {
        EXPECT_EQ(tree.at(key.path).kind, key.kind) << key.path;
        EXPECT_EQ(tree.at(key.path).payload, key.payload) << key.path;
    }
    // The root has its two operands as fields and nothing more, so the type chain is not stored as
    // an ordinary field.
    EXPECT_EQ(tree.topNames(), (std::vector<std::string>{"op_left", "op_right"}));
    // The file-group operators carry their type and nothing else.
    for (const auto& [path, field] : tree.fields) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The trailing slash leaves out the operator's own entry, which does exist, and
        // catches just the fields beneath it.
        EXPECT_EQ(path.rfind("op_right/op_right/op_right/op_left/", 0), std::string::npos) << path;
    }
}

TEST(VlTestOps, LoadedAndClonedTreesDecideAsTheOriginal) {
    Op original = everyClassTree();
    VlRecord record;
    original->save(record);
    record.serialize();
    // Kept through the whole test beside the original and the clone, so that a wrong decision
    // below can be traced to loading or to cloning.
    const Op loaded = loadOp(record);
    ASSERT_NE(loaded, nullptr);
    // A second loaded tree, made only to be cloned and destroyed. Had the clone kept a pointer
    // into it, the decisions below would be made on freed memory.
    Op source = loadOp(record);
    const Op clone = source->clone();
    source.reset();  // the clone owns everything it uses

    for (const auto& [rec, expected] : treeCorpus()) {
        const VlRecord& r = rec.record();
        std::u16string dump;
        // The dump serves as the failure message, because the corpus rows have no names.
        r.dump(dump);
        EXPECT_EQ(original->test(r), expected) << wideToOsUtf8(dump);
        EXPECT_EQ(loaded->test(r), expected) << wideToOsUtf8(dump);
        EXPECT_EQ(clone->test(r), expected) << wideToOsUtf8(dump);
    }

    // Null operands load as none, and clones keep them so.
    VlRecord nulls;
    // The left operand is null and the right one passes for any record, so the tree has a known
    // answer with one operand missing.
    VlOrOp(nullptr, always()).save(nulls);
    const Op loadedNulls = loadOp(nulls);
    // The cast checks that the loaded object really is a VlOrOp, and the ASSERT below guards the
    // dereferences that follow.
    const auto* orOp = dynamic_cast<const VlOrOp*>(loadedNulls.get());
    ASSERT_NE(orOp, nullptr);
    EXPECT_EQ(orOp->getLeft(), nullptr);
    const Op clonedNulls = orOp->clone();
    EXPECT_EQ(static_cast<const VlOrOp&>(*clonedNulls).getLeft(), nullptr);
    // A null operand counts as failing, so the true result must come from the cloned right
    // operand.
    EXPECT_TRUE(clonedNulls->test(Rec().record()));
}

// Loading has to report the field at fault. In the messages below, status 1 goes with a field of
// the wrong kind or class and status 2 with a field that is missing.
TEST(VlTestOps, MalformedOperatorRecordsFailToLoad) {
    EXPECT_EQ(loadError(Rec(u"VlTestOp").record()), u"Cannot instantiate abstract class: VlTestOp");

    VlRecord version;
    // A well-formed record of a class that is not an operator, used to show that an operand's
    // class is checked and not merely its being a sub-record.
    VlVersion().save(version);
    VlRecord abstractOperand;
    VlAndOp(always(), always()).save(abstractOperand);
    // Starts from a valid conjunction and spoils only its right operand, so the record fails to
    // load as it stands.
    abstractOperand.getOrCreateField("op_right").setSubrecord(Rec(u"VlTestOp").record());
    VlRecord equal;
    // A complete, loadable record. The cases built on it replace one field each, so the error can
    // come only from that field.
    comp<VlEqualOp>("f", 1, false)->save(equal);

    struct Case {
        const char* name;
        std::function<void(VlRecord&)> change;
        VlRecord base;
        std::u16string message;
    };
    // Cases with an empty change use a base that is already malformed. The two that also spoil
    // "op_left" start from the record with the bad right operand and still expect the message
    // about "op_left", which pins the order: the left operand is read first. The abstract
    // operand's own message comes through unwrapped, without the "exchange of" text.
    const Case cases[] = {
        {"operand of another class",
         [&](VlRecord& r) { r.getOrCreateField("op_left").setSubrecord(version); }, abstractOperand,
         u"exchange of op_left failed with status 1"},
        {"operand of the abstract class", [](VlRecord&) {}, abstractOperand,
         u"Cannot instantiate abstract class: VlTestOp"},
        {"operand holding an int", [](VlRecord& r) { r.getOrCreateField("op_left").setInt64(1); },
         abstractOperand, u"exchange of op_left failed with status 1"},
        {"fname missing", [](VlRecord&) {},
         Rec(u"VlEqualOp.VlTestOp").i("value", 1).b("default", false).record(),
         u"exchange of fname failed with status 2"},
        {"value missing", [](VlRecord&) {},
         Rec(u"VlLessThanOp.VlTestOp").s("fname", u"f").b("default", false).record(),
         u"exchange of value failed with status 2"},
        {"value a sub-record",
         [](VlRecord& r) { r.getOrCreateField("value").setSubrecord(Rec(u"").record()); }, equal,
         u"exchange of value failed with status 1"},
        {"default an int", [](VlRecord& r) { r.getOrCreateField("default").setInt64(0); }, equal,
         u"exchange of default failed with status 1"},
        {"mode missing", [](VlRecord&) {},
         Rec(u"VlMapOp.VlTestOp")
             .s("map_field_name", u"m")
             .s("map_key_name", u"")
             .null("map_entry_op")
             .record(),
         u"exchange of mode failed with status 2"},
    };
    for (const Case& c : cases) {
        // The table is const, so the change is applied to a fresh copy of the base.
        VlRecord record(c.base);
        c.change(record);
        EXPECT_EQ(loadError(record), c.message) << c.name;
    }
}
