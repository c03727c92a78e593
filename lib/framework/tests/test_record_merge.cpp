// The record conflict merge: every decision against an independent Python transcription of the
// rules (tests/oracles/record_merge.py), then whole merges for the cases that matter most.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_merge.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"
#include "test_support.h"

namespace {

using vl_test::recordBlock;

// Keeps the lines of the conflicts logger.
class CaptureAppender : public VlLogAppender {
  public:
    explicit CaptureAppender(std::vector<std::string>& lines) : m_lines(lines) {}
    void write(const VlLogger&, int, std::u16string_view line) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(wideToOsUtf8(line));
    }

  private:
    std::mutex m_lock;
    std::vector<std::string>& m_lines;
};

class RecordMergeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_log = VlLogManager::instance().getLogger(u"framework.record.conflicts");
        m_log->setLevel(kLogDebug3);
        m_log->addAppender(std::make_unique<CaptureAppender>(m_lines));
    }
    void TearDown() override {
        m_log->removeAppenders();
        m_log->setLevel(kLogUnset);
    }

    bool logged(const std::string& text) const {
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    VlLogger* m_log = nullptr;
    std::vector<std::string> m_lines;
};

VlRevision revisionOf(const VlRecord& record, const char* name) {
    VlRevision rev;
    record.getField(name).getRevision(rev);
    return rev;
}

int64_t intOf(const VlRecord& record, const char* name) {
    int64_t v = -999;
    record.getField(name).getInt64(v);
    return v;
}

void setField(VlRecord& record, const char* name, int64_t value, VlRevision rev,
              uint8_t flags = 0) {
    VlRecordField field = record.getOrCreateField(name);
    field.setInt64(value, flags);
    field.setRevision(rev);
}

constexpr uint32_t kVolume = 7;

std::string u32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

TEST(RecordMergeDecision, EveryCaseMatchesTheTranscription) {
    const auto table = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/record_merge.py", "table"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    std::istringstream lines(table.out);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        int mode = 0;
        uint32_t volume = 0, fflags = 0, present = 0, tflags = 0;
        VlMergeSide from, to;
        in >> mode >> volume >> fflags >> from.rev.masterVolume >> from.rev.masterNumber >>
            from.rev.currentVolume >> from.rev.currentNumber >> present >> tflags >>
            to.rev.masterVolume >> to.rev.masterNumber >> to.rev.currentVolume >>
            to.rev.currentNumber;
        from.flags = static_cast<uint8_t>(fflags);
        to.flags = static_cast<uint8_t>(tflags);
        const VlMergeDecision d = decideMergeField(mode, volume, from, present ? &to : nullptr);
        const VlRevision& r = d.newRevision;
        const std::string got =
            " | " + std::to_string(d.accepted) + " | " + wideToOsUtf8(d.reason) + " | " +
            std::to_string(r.masterVolume) + " " + std::to_string(r.masterNumber) + " " +
            std::to_string(r.currentVolume) + " " + std::to_string(r.currentNumber);
        EXPECT_EQ(line.substr(line.find(" | ")), got) << line;
        ++cases;
    }
    EXPECT_EQ(cases, 6336);
}

