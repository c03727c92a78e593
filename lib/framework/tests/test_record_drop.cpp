// Removing one field of a record by its name (VlRecord::removeField), and dropping fields by
// their flags at every depth (VlRecord::dropFlaggedFields): in the record,
// in its sub-records and in records embedded in binary values, which keep their own flags and
// revision; plain bytes stay as they are, and the result serialises and reads back without the
// dropped fields.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "framework/object/vl_record_exception.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_field.h"
#include "framework/record/vl_record_format.h"
#include "framework/value/vl_value.h"

namespace {

using vl_record::kEmbedRecord;
using vl_record::kFlagLocal;

std::set<std::string> names(const VlRecord& record) {
    std::set<std::string> out;
    for (uint32_t i = 0; i < record.fieldCount(); ++i) {
        out.insert(record.getFieldAt(i).getName());
    }
    return out;
}

VlRecord sub(const VlRecord& record, const char* name) {
    VlRecord out(VlRecord::kUnbound);
    EXPECT_TRUE(record.getField(name).getSubrecord(out)) << name;
    return out;
}

// A file member as a store writes it: shared fields, and local ones flagged 1.
VlRecord member() {
    VlRecord info;
    info.setObjectType(VlObjectType(u"VlFileInfo"));
    info.getOrCreateField("cb_total").setUInt32(10);
    info.getOrCreateField("LocalPath").setPath(VlPath(u"/etc/passwd"), kFlagLocal);
    info.getOrCreateField("HaveLocalCopy").setBool(true, kFlagLocal);
    return info;
}

TEST(RecordDrop, FlaggedFieldsGoAtEveryDepthAndTheRestStays) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"VlFileGroup.VlDatastoreObject"));
    record.getOrCreateField("p").setPath(VlPath(u"/vl/5/g"));
    record.getOrCreateField("tc").setInt64(7, kFlagLocal);
    VlRecord map;
    map.getOrCreateField("orig").setSubrecord(member());
    map.getOrCreateField("emb").setSubrecord(member(), kEmbedRecord);
    record.getOrCreateField("global_map").setSubrecord(map);
    VlRecord local;
    local.getOrCreateField("x").setUInt32(1);
    record.getOrCreateField("local_map").setSubrecord(local, kFlagLocal);
    VlRevision revision{1, 2, 3, 4};
    record.getField("global_map").setRevision(revision);
    VlRecord mapView(VlRecord::kUnbound);
    ASSERT_TRUE(record.getField("global_map").openSubrecord(mapView));
    mapView.getField("emb").setRevision(VlRevision{5, 6, 7, 8});

    // tc, local_map, and LocalPath and HaveLocalCopy in both members.
    EXPECT_EQ(record.dropFlaggedFields(kFlagLocal), 6u);
    EXPECT_EQ(names(record), (std::set<std::string>{"global_map", "p"}));
    const VlRecord kept = sub(record, "global_map");
    EXPECT_EQ(names(kept), (std::set<std::string>{"emb", "orig"}));
    EXPECT_EQ(names(sub(kept, "orig")), std::set<std::string>{"cb_total"});
    // The embedded member is rewritten without them, still embedded, its revision kept.
    EXPECT_EQ(kept.getField("emb").getType(), vl_record::kKindBinary);
    EXPECT_EQ(names(sub(kept, "emb")), std::set<std::string>{"cb_total"});
    EXPECT_EQ(sub(kept, "emb").getObjectType().getText(), u"VlFileInfo");
    VlRevision read;
    kept.getField("emb").getRevision(read);
    EXPECT_EQ(read, (VlRevision{5, 6, 7, 8}));
    record.getField("global_map").getRevision(read);
    EXPECT_EQ(read, revision);

    // Serialised and read again: nothing of the dropped fields comes back.
    record.serialize();
    VlRecord back(VlRecord::kUnbound);
    VlRecord::parse(back, record.getBuffer());
    EXPECT_EQ(names(back), (std::set<std::string>{"global_map", "p"}));
    EXPECT_EQ(names(sub(sub(back, "global_map"), "orig")), std::set<std::string>{"cb_total"});
    EXPECT_EQ(back.dropFlaggedFields(kFlagLocal), 0u);
}

// Two copies of one record on two threads, each losing its local fields (a saved record's reply
// and a live query's notice of it): the first to change copies the shared bytes, the second then
// holds them alone and changes them in place, which must come after the first one's reads of
// them. Nothing else orders the two threads (the flag is relaxed), so the thread-sanitizer build
// checks that the buffer's own hand-over does.
TEST(RecordDrop, CopiesOnTwoThreadsEachDropTheirOwnFields) {
    for (int round = 0; round < 20; ++round) {
        auto first = std::make_unique<VlRecord>();
        first->getOrCreateField("p").setPath(VlPath(u"/vl/5/g"));
        first->getOrCreateField("orig").setSubrecord(member());
        first->getOrCreateField("tc").setInt64(7, kFlagLocal);
        first->serialize();
        auto second = std::make_unique<VlRecord>(*first);
        std::atomic<bool> firstDropped{false};
        std::thread one([&] {
            EXPECT_EQ(first->dropFlaggedFields(kFlagLocal), 3u);
            firstDropped.store(true, std::memory_order_relaxed);
        });
        std::thread two([&] {
            while (!firstDropped.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
            EXPECT_EQ(second->getBuffer().use_count(), 1);
            EXPECT_EQ(second->dropFlaggedFields(kFlagLocal), 3u);
        });
        one.join();
        two.join();
        for (const VlRecord* record : {first.get(), second.get()}) {
            EXPECT_EQ(names(*record), (std::set<std::string>{"orig", "p"}));
            EXPECT_EQ(names(sub(*record, "orig")), std::set<std::string>{"cb_total"});
        }
    }
}

TEST(RecordDrop, FieldsNamedToGoGoAtEveryDepthWhateverTheirFlags) {
    VlRecord unflagged;
    unflagged.getOrCreateField("cb_total").setUInt32(10);
    unflagged.getOrCreateField("cb_local").setUInt32(10);
    unflagged.getOrCreateField("LocalPath").setPath(VlPath(u"/etc/shadow"));
    VlRecord record;
    record.getOrCreateField("LocalPath").setPath(VlPath(u"/etc/passwd"));
    record.getOrCreateField("orig").setSubrecord(unflagged);
    record.getOrCreateField("emb").setSubrecord(unflagged, kEmbedRecord);
    record.getOrCreateField("flagged").setSubrecord(member());

    // Three unflagged LocalPaths, two unflagged cb_locals, and the flagged LocalPath and
    // HaveLocalCopy of the member.
    const char* const named[] = {"LocalPath", "cb_local"};
    EXPECT_EQ(record.dropFlaggedFields(kFlagLocal, named), 7u);
    EXPECT_EQ(names(record), (std::set<std::string>{"emb", "flagged", "orig"}));
    for (const char* name : {"emb", "flagged", "orig"}) {
        EXPECT_EQ(names(sub(record, name)), std::set<std::string>{"cb_total"}) << name;
    }
}

TEST(RecordDrop, ARemovedFieldGoesFromItsRecordOnlyAndSerialisesAsIfNeverAdded) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"VlDatastoreObject"));
    record.getOrCreateField("p").setPath(VlPath(u"/vl/5/a"));
    VlRecord inner;
    inner.getOrCreateField("paid").setInt64(3);
    record.getOrCreateField("orig").setSubrecord(inner);
    record.serialize();
    const std::string before(reinterpret_cast<const char*>(record.getBuffer()->data()),
                             record.getBuffer()->size());

    VlRecord added(record);
    added.getOrCreateField("paid").setSubrecord(inner, kFlagLocal);
    EXPECT_TRUE(added.removeField("paid"));
    EXPECT_FALSE(added.removeField("paid"));
    EXPECT_FALSE(added.removeField("none"));
    EXPECT_EQ(names(added), (std::set<std::string>{"orig", "p"}));
    EXPECT_EQ(names(sub(added, "orig")), std::set<std::string>{"paid"});
    added.serialize();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(added.getBuffer()->data()),
                          added.getBuffer()->size()),
              before);
}