TEST(RecordMergeDecision, ManuallyResolvedRulesAsWritten) {
    struct Case {
        int mode;
        uint8_t fromFlags;
        VlRevision fromRev;
        bool toPresent;
        uint8_t toFlags;
        bool accepted;
        const char16_t* reason;
        // A change of the saver's kept out: a save, a dirty field, a manual resolution.
        bool dropped;
    };
    const VlRevision dirty{1, 1, 0, 1};
    const VlRevision clean{1, 1, 1, 2};
    const Case cases[] = {
        {0, 4, dirty, true, 0, false, u"memory is manually resolved", true},
        {1, 0, dirty, true, 4, false, u"server is manually resolved", true},
        {0, 0, dirty, false, 0, true, u"dirty", false},
        {2, 4, clean, true, 0, true, u"client is manually resolved", false},
        {2, 5, clean, true, 0, false, u"client is local", false},
        {2, 0, dirty, true, 4, false, u"server is manually resolved", true},
        {2, 0, clean, true, 4, true, u"server is manually resolved", false},
        {3, 4, clean, true, 0, false, u"server is manually resolved", false},
        {3, 0, dirty, true, 4, false, u"server is manually resolved", false},
        {3, 0, clean, true, 4, false, u"client is manually resolved", false},
        {3, 0, clean, true, 5, false, u"client is manually resolved", false},
    };
    for (const Case& c : cases) {
        const VlMergeSide from{c.fromFlags, c.fromRev};
        const VlMergeSide to{c.toFlags, VlRevision{1, 1, 1, 1}};
        const VlMergeDecision d =
            decideMergeField(c.mode, kVolume, from, c.toPresent ? &to : nullptr);
        EXPECT_EQ(d.accepted, c.accepted) << c.mode << " " << wideToOsUtf8(c.reason);
        EXPECT_EQ(std::u16string(d.reason), c.reason) << c.mode;
        EXPECT_EQ(d.droppedChange, c.dropped) << c.mode << " " << wideToOsUtf8(c.reason);
    }
}

TEST_F(RecordMergeTest, ChangesKeptOutByAManualResolutionAreCounted) {
    // Stored: "a" pinned, and "x" pinned inside the sub-record "s"; "b" free.
    VlRecord stored;
    setField(stored, "a", 1, {0, 0, kVolume, 1}, vl_record::kFlagManuallyResolved);
    setField(stored, "b", 2, {0, 0, kVolume, 1});
    VlRecord sub;
    setField(sub, "x", 3, {0, 0, kVolume, 1}, vl_record::kFlagManuallyResolved);
    stored.getOrCreateField("s").setSubrecord(sub);
    stored.getField("s").setRevision({0, 0, kVolume, 1});
    VlRecord view(VlRecord::kUnbound);
    ASSERT_TRUE(stored.getField("s").openSubrecord(view));
    view.getField("x").setRevision({0, 0, kVolume, 1});

    VlRecord changed;
    setField(changed, "a", 10, {0, 0, 0, 1});
    setField(changed, "b", 20, {0, 0, 0, 1});
    VlRecord changedSub;
    setField(changedSub, "x", 30, {0, 0, 0, 1});
    changed.getOrCreateField("s").setSubrecord(changedSub);
    changed.getField("s").setRevision({0, 0, kVolume, 1});
    for (const int mode : {VlConflictContext::kServerLocalSave, VlConflictContext::kSyncUpload}) {
        VlRecord to(stored);
        EXPECT_EQ(VlRecord::resolveConflicts({mode, kVolume}, changed, to), 2u) << mode;
        EXPECT_EQ(intOf(to, "a"), 1);
        EXPECT_EQ(intOf(to, "b"), 20);
    }
    // A download tells no saver; an unchanged pinned field is no change kept out.
    VlRecord to(stored);
    EXPECT_EQ(VlRecord::resolveConflicts({VlConflictContext::kSyncDownload, 4}, changed, to), 0u);
    VlRecord again(stored);
    EXPECT_EQ(
        VlRecord::resolveConflicts({VlConflictContext::kServerLocalSave, kVolume}, stored, again),
        0u);
}