TEST(RecordDrop, FlagsOfTheFieldsKeptAreCutAtEveryDepth) {
    using vl_record::kFlagCarried;
    using vl_record::kFlagManuallyResolved;
    VlRecord pinned;
    pinned.getOrCreateField("text").setString(u"mine", kFlagManuallyResolved);
    pinned.getOrCreateField("edit").setUInt32(1, kFlagCarried | kFlagManuallyResolved);
    VlRecord record;
    record.getOrCreateField("text").setString(u"top", kFlagManuallyResolved);
    record.getOrCreateField("sub").setSubrecord(pinned, kFlagManuallyResolved);
    record.getOrCreateField("emb").setSubrecord(pinned, kEmbedRecord);
    record.getOrCreateField("carried").setUInt32(2, kFlagCarried);
    record.getOrCreateField("gone").setUInt32(3, kFlagLocal | kFlagManuallyResolved);
    record.getField("emb").setRevision(VlRevision{5, 6, 7, 8});

    const VlRecord::Dropped taken = record.dropFlaggedFields(kFlagLocal, {}, kFlagCarried);
    EXPECT_EQ(taken.dropped, 1u);
    // text and sub here, text and edit in each of sub and emb.
    EXPECT_EQ(taken.cut, 6u);
    EXPECT_EQ(names(record), (std::set<std::string>{"carried", "emb", "sub", "text"}));
    EXPECT_EQ(record.getField("text").getFlags(), 0);
    EXPECT_EQ(record.getField("sub").getFlags(), 0);
    EXPECT_EQ(record.getField("carried").getFlags(), kFlagCarried);
    for (const char* name : {"sub", "emb"}) {
        const VlRecord inner = sub(record, name);
        EXPECT_EQ(inner.getField("text").getFlags(), 0) << name;
        EXPECT_EQ(inner.getField("edit").getFlags(), kFlagCarried) << name;
    }
    VlRevision read;
    record.getField("emb").getRevision(read);
    EXPECT_EQ(read, (VlRevision{5, 6, 7, 8}));
    EXPECT_EQ(record.dropFlaggedFields(kFlagLocal, {}, kFlagCarried).cut, 0u);
}

TEST(RecordDrop, PlainBytesAndUnflaggedRecordsAreLeftAlone) {
    VlRecord record;
    VlValue bytes;
    const uint8_t data[] = {0, 0, 0, 9, 'n', 'o', 't', ' ', 'a'};
    bytes.setBinary(data, sizeof data);
    record.getOrCreateField("blob").setValue(bytes);
    record.getOrCreateField("n").setUInt32(3);
    record.serialize();
    const VlContigBufPtr before = record.getBuffer();
    EXPECT_EQ(record.dropFlaggedFields(kFlagLocal), 0u);
    EXPECT_EQ(names(record), (std::set<std::string>{"blob", "n"}));
    VlValue after;
    ASSERT_TRUE(record.getField("blob").getValue(after));
    const uint8_t* read = nullptr;
    uint64_t length = 0;
    after.getBinary(read, length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read), length),
              std::string(reinterpret_cast<const char*>(data), sizeof data));
}

TEST(RecordDrop, EmbeddedRecordsNestedBeyondTheLimitAreRefused) {
    VlRecord inner = member();
    for (int i = 0; i <= VlRecord::kMaxDropDepth + 1; ++i) {
        VlRecord outer;
        outer.getOrCreateField("e").setSubrecord(inner, kEmbedRecord);
        inner = outer;
    }
    EXPECT_THROW(inner.dropFlaggedFields(kFlagLocal), VlRecordException);
}

}  // namespace