TEST_F(RecordMergeTest, LocalSaveWritesOnlyTheChangedFieldAndStampsNewOnes) {
    VlRecord stored;
    setField(stored, "a", 1, {0, 0, kVolume, 1});
    setField(stored, "b", 2, {0, 0, kVolume, 1});
    VlRecord memory(stored);                   // read from the store ...
    memory.getField("b").setInt64(20);         // ... one field changed ...
    memory.getOrCreateField("c").setInt64(3);  // ... and one new
    setField(stored, "a", 100, {0, 0, 9, 4});  // meanwhile the stored record changed

    VlRecord::resolveConflicts({VlConflictContext::kLocalSave, kVolume}, memory, stored);
    EXPECT_EQ(intOf(stored, "a"), 100);  // "not dirty": left as stored
    EXPECT_EQ(intOf(stored, "b"), 20);
    EXPECT_EQ(revisionOf(stored, "b"), (VlRevision{0, 0, kVolume, 2}));
    EXPECT_EQ(revisionOf(stored, "c"), (VlRevision{0, 0, kVolume, 1}));
    EXPECT_TRUE(logged("a: rejected because not dirty"));
    EXPECT_TRUE(logged("c: accepted because dirty"));
    EXPECT_TRUE(logged("    new info is 0.0.7.1"));
    EXPECT_TRUE(logged("field does not exist, creating"));
    EXPECT_TRUE(logged("*** end conflict resolution ***"));

    // Saving a change to the new field again takes the next number.
    VlRecord again(stored);
    again.getField("c").setInt64(4);
    VlRecord::resolveConflicts({VlConflictContext::kLocalSave, kVolume}, again, stored);
    EXPECT_EQ(revisionOf(stored, "c"), (VlRevision{0, 0, kVolume, 2}));
}

TEST_F(RecordMergeTest, FieldsOnlyInToAreSkippedAndTheTypeIsTaken) {
    VlRecord from;
    from.setObjectType(VlObjectType(u"VlThing"));
    from.getOrCreateField("b").setInt64(2);
    VlRecord to;
    setField(to, "a", 1, {1, 1, 1, 1});
    setField(to, "z", 26, {1, 1, 1, 1});
    VlRecord::resolveConflicts({VlConflictContext::kLocalSave, 3}, from, to);
    EXPECT_EQ(to.getObjectType().getText(), u"VlThing");
    EXPECT_EQ(intOf(to, "a"), 1);
    EXPECT_EQ(intOf(to, "b"), 2);
    EXPECT_EQ(intOf(to, "z"), 26);
    EXPECT_TRUE(logged("a: skipped because not in FROM"));
    EXPECT_TRUE(logged("z: skipped because not in FROM"));
    to.serialize();  // the TOC stayed sorted
}

TEST_F(RecordMergeTest, SyncUploadAndDownloadFollowRevisions) {
    // Upload: the client's master is the server's current: accepted, the server keeps its master.
    VlRecord client;
    setField(client, "f", 5, {2, 3, 4, 9});
    VlRecord server;
    setField(server, "f", 1, {1, 1, 2, 3});
    VlRecord::resolveConflicts({VlConflictContext::kSyncUpload, 1}, client, server);
    EXPECT_EQ(intOf(server, "f"), 5);
    EXPECT_EQ(revisionOf(server, "f"), (VlRevision{1, 1, 4, 9}));

    // Download of what the client already agreed: "sync re-download", rejected.
    VlRecord fromServer;
    setField(fromServer, "f", 8, {1, 1, 4, 9});
    VlRecord mine;
    setField(mine, "f", 5, {4, 9, 4, 10});
    VlRecord::resolveConflicts({VlConflictContext::kSyncDownload, 4}, fromServer, mine);
    EXPECT_EQ(intOf(mine, "f"), 5);
    EXPECT_TRUE(logged("f: rejected because sync re-download"));
}

TEST_F(RecordMergeTest, SubrecordsMergeFieldByFieldUnlessLocalInSync) {
    auto withSub = [](int64_t inner, VlRevision rev, uint8_t flags) {
        VlRecord record;
        VlRecord sub;
        setField(sub, "x", inner, rev);
        VlRecordField field = record.getOrCreateField("s");
        field.setSubrecord(sub, flags);
        field.setRevision(rev);
        VlRecord view(VlRecord::kUnbound);
        field.openSubrecord(view);
        view.getField("x").setRevision(rev);
        return record;
    };
    // Download into a client sub-record flagged local: rejected and not recursed into.
    VlRecord server = withSub(9, {5, 5, 5, 6}, 0);
    VlRecord client = withSub(1, {5, 5, 5, 5}, 1);
    VlRecord::resolveConflicts({VlConflictContext::kSyncDownload, 2}, server, client);
    VlRecord sub(VlRecord::kUnbound);
    client.getField("s").openSubrecord(sub);
    EXPECT_EQ(intOf(sub, "x"), 1);
    EXPECT_TRUE(logged("s: rejected because client is local"));
    EXPECT_TRUE(logged("not recursing into because TO or FROM field is local"));

    // Without the flag the inner field is merged on its own revision.
    VlRecord plain = withSub(1, {5, 5, 5, 5}, 0);
    VlRecord::resolveConflicts({VlConflictContext::kSyncDownload, 2}, server, plain);
    plain.getField("s").openSubrecord(sub);
    EXPECT_EQ(intOf(sub, "x"), 9);
    EXPECT_EQ(revisionOf(sub, "x"), (VlRevision{5, 6, 5, 6}));
    EXPECT_TRUE(logged("    x: accepted because sync download of latest client version"));

    // A sub-record new to TO is created and filled through the recursion.
    VlRecord memory;
    VlRecord fresh;
    fresh.getOrCreateField("y").setInt64(3);
    memory.getOrCreateField("t").setSubrecord(fresh, 0);
    VlRecord store;
    VlRecord::resolveConflicts({VlConflictContext::kLocalSave, 2}, memory, store);
    store.getField("t").openSubrecord(sub);
    EXPECT_EQ(intOf(sub, "y"), 3);
    EXPECT_EQ(revisionOf(sub, "y"), (VlRevision{0, 0, 2, 1}));
    store.serialize();
}

// A peer's record may hold, in a field's value slot, a block that carries sub-block offsets of
// its own (a TOC-like block, or a string block with a slot). Offsets mean something only in the
// buffer they were written in: merged into a stored record they could point back into that
// record (a cycle that compaction would follow for ever). No sound writer makes such blocks, so
// the reader turns the peer's record away before it can reach a merge.
TEST_F(RecordMergeTest, PeerValueBlocksCarryingOffsetsNeverReachTheStoredRecord) {
    VlRecord stored;
    stored.getOrCreateField("a").setInt64(1);
    stored.serialize();
    constexpr uint32_t kStoredToc = 31;  // right after the header and the root block
    ASSERT_EQ(stored.getBuffer()->getU32(23), kStoredToc);

    struct Case {
        const char* what;
        uint8_t type;
        std::string data;
        const char* rejection;
    };
    const Case cases[] = {
        {"TOC-like block", 2, u32(1), "invalid record: toc block outside a record"},
        {"string with a slot", 22, std::string("x\0", 2),
         "invalid record: value block has subblocks"},
    };
    for (const Case& c : cases) {
        // Offset 31 of the peer's record holds a field block that only the value's slot reaches.
        std::string bytes(20, '\0');
        bytes += std::string(11, '\0');  // unreachable bytes up to offset 31
        bytes += recordBlock(3, {47, 52, 0}, std::string(1, '\0'));  // 31: the orphan field
        bytes += recordBlock(22, {}, std::string("o\0", 2));         // 47: its name
        bytes += recordBlock(17, {}, "");                            // 52: its null value
        const auto value = static_cast<uint32_t>(bytes.size());
        bytes += recordBlock(c.type, {kStoredToc}, c.data);
        const auto name = static_cast<uint32_t>(bytes.size());
        bytes += recordBlock(22, {}, std::string("a\0", 2));
        const auto field = static_cast<uint32_t>(bytes.size());
        bytes += recordBlock(3, {name, value, 0}, std::string(1, '\0'));
        const auto toc = static_cast<uint32_t>(bytes.size());
        bytes += recordBlock(2, {field}, u32(1));
        const auto root = static_cast<uint32_t>(bytes.size());
        bytes += recordBlock(1, {toc, 0}, "");
        bytes.replace(0, 4, u32(static_cast<uint32_t>(bytes.size())));
        bytes.replace(4, 10, std::string("VELMORANT\0", 10));
        bytes[14] = 5;
        bytes.replace(16, 4, u32(root));
        auto buffer = std::make_shared<VlContigBuf>();
        buffer->assign(bytes.data(), bytes.size());
        VlRecord peer(VlRecord::kUnbound);
        try {
            VlRecord::parse(peer, buffer);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const VlRecordException& e) {
            EXPECT_EQ(wideToOsUtf8(e.getMessage()), c.rejection) << c.what;
        }
        EXPECT_FALSE(peer.isBound()) << c.what;
    }
}

// Bytes of a hexadecimal text.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

VlRecord parsed(const std::string& bytes) {
    auto buffer = std::make_shared<VlContigBuf>();
    buffer->assign(bytes.data(), bytes.size());
    VlRecord record(VlRecord::kUnbound);
    VlRecord::parse(record, buffer);
    return record;
}

// A record of one field "t" whose value block is `valueBlock` (hex), as a peer may send it.
VlRecord peerRecordWithValue(const std::string& valueBlock) {
    std::string bytes = fromHex(
        "0000000056454c4d4f52414e5400050000000014"  // header, root at 20
        "0a01020000001f00000000"                    // 20: record
        "0a02010000002a00000001"                    // 31: TOC of one field
        "0f03030000003a0000003f0000000000"          // 42: field, value at 63
        "0416007400" +                              // 58: its name "t"
        valueBlock);
    bytes.replace(0, 4, u32(static_cast<uint32_t>(bytes.size())));
    return parsed(bytes);
}

// Value blocks whose data does not fit their kind pass the reader (they are reported when read).
// The conflicts log shows FROM and TO in full and each value at level 9: that must
// never make a merge fail, or change what it does.
TEST_F(RecordMergeTest, TheConflictsLogLevelNeverChangesAMerge) {
    const char* const values[] = {
        "051500010203",  // a time of 3 bytes
        "021400",        // a bool without its byte
        "0416006162",    // a string without its NUL
    };
    const VlRecord empty = parsed(
        fromHex("0000002656454c4d4f52414e54000500000000140a01020000001f0000000006020000000000"));
    for (const char* value : values) {
        const VlRecord from = peerRecordWithValue(value);
        std::string merged[2];
        const int levels[] = {0, 11};
        for (int i = 0; i < 2; ++i) {
            m_lines.clear();
            m_log->setLevel(levels[i]);
            VlRecord to(empty);
            ASSERT_NO_THROW(
                VlRecord::resolveConflicts({VlConflictContext::kLocalSave, kVolume}, from, to))
                << value << " at level " << levels[i];
            to.serialize();
            merged[i] = std::string(reinterpret_cast<const char*>(to.getBuffer()->data()),
                                    to.getBuffer()->size());
        }
        EXPECT_EQ(
            vl_test::hex(reinterpret_cast<const uint8_t*>(merged[0].data()), merged[0].size()),
            vl_test::hex(reinterpret_cast<const uint8_t*>(merged[1].data()), merged[1].size()))
            << value;
        // The field was taken with its bytes as they came, and the log showed them as binary.
        const VlRecord result = parsed(merged[1]);
        VlValue got;
        ASSERT_TRUE(result.getField("t").getValue(got)) << value;
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        got.getBinary(data, length);
        EXPECT_EQ(vl_test::hex(data, length), std::string(value).substr(6)) << value;
        EXPECT_EQ(revisionOf(result, "t"), (VlRevision{0, 0, kVolume, 1})) << value;
        EXPECT_TRUE(logged("t: accepted because dirty")) << value;
        EXPECT_TRUE(logged("  FROM: [record otype=''  t='[value binary 'p=")) << value;
        EXPECT_TRUE(logged("    new value is [value binary 'p=")) << value;
    }
}

TEST_F(RecordMergeTest, UnknownModeAcceptsNothing) {
    VlRecord from;
    from.getOrCreateField("a").setInt64(1);
    VlRecord to;
    VlRecord::resolveConflicts({4, 1}, from, to);
    EXPECT_EQ(to.fieldCount(), 0u);
    EXPECT_TRUE(logged("a: rejected because unknown"));
}

}  // namespace
