// File groups and file infos: their stored forms as the record oracle reads them, member
// lookup and iteration, member file paths, replicas, and the tests over member flags.
#include "datastore/file/vl_file_group.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/datastore_test_support.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_handler.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/tests/test_process_util.h"

using vl_ds_test::oracleTree;
using vl_session_test::LogCapture;

namespace {

// Sets just the total size and the extension. Presence flags, paths, copy relations and the cache
// name keep the values of a newly built member, so a test that depends on one of those sets it
// itself.
VlFileInfo member(uint32_t total, const std::u16string& extension = u".jpg") {
    VlFileInfo info;
    info.setCbTotal(total);
    info.setExtension(extension);
    return info;
}

// Hands the group a heap copy because takeRecord takes ownership, so the caller's record can be
// read again or loaded a second time. An exception thrown while loading passes through to the
// caller, which the malformed-map test relies on.
std::unique_ptr<VlFileGroup> loaded(const VlRecord& record) {
    auto group = std::make_unique<VlFileGroup>();
    group->takeRecord(std::make_unique<VlRecord>(record));
    return group;
}

// A member record that is a plain record holding `fields` of a VlFileInfo's stored form.
VlRecord groupWithGlobalEntry(const std::function<void(VlRecord&)>& fill) {
    // The group has no members, so its record has no map field yet. The global_map built here is
    // therefore exactly what the callback puts in, including entries that addGlobalFile could not
    // produce.
    VlFileGroup group;
    group.setPath(VlPath(u"/vl/7/g"));
    VlRecord record(group.getRecord());
    VlRecord map;
    fill(map);
    record.getOrCreateField("global_map").setSubrecord(map);
    return record;
}

// Extensions come with peers' records: the shared table holds each only while a member does,
// also when members are copied, reassigned and dropped on several threads at once.
TEST(FileGroup, AnExtensionLeavesTheSharedTableWithItsLastMember) {
    const VlFileInfo blank;  // the empty extension every member starts with stays for good
    // Counts are compared with this starting value, not with fixed numbers, because the table is
    // shared by the whole process and may already hold extensions.
    const size_t before = VlFileInfo::countExtensionsInUse();
    {
        // Three members come to share one extension by construction, by copy and by assignment.
        // The table must count it once, hence one more than before.
        VlFileInfo a = member(1, u".first-of-its-kind");
        VlFileInfo b(a);
        VlFileInfo c;
        c = b;
        EXPECT_EQ(VlFileInfo::countExtensionsInUse(), before + 1);
        // Both a and b move to the second extension, but c still holds the first, so two entries
        // are in use. Assigning a to c below drops the last holder of the first, and the count
        // falls back to one.
        a.setExtension(u".second-of-its-kind");
        b.setExtension(u".second-of-its-kind");
        EXPECT_EQ(VlFileInfo::countExtensionsInUse(), before + 2);
        c = a;
        EXPECT_EQ(VlFileInfo::countExtensionsInUse(), before + 1);
        EXPECT_EQ(c.getExtension(), u".second-of-its-kind");
        // The inner group dies when the lambda returns and only its record is passed on. The
        // extension is then held by the member that loading creates, so the count shows that the
        // load path registers it too. With the second extension still held by a, b and c, that
        // makes two.
        std::unique_ptr<VlFileGroup> back = loaded([&] {
            VlFileGroup group;
            group.setPath(VlPath(u"/vl/7/g"));
            group.addGlobalFile(u"orig", member(2, u".from-a-peer"));
            return VlRecord(group.getRecord());
        }());
        EXPECT_EQ(back->getFileInfo(u"orig")->getExtension(), u".from-a-peer");
        EXPECT_EQ(VlFileInfo::countExtensionsInUse(), before + 2);
    }
    // The block has ended, so its members and the loaded group are destroyed and each entry they
    // added must be gone.
    EXPECT_EQ(VlFileInfo::countExtensionsInUse(), before);

    std::vector<std::thread> threads;
    // The four threads cycle through the same five extensions, .xa to .xe, each starting one
    // letter further on: at i = 0, thread 0 uses .xa and thread 1 uses .xb. Entries are thus taken
    // and dropped by several threads at the same time.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<VlFileInfo> kept;
            for (int i = 0; i < 20000; ++i) {
                const std::u16string extension =
                    u".x" + std::u16string(1, static_cast<char16_t>(u'a' + (i + t) % 5));
                VlFileInfo info = member(1, extension);
                kept.push_back(info);
                // The ninth member triggers the trimming back to eight. Front and back are eight
                // steps apart, and 8 % 5 is 3, so the assignment replaces one extension by a
                // different one instead of by itself. The erase then shifts the remaining members
                // down, which assigns each of them as well.
                if (kept.size() > 8) {
                    kept.front() = kept.back();
                    kept.erase(kept.begin());
                }
            }
        });
    }
    // The count is only meaningful once the threads have ended, since each thread's vector holds
    // extensions until its function returns. A thread destroyed without being joined would also
    // end the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(VlFileInfo::countExtensionsInUse(), before);
}

// Checks the stored form field by field through the oracle's tree, whose keys are field names
// joined by slashes, then loads the same record back. This pins down which fields are written,
// which are left out and which are flagged as local.
TEST(FileGroup, StoredFormsFollowTheirKeys) {
    VlFileGroup group;
    group.setPath(VlPath(u"/vl/7/g"));
    // No members: no map field at all.
    {
        // The import path and the extension of the group are written even when nothing has set
        // them, while the maps and the replica mark appear only when there is something to store.
        const vl_ds_test::OracleTree tree = oracleTree(group.getRecord());
        EXPECT_FALSE(tree.has("local_map"));
        EXPECT_FALSE(tree.has("global_map"));
        EXPECT_TRUE(tree.has("import_path"));
        EXPECT_TRUE(tree.has("extension"));
        EXPECT_FALSE(tree.has("local_replica"));
    }
    VlFileInfo plain = member(10);
    VlFileInfo cached = member(20);
    cached.setCacheName(u"Photos");
    group.addGlobalFile(u"a", plain);
    group.addGlobalFile(u"b", cached);
    group.addLocalFile(u"edited", member(30));
    {
        const vl_ds_test::OracleTree tree = oracleTree(group.getRecord());
        // The flag sits on the map field itself: 1 on the map of local members, 0 on the shared
        // one. Inside the shared map a single field can still be local, as CacheName is below.
        EXPECT_EQ(tree.at("local_map").flags, 1);
        EXPECT_EQ(tree.at("global_map").flags, 0);
        EXPECT_EQ(tree.types.at("global_map/a"), "VlFileInfo");
        // "Cache None" is the default and takes no field; a named cache is a local field.
        EXPECT_FALSE(tree.has("global_map/a/CacheName"));
        EXPECT_EQ(tree.at("global_map/b/CacheName").flags, 1);
        EXPECT_EQ(tree.at("global_map/b/CacheName").payload, "Photos");
        EXPECT_EQ(tree.at("global_map/b/cb_total").payload, "20");
        EXPECT_EQ(tree.at("global_map/b/cb_total").flags, 0);
        // Nothing has given this member a local size, a local path, a source or copy destinations,
        // and such unset values take no field.
        EXPECT_FALSE(tree.has("global_map/b/cb_local"));
        EXPECT_FALSE(tree.has("global_map/b/LocalPath"));
        EXPECT_FALSE(tree.has("global_map/b/SourceFilePath"));
        EXPECT_FALSE(tree.has("global_map/b/CopyDestinations"));
        EXPECT_EQ(tree.at("local_map/edited/cb_total").payload, "30");
    }
    // A removed member stays as a null field and loads as no member.
    group.removeFile(u"a");
    const VlRecord record(group.getRecord());
    const vl_ds_test::OracleTree tree = oracleTree(record);
    // Kind 0 is the null field. It has to remain in the record, yet the loaded group must neither
    // find the key nor count it: of the two global members only b is left.
    EXPECT_EQ(tree.at("global_map/a").kind, 0);
    const std::unique_ptr<VlFileGroup> back = loaded(record);
    EXPECT_EQ(back->getFileInfo(u"a"), nullptr);
    EXPECT_EQ(back->getGlobalMap().size(), 1u);
    EXPECT_EQ(back->getFileInfo(u"b")->getCacheName(), u"Photos");
    EXPECT_EQ(back->getFileInfo(u"edited")->getCbTotal(), 30u);
}

// The import path and the members' local paths are kept in a compact form: whatever their
// characters (an accent, a pair outside the BMP, a lone surrogate), the accessors give back the
// very text and a reloaded group writes the very bytes.
TEST(FileGroup, KeptPathsComeBackUnitForUnit) {
    // The lone surrogate is appended as a number because C++ does not accept a surrogate code
    // point as a universal character name in a literal. The last text is empty, to cover a path
    // that was never given.
    const std::vector<std::u16string> texts = {
        u"/home/u/Pictures/IMG_0001.jpg", u"/home/u/caf\u00e9/\u00e9t\u00e9.jpg",
        u"/home/u/\U0001F600/p.jpg", std::u16string(u"/home/u/a") + char16_t(0xD800) + u"b.jpg",
        u""};
    for (const std::u16string& text : texts) {
        const VlPath path(text);
        VlFileGroup group;
        group.setPath(VlPath(u"/vl/7/g"));
        group.setImportPath(path);
        VlFileInfo original = member(10);
        original.setLocalPath(path);
        group.addGlobalFile(u"orig", original);
        const VlRecord record(group.getRecord());
        // The accessors are checked on the group that was set and on the one that was loaded, so a
        // loss in the kept form can be told from a loss in the stored form.
        const std::unique_ptr<VlFileGroup> back = loaded(record);
        EXPECT_EQ(group.getImportPath().getText(), path.getText());
        EXPECT_EQ(back->getImportPath().getText(), path.getText());
        EXPECT_EQ(back->getFileInfo(u"orig")->getLocalPath().getText(), path.getText());
        const vl_ds_test::OracleTree before = oracleTree(record);
        const vl_ds_test::OracleTree after = oracleTree(back->getRecord());
        EXPECT_EQ(after.at("import_path").payload, before.at("import_path").payload);
        // An empty local path takes no field at all, whereas import_path is written even when
        // empty. That is why the import path is compared for each text and the local path only
        // when there is one.
        EXPECT_EQ(after.has("global_map/orig/LocalPath"), !text.empty());
        if (!text.empty()) {
            EXPECT_EQ(after.at("global_map/orig/LocalPath").payload,
                      before.at("global_map/orig/LocalPath").payload);
        }
    }
}

// Covers two kinds of damage with different outcomes: an entry of the wrong type costs the whole
// map but not the load, while a member record lacking a required field makes the load throw.
TEST(FileGroup, MalformedMapsLoadEmptyOrThrow) {
    // An entry that is no record empties the whole map.
    const std::unique_ptr<VlFileGroup> strings = loaded(groupWithGlobalEntry([](VlRecord& map) {
        // The well-formed member a is there to show that it is dropped together with the bad entry
        // b, not kept as a partial map.
        VlFileInfo good = member(5);
        map.getOrCreateField("a").setObject(good);
        map.getOrCreateField("b").setString(u"not a record");
    }));
    EXPECT_TRUE(strings->getGlobalMap().empty());
    // A member record without a required key fails the load.
    try {
        loaded(groupWithGlobalEntry([](VlRecord& map) {
            VlFileInfo good = member(5);
            map.getOrCreateField("a").setObject(good);
            VlRecord sub(VlRecord::kUnbound);
            map.getField("a").openSubrecord(sub);
            // This record has the type name and several of a member's fields but no cb_total, so
            // it is recognised as a member and fails while its fields are being read.
            VlRecord copy;
            copy.setObjectType(VlObjectType(u"VlFileInfo"));
            for (const char* key : {"PresentOnServer", "FileDataSynced", "FileDataTemporary"}) {
                copy.getOrCreateField(key).setBool(false);
            }
            copy.getOrCreateField("FileDataSyncTime").setTime(VlTimestamp{});
            copy.getOrCreateField("Extension").setString(u".jpg");
            map.getOrCreateField("b").setSubrecord(copy);
        }));
        ADD_FAILURE() << "no exception";
    } catch (const VlRecordException& e) {
        // The message names cb_total, which shows that the load failed on the field left out here
        // and not on some other one.
        EXPECT_EQ(e.getMessage(), u"exchange of cb_total failed with status 2");
    }
}

TEST(FileGroup, LookupOrderAndIteration) {
    VlFileGroup group;
    group.setPath(VlPath(u"/vl/7/g"));
    // Keys are added out of order on purpose: c goes in before b, so the order seen further down
    // comes from the maps and not from the calls.
    group.addLocalFile(u"a", member(1));
    group.addGlobalFile(u"c", member(3));
    group.addGlobalFile(u"b", member(2));
    {
        LogCapture log(u"datastore.file.group", kLogError);
        // A key may belong to one member of the group, whichever map holds it. The call is refused
        // with a log line and no exception, and the iteration below still finds a as a local
        // member only.
        group.addGlobalFile(u"a", member(9));  // already local
        group.removeFile(u"zz");
        EXPECT_TRUE(
            log.has(u"error", u"addGlobalFile - FileInfo already exists in group with key a"));
        EXPECT_TRUE(log.has(u"error", u"removeFile: FileInfo not found for key zz"));
    }
    VlFileGroup::MemberIterator it = group.beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    std::vector<std::u16string> seen;
    // The walk goes through the shared members first and then the local ones, each in key order,
    // which gives b+, c+, a-. When nothing is left, nextMember returns false and sets info to
    // null, so the pointer must not be used after the loop.
    while (group.nextMember(it, key, info, inGlobal)) {
        seen.push_back(key + (inGlobal ? u"+" : u"-"));
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"b+", u"c+", u"a-"}));
    EXPECT_EQ(info, nullptr);

    // A key in both maps: the group looks locally first, a record read globally first.
    VlFileGroup localOnly;
    localOnly.addLocalFile(u"k", member(100));
    VlRecord record(localOnly.getRecord());
    VlFileGroup globalOnly;
    globalOnly.addGlobalFile(u"k", member(200));
    VlRecord globalMap;
    ASSERT_EQ(getSubrecordField(globalOnly.getRecord(), "global_map", globalMap), 0);
    record.getOrCreateField("global_map").setSubrecord(globalMap);
    // The sizes tell which map answered: 100 is the local member and 200 the global one. Callers
    // that switch between a loaded group and its bare record can therefore get different members
    // for the same key.
    EXPECT_EQ(loaded(record)->getFileInfo(u"k")->getCbTotal(), 100u);
    VlFileInfo fromRecord;
    ASSERT_TRUE(VlFileGroup::getFileInfoFromRecord(record, "k", fromRecord));
    EXPECT_EQ(fromRecord.getCbTotal(), 200u);
    EXPECT_FALSE(VlFileGroup::getFileInfoFromRecord(record, "missing", fromRecord));
}

TEST(FileInfo, LinksToAnExistingFile) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("IMG_0001.JPG");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // 1234 bytes are on disk before initFromFile measures the file.
    std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
    VlFileInfo info;
    // Set before the file is linked, to show further down that linking leaves the cache name
    // alone.
    info.setCacheName(u"Photos");
    info.initFromFile(VlPath(osUtf8ToWide(file)), true);
    // The extension is taken with its dot and in the case the file name has, not lowered to .jpg.
    EXPECT_EQ(info.getExtension(), u".JPG");
    EXPECT_EQ(info.getCbLocal(), 1234u);
    EXPECT_EQ(info.getCbTotal(), 1234u);
    EXPECT_EQ(info.getLocalPath().getText(), osUtf8ToWide(file));
    EXPECT_TRUE(info.hasLocalCopy());
    EXPECT_TRUE(info.isFileDataSynced());
    EXPECT_EQ(info.getCacheName(), u"Photos");
    // The local fields of a linked member never leave this computer.
    VlRecord record;
    info.save(record);
    const vl_ds_test::OracleTree tree = oracleTree(record);
    for (const char* local : {"cb_local", "LocalPath", "HaveLocalCopy", "CacheName"}) {
        EXPECT_EQ(tree.at(local).flags, 1) << local;
    }
    EXPECT_EQ(tree.at("cb_total").flags, 0);
    // The path is stored as the same bytes the operating system call used, not as wide text.
    EXPECT_EQ(tree.at("LocalPath").payload, file);

    LogCapture log(u"datastore.file.info", kLogError);
    try {
        // The failed call must leave the member as it was. The data-synced flag set by the earlier
        // link is used below to show this.
        info.initFromFile(VlPath(osUtf8ToWide(dir.file("missing.jpg"))), false);
        ADD_FAILURE() << "no exception";
    } catch (const VlIoException& e) {
        EXPECT_EQ(e.getMessage(), u"VlFileInfo::initFromFile failed");
    }
    EXPECT_TRUE(log.has(u"error", u"initFromFile: file does not exist at path "));
    EXPECT_TRUE(info.isFileDataSynced());  // unchanged

    VlPath keyPath;
    // A key path is the group's path, a slash and the key. Splitting cuts at the last slash, so
    // /vl/12/abc/orig gives back /vl/12/abc and orig, and the slashes inside the group path do no
    // harm.
    makeFileKeyPath(keyPath, VlPath(u"/vl/12/abc"), u"orig");
    EXPECT_EQ(keyPath.getText(), u"/vl/12/abc/orig");
    VlPath group;
    std::u16string key;
    splitFileKeyPath(keyPath, group, key);
    EXPECT_EQ(group.getText(), u"/vl/12/abc");
    EXPECT_EQ(key, u"orig");
}

// The copy relations and the cache name are held apart from the member; a copy, an assignment
// and a reload must still behave as if every member held its own.
TEST(FileInfo, CopiesAndReloadsKeepEachMembersOwnRelations) {
    VlFileInfo source = member(10);
    source.setCacheName(u"Photos");
    source.setSourceFilePath(VlPath(u"/vl/7/src"));
    source.getCopyDestinations()[u"/vl/7/dst"] = false;

    // Each of the relations, the cache name and the extension is changed in the copy. If the two
    // members shared what is held apart, the checks on the source would see dst as true, no source
    // path, or the other names.
    VlFileInfo copy(source);
    copy.getCopyDestinations()[u"/vl/7/dst"] = true;
    copy.setSourceFilePath(std::nullopt);
    copy.setCacheName(u"Downsized");
    copy.setExtension(u".png");
    EXPECT_EQ(source.getSourceFilePath().value().getText(), u"/vl/7/src");
    EXPECT_FALSE(source.getCopyDestinations().at(u"/vl/7/dst"));
    EXPECT_EQ(source.getCacheName(), u"Photos");
    EXPECT_EQ(copy.getCacheName(), u"Downsized");
    EXPECT_EQ(source.getExtension(), u".jpg");
    EXPECT_EQ(copy.getExtension(), u".png");

    // A member without relations and with an empty extension. Assigning it must clear what the
    // target had, since an assignment that only carried over existing values would leave the old
    // ones behind.
    VlFileInfo plain = member(20);
    plain.setExtension(u"");
    copy = plain;
    EXPECT_FALSE(copy.getSourceFilePath().has_value());
    // as_const selects the reading accessor. The other one hands out a map that can be written to,
    // as the insertions above do.
    EXPECT_TRUE(std::as_const(copy).getCopyDestinations().empty());
    EXPECT_EQ(copy.getCacheName(), VlFileInfo::kCacheNone);
    EXPECT_EQ(copy.getExtension(), u"");
    copy = source;
    EXPECT_EQ(copy.getSourceFilePath().value().getText(), u"/vl/7/src");

    // A member reloaded from a record without relations or cache name keeps none of its own.
    VlRecord bare;
    plain.save(bare);
    // The target still has a source, a destination and a cache name at this point. Loading must
    // reset what the record does not mention, not merge the record into the old state.
    source.load(bare);
    EXPECT_FALSE(source.getSourceFilePath().has_value());
    EXPECT_TRUE(std::as_const(source).getCopyDestinations().empty());
    EXPECT_EQ(source.getCacheName(), VlFileInfo::kCacheNone);
    EXPECT_EQ(source.getCbTotal(), 20u);
    EXPECT_EQ(source.getExtension(), u"");
    // And one reloaded from a record with them takes them back.
    VlRecord full;
    // Saved from copy, because source was emptied by the load above. The assignment before it gave
    // copy the src path, the dst entry, Photos and .jpg, which are the values expected back.
    copy.save(full);
    VlFileInfo back;
    back.load(full);
    EXPECT_EQ(back.getSourceFilePath().value().getText(), u"/vl/7/src");
    EXPECT_EQ(back.getCopyDestinations(), copy.getCopyDestinations());
    EXPECT_EQ(back.getCacheName(), u"Photos");
    EXPECT_EQ(back.getExtension(), u".jpg");
}

// Answers getUserById for one user whose file server directory is /srv/B.
class OneUserHandler : public VlAuthHandler {
  public:
    int authenticate(const VlAuthCredentials&, VlAuthToken&) override { return 3; }
    bool getUserByName(const std::u16string&, std::unique_ptr<VlUser>&) override { return false; }
    bool getUserById(int32_t id, std::unique_ptr<VlUser>& user) override {
        // Any other id is reported as not found and the caller's pointer is left as it was. The
        // path test uses id 10 to reach this branch.
        if (id != 9) {
            return false;
        }
        user = std::make_unique<VlUser>();
        user->setUserId(9);
        user->setFileServerPath(VlPath(u"/srv/B"));
        return true;
    }
    bool getUserByDisplayName(const std::u16string&, std::unique_ptr<VlUser>&) override {
        return false;
    }
    bool createUser(VlUser&) override { return false; }
    void updateUser(VlUser&) override {}
    void deleteUser(VlUser&, bool) override {}
};

// Gives each path test two base directories and one known user. The allocator and the auth manager
// are process-wide instances, so what is registered here would be seen by later tests unless the
// destructor undid it.
class FilePathTest : public ::testing::Test {
  protected:
    FilePathTest() {
        // Without a requester, files are placed under /d. The second directory is registered as
        // well because it is the one the known user is given.
        allocator.addFileServerPath(VlPath(u"/d"));
        allocator.addFileServerPath(VlPath(u"/srv/B"));
        // The manager gets the address of a fixture member, so the fixture must outlive its use.
        VlAuthManager::instance().registerHandler(std::u16string(kServiceDomain), &handler);
        group.setPath(VlPath(u"/vl/7/x"));
    }
    // A destructor body runs before the members are destroyed, so the manager is reset while the
    // handler it was given still exists.
    ~FilePathTest() override {
        allocator.resetForTesting();
        VlAuthManager::instance().resetForTesting();
    }

    VlDatastoreAllocator& allocator = VlDatastoreAllocator::instance();
    OneUserHandler handler;
    VlFileGroup group;
};

TEST_F(FilePathTest, MemberFilesLieUnderTheBaseDirectory) {
    group.addGlobalFile(u"jpg1600x1200", member(1, u".jpg"));
    group.addGlobalFile(u"orig", member(1, u""));
    VlPath path;
    // The name is base directory, group path, a dot, the key and then the extension with its own
    // dot: /d + /vl/7/x + .jpg1600x1200 + .jpg. An empty extension adds nothing, so orig ends in
    // the key.
    ASSERT_TRUE(group.constructFilePath(path, u"jpg1600x1200", nullptr));
    EXPECT_EQ(path.getText(), u"/d/vl/7/x.jpg1600x1200.jpg");
    ASSERT_TRUE(group.constructFilePath(path, u"orig", nullptr));
    EXPECT_EQ(path.getText(), u"/d/vl/7/x.orig");

    // A requester without the superuser role stores under its own directory.
    VlDatastoreSession session(nullptr);
    // The session's user id is looked up through the registered handler, and the directory found
    // there replaces /d.
    session.open(vl_volume_test::userToken(9));
    ASSERT_TRUE(group.constructFilePath(path, u"orig", &session));
    EXPECT_EQ(path.getText(), u"/srv/B/vl/7/x.orig");
    session.open(vl_volume_test::userToken(10));
    LogCapture log(u"datastore.file.group", kLogError);
    // An unknown user makes the call fail. It does not fall back to /d, which would put one user's
    // files in the common directory.
    EXPECT_FALSE(group.constructFilePath(path, u"orig", &session));
    EXPECT_TRUE(log.has(u"error", u"User lookup failed for id 10"));
    // Reopening the same session as a superuser gives /d again, so the choice follows the token of
    // the moment and nothing is kept from user 9.
    session.open(vl_volume_test::superuserToken());
    EXPECT_TRUE(group.constructFilePath(path, u"orig", &session));
    EXPECT_EQ(path.getText(), u"/d/vl/7/x.orig");

    // The file manager keeps the path as the member's local path.
    EXPECT_TRUE(VlFileManager::instance().setFilePath(group, u"jpg1600x1200", nullptr));
    EXPECT_EQ(group.getFileInfo(u"jpg1600x1200")->getLocalPath().getText(),
              u"/d/vl/7/x.jpg1600x1200.jpg");
    EXPECT_FALSE(VlFileManager::instance().setFilePath(group, u"none", nullptr));
}

TEST_F(FilePathTest, NamesFromSyncedRecordsCannotLeaveTheBase) {
    struct Case {
        const char16_t* groupPath;
        const char16_t* key;
        const char16_t* extension;
        const char16_t* line;
    };
    // Each row spoils one part of the name and expects the log line for that part. The keys
    // contain a slash; the extensions contain a slash, run too long or are a bare dot; the group
    // paths have one part too many, start outside /vl or are empty.
    const Case cases[] = {
        {u"/vl/7/x", u"../x", u".jpg", u"constructFilePath: invalid key ../x in group at /vl/7/x"},
        {u"/vl/7/x", u"a/b", u".jpg", u"constructFilePath: invalid key a/b in group at /vl/7/x"},
        {u"/vl/7/x", u"orig", u"/../y",
         u"constructFilePath: invalid extension /../y of key orig in group at /vl/7/x"},
        {u"/vl/7/x", u"orig", u".12345678901",
         u"constructFilePath: invalid extension .12345678901 of key orig"},
        {u"/vl/7/x", u"orig", u".", u"constructFilePath: invalid extension . of key orig"},
        {u"/vl/7/x/y", u"orig", u".jpg", u"constructFilePath: invalid group path /vl/7/x/y"},
        {u"/etc/x", u"orig", u".jpg", u"constructFilePath: invalid group path /etc/x"},
        {u"", u"orig", u".jpg", u"constructFilePath: object datastore path not initialized"},
        {u"/vl/7/x", u"absent", u".jpg", u"key absent not found in group at /vl/7/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.line));
        VlFileGroup bad;
        bad.setPath(VlPath(c.groupPath));
        // The row for the absent key must reach the lookup with no such member, so nothing is
        // added for it.
        if (std::u16string(c.key) != u"absent") {
            bad.addGlobalFile(c.key, member(1, c.extension));
        }
        LogCapture log(u"datastore.file.group", kLogError);
        // Starts with text in it so that the check for an empty path means something: a failed
        // call must clear the output, or a caller could go on with an old path.
        VlPath path(u"/left/over");
        EXPECT_FALSE(bad.constructFilePath(path, c.key, nullptr));
        EXPECT_TRUE(path.empty());
        EXPECT_TRUE(log.has(u"error", c.line));
    }
    // The longest extension allowed still passes.
    group.addGlobalFile(u"orig", member(1, u".1234567890"));
    VlPath path;
    EXPECT_TRUE(group.constructFilePath(path, u"orig", nullptr));
}

TEST(FileGroup, OnlyAMembersOwnNamesAreItsFiles) {
    const VlPath base(u"/d");
    const VlPath group(u"/vl/7/x");
    struct Case {
        const char16_t* file;
        const char16_t* key;
        bool own;
    };
    // A name belongs to the member when it is the base, the group path, a dot and the key,
    // followed by nothing or by one plain extension. The extension need not be the present one,
    // but the dot after the key is needed: without it orig would also claim x.origin.jpg.
    const Case cases[] = {
        {u"/d/vl/7/x.orig.jpg", u"orig", true},
        {u"/d/vl/7/x.orig.jpeg", u"orig", true},  // a name of an earlier Extension
        {u"/d/vl/7/x.orig", u"orig", true},
        {u"/d/vl/7/x.jpg400x400.jpg", u"jpg400x400", true},
        {u"/d/vl/7/x.jpg400x400.jpg", u"orig", false},                  // another member's
        {u"/d/vl/7/xy.orig.jpg", u"orig", false},                       // another group's
        {u"/d/vl/7/x.origin.jpg", u"orig", false},                      // another key's
        {u"/srv/vl/7/x.orig.jpg", u"orig", false},                      // outside the folder
        {u"/d/vl/7/x.orig.jpg-00000000000000ff.part", u"orig", false},  // a received file
        {u"/d/vl/7/x.orig.jpg.tmp0a1b2c3d", u"orig", false},            // an unfinished write
        {u"/d/vl/7/x.orig.jpg/../../8/y.orig.jpg", u"orig", false},
        {u"/d/vl/7/x.orig.jpg", u"../x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.file));
        EXPECT_EQ(VlFileGroup::isMemberFileName(VlPath(c.file), base, group, c.key), c.own);
    }
    // File and group path agree here, yet the answer is no because the group does not lie under
    // /vl.
    EXPECT_FALSE(VlFileGroup::isMemberFileName(VlPath(u"/d/etc/x.orig.jpg"), base,
                                               VlPath(u"/etc/x"), u"orig"));
    // With an empty base the remaining text would match the group path exactly, so an empty base
    // has to be refused explicitly.
    EXPECT_FALSE(
        VlFileGroup::isMemberFileName(VlPath(u"/vl/7/x.orig.jpg"), VlPath(), group, u"orig"));
}

TEST(FileGroup, ReplicaRecordsAnOutstandingCopyOnlyFromANeverSavedSource) {
    // Change id 0 is a source that was never saved, 5 one that was. The replica must look the same
    // in both cases; what differs is whether the source remembers the copy still to be made.
    for (const int64_t sourceChangeId : {int64_t{0}, int64_t{5}}) {
        SCOPED_TRACE(sourceChangeId);
        VlFileGroup source;
        source.setPath(VlPath(u"/vl/7/src"));
        source.setChangeId(sourceChangeId);
        source.setImportPath(VlPath(u"/home/u/p.jpg"));
        VlFileInfo orig = member(100);
        // Server presence, local copy and local path describe the source's own file. They are set
        // here so that the checks below can show that the replica does not take them over.
        orig.setPresentOnServer(true);
        orig.setHaveLocalCopy(true);
        orig.setLocalPath(VlPath(u"/d/vl/7/src.orig.jpg"));
        source.addGlobalFile(u"orig", orig);
        source.addGlobalFile(u"thumb", member(10));
        source.addLocalFile(u"edited", member(50));

        VlFileGroup replica;
        // Only orig is listed as a key to copy. The unlisted thumb still becomes a member of the
        // replica but gets no source path, and the local member edited is left out altogether.
        replica.replicateFileGroup(source, VlPath(u"/vl/7/dst"), {u"orig"});
        EXPECT_EQ(replica.getPath().getText(), u"/vl/7/dst");
        // The replica starts as a new object even when the source has change id 5: no change id
        // and no creator are carried over.
        EXPECT_EQ(replica.getChangeId(), 0);
        EXPECT_EQ(replica.getCreator(), -1);
        EXPECT_TRUE(replica.isLocalReplica());
        EXPECT_TRUE(replica.getLocalMap().empty());
        EXPECT_EQ(replica.getImportPath().getText(), u"/home/u/p.jpg");
        const VlFileInfo* copied = replica.getFileInfo(u"orig");
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->getSourceFilePath().value().getText(), u"/vl/7/src");
        EXPECT_FALSE(copied->isPresentOnServer());
        EXPECT_FALSE(copied->hasLocalCopy());
        EXPECT_TRUE(copied->getLocalPath().empty());
        EXPECT_EQ(copied->getCbTotal(), 100u);
        EXPECT_FALSE(replica.getFileInfo(u"thumb")->getSourceFilePath().has_value());

        // replicateFileGroup also writes to the source, so this is read after the call. The entry
        // is keyed by the replica's path, and false means that the copy has not been made yet.
        const VlFileInfo::CopyDestinationMap& outstanding =
            source.getFileInfo(u"orig")->getCopyDestinations();
        if (sourceChangeId == 0) {
            ASSERT_EQ(outstanding.size(), 1u);
            EXPECT_EQ(outstanding.begin()->first, u"/vl/7/dst");
            EXPECT_FALSE(outstanding.begin()->second);
            // Stored as a bool field named by the destination.
            const vl_ds_test::OracleTree tree = oracleTree(source.getRecord());
            // The double slash is no typing error: the field is named by the destination path,
            // which itself begins with a slash, and the tree joins names with another one.
            EXPECT_EQ(tree.at("global_map/orig/CopyDestinations//vl/7/dst").payload, "0");
        } else {
            EXPECT_TRUE(outstanding.empty());
        }
    }
}

TEST(FileGroup, ReplicaOfASavedSourceIsStoredWhole) {
    // A saved source's fields carry no pending change; a replica saved as a new record must
    // still store every one of them.
    VlLocalVolume volume;
    // The volume needs its database and its id before it is opened.
    volume.setDatabase(std::make_unique<VlMemDatabase>());
    volume.setVolumeId(7);
    volume.open();
    VlFileGroup source;
    source.setPath(VlPath(u"/vl/1"));
    source.setDisplayName(u"holiday");
    source.setImportPath(VlPath(u"/home/u/p.jpg"));
    source.addGlobalFile(u"orig", member(100));
    VlRecord saved(source.getRecord());
    ASSERT_EQ(volume.saveRecord(vl_volume_test::superuserToken(), saved, 0), 0);
    // Loaded from the record after saveRecord has handled it, so the source is in the saved state
    // this test is about. The group built by hand above would still carry its changes.
    const std::unique_ptr<VlFileGroup> stored = loaded(saved);

    VlFileGroup replica;
    replica.replicateFileGroup(*stored, VlPath(u"/vl/1/copy"), {u"orig"});
    VlRecord record(replica.getRecord());
    ASSERT_EQ(volume.saveRecord(vl_volume_test::superuserToken(), record, 0), 0);
    // Loaded from the record that was given to the save. A field copied without being marked as
    // changed would be at risk here, so a value of the group, a path and a member are each
    // checked.
    const std::unique_ptr<VlFileGroup> back = loaded(record);
    EXPECT_EQ(back->getDisplayName(), u"holiday");
    EXPECT_EQ(back->getImportPath().getText(), u"/home/u/p.jpg");
    ASSERT_NE(back->getFileInfo(u"orig"), nullptr);
    EXPECT_EQ(back->getFileInfo(u"orig")->getCbTotal(), 100u);
    EXPECT_EQ(back->getFileInfo(u"orig")->getSourceFilePath().value().getText(),
              stored->getPath().getText());
}

// ---- Member tests ------------------------------------------------------------------------------

// One member's flags as a row of the table sets them.
struct MemberFlags {
    bool global = true;
    const char16_t* key = u"orig";
    bool presentOnServer = false;
    bool haveLocalCopy = false;
    bool fileDataSynced = false;
    bool downloadRequested = false;
    const char16_t* cacheName = VlFileInfo::kCacheNone;
    bool sourceFilePath = false;
    bool nullSourceFilePath = false;  // the field exists and holds null
};

VlRecord groupRecord(const MemberFlags& m, bool fs) {
    VlFileGroup group;
    group.setPath(VlPath(u"/vl/7/g"));
    group.setFs(fs);
    VlFileInfo info = member(10);
    info.setPresentOnServer(m.presentOnServer);
    info.setHaveLocalCopy(m.haveLocalCopy);
    info.setFileDataSynced(m.fileDataSynced);
    info.setDownloadRequested(m.downloadRequested);
    info.setCacheName(m.cacheName);
    // The null case also starts from a real path, because clearing a value that was never stored
    // leaves no field, and the row needs a field that holds null.
    if (m.sourceFilePath || m.nullSourceFilePath) {
        info.setSourceFilePath(VlPath(u"/vl/7/src"));
    }
    if (m.global) {
        group.addGlobalFile(m.key, info);
    } else {
        group.addLocalFile(m.key, info);
    }
    VlRecord record(group.getRecord());
    // The group is loaded back so that the source path counts as stored, then cleared through the
    // member pointer. The new record keeps the field with a null in it, in the same way a removed
    // member stays as a null field.
    if (m.nullSourceFilePath) {
        std::unique_ptr<VlFileGroup> again = loaded(record);
        VlFileInfo* stored = again->getFileInfo(m.key);
        stored->setSourceFilePath(std::nullopt);
        record = again->getRecord();
    }
    return record;
}

TEST(FileGroupMemberTests, EachFlagDecides) {
    using Make = std::function<std::unique_ptr<VlTestOp>()>;
    struct Case {
        const char* name;
        Make test;
        MemberFlags flags;
        bool fs;
        bool passes;
    };
    const Make upload = [] { return VlFileGroup::makeFileUploadTest(); };
    const Make download = [] { return VlFileGroup::makeFileDownloadTest(); };
    const Make cached = [] { return VlFileGroup::makeCachedFilesTest(); };
    const Make pending = [] { return VlFileGroup::makePendingUploadTest(); };
    const Make onServer = [] { return VlFileGroup::makeMemberOnServerTest(u"orig"); };
    const Make localCopy = [] { return VlFileGroup::makeMemberLocalCopyTest(u"orig"); };
    // This and the three sets below are rows that pass. The table derives the failing rows from
    // them by changing one flag, so a wrong answer points at the flag that was not looked at.
    MemberFlags up;  // ready for upload
    up.haveLocalCopy = true;
    up.fileDataSynced = true;
    MemberFlags down;  // wanted from the server
    down.presentOnServer = true;
    down.downloadRequested = true;
    MemberFlags inCache;
    inCache.cacheName = u"Photos";
    inCache.haveLocalCopy = true;
    MemberFlags evicted;
    evicted.cacheName = VlFileInfo::kCachePendingUpload;
    evicted.haveLocalCopy = true;
    evicted.presentOnServer = true;
    // Takes the flags by value, so a change made for one row does not reach the shared starting
    // set used by the next.
    auto with = [](MemberFlags flags, const std::function<void(MemberFlags&)>& change) {
        change(flags);
        return flags;
    };
    // Upload needs a shared member with a local copy and synced data, not yet on the server,
    // without a source, in a group whose fs flag is set; a null source counts as none. Download
    // and the server test see shared members only, whereas the cache, pending and local-copy tests
    // accept local members too.
    const Case cases[] = {
        {"upload", upload, up, true, true},
        {"upload, not in step", upload, up, false, false},
        {"upload, on server", upload, with(up, [](auto& m) { m.presentOnServer = true; }), true,
         false},
        {"upload, no local copy", upload, with(up, [](auto& m) { m.haveLocalCopy = false; }), true,
         false},
        {"upload, data not synced", upload, with(up, [](auto& m) { m.fileDataSynced = false; }),
         true, false},
        {"upload, replica", upload, with(up, [](auto& m) { m.sourceFilePath = true; }), true,
         false},
        {"upload, null source", upload, with(up, [](auto& m) { m.nullSourceFilePath = true; }),
         true, true},
        {"upload, local member", upload, with(up, [](auto& m) { m.global = false; }), true, false},
        {"download", download, down, false, true},
        {"download, have copy", download, with(down, [](auto& m) { m.haveLocalCopy = true; }),
         false, false},
        {"download, not on server", download,
         with(down, [](auto& m) { m.presentOnServer = false; }), false, false},
        {"download, not requested", download,
         with(down, [](auto& m) { m.downloadRequested = false; }), false, false},
        {"download, local member", download, with(down, [](auto& m) { m.global = false; }), false,
         false},
        {"cached", cached, inCache, false, true},
        {"cached, local member", cached, with(inCache, [](auto& m) { m.global = false; }), false,
         true},
        {"cached, download instead", cached,
         with(inCache,
              [](auto& m) {
                  // Two flags change in this row: a member in a named cache passes with a local
                  // copy or with a requested download. The row after it has neither and fails.
                  m.haveLocalCopy = false;
                  m.downloadRequested = true;
              }),
         false, true},
        {"cached, neither", cached, with(inCache, [](auto& m) { m.haveLocalCopy = false; }), false,
         false},
        {"cached, no cache", cached,
         with(inCache, [](auto& m) { m.cacheName = VlFileInfo::kCacheNone; }), false, false},
        {"pending", pending, evicted, false, true},
        {"pending, local member", pending, with(evicted, [](auto& m) { m.global = false; }), false,
         true},
        {"pending, other cache", pending, with(evicted, [](auto& m) { m.cacheName = u"Photos"; }),
         false, false},
        {"pending, no copy", pending, with(evicted, [](auto& m) { m.haveLocalCopy = false; }),
         false, false},
        {"pending, not uploaded", pending,
         with(evicted, [](auto& m) { m.presentOnServer = false; }), false, false},
        {"on server", onServer, down, false, true},
        {"on server, not", onServer, with(down, [](auto& m) { m.presentOnServer = false; }), false,
         false},
        {"on server, other key", onServer, with(down, [](auto& m) { m.key = u"thumb"; }), false,
         false},
        {"on server, local member", onServer, with(down, [](auto& m) { m.global = false; }), false,
         false},
        {"local copy", localCopy, up, false, true},
        {"local copy, local member", localCopy, with(up, [](auto& m) { m.global = false; }), false,
         true},
        {"local copy, none", localCopy, with(up, [](auto& m) { m.haveLocalCopy = false; }), false,
         false},
        {"local copy, other key", localCopy, with(up, [](auto& m) { m.key = u"thumb"; }), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<VlTestOp> test = c.test();
        EXPECT_EQ(test->test(groupRecord(c.flags, c.fs)), c.passes);
        // The operator travels as a record (the relay sends queries) and decides alike.
        VlRecord form;
        test->save(form);
        // The object manager picks the class from the type stored in the record. The cast to a
        // reference throws if that is no test operator, so the test fails instead of calling
        // through a null pointer.
        std::unique_ptr<VlObject> copy = VlObjectManager::instance().createObject(form);
        EXPECT_EQ(dynamic_cast<VlTestOp&>(*copy).test(groupRecord(c.flags, c.fs)), c.passes);
    }
}

TEST(FileGroupMemberTests, CopyOperatorsSeeOnlyLocalMembers) {
    // The datastore core's copy operators walk the members through VlFileGroupMembers.
    VlFileGroup group;
    VlFileInfo replica = member(1);
    replica.setSourceFilePath(VlPath(u"/vl/7/src"));
    group.addGlobalFile(u"g", replica);
    std::vector<VlFileGroupMemberInfo> seen;
    // The walk reports shared and local members alike and marks which is which, so an operator
    // meant for one kind has to look at the local flag. Returning true lets the walk go on to the
    // next member.
    group.walkMembers([&](const VlFileGroupMemberInfo& m) {
        seen.push_back(m);
        return true;
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].local);
    EXPECT_TRUE(seen[0].hasSourceFilePath);
    VlFileInfo source = member(2);
    source.setPresentOnServer(true);
    source.getCopyDestinations()[u"/vl/7/a"] = true;
    // One destination is done and one is open. A single false entry is enough for the member to
    // count as having a pending copy.
    source.getCopyDestinations()[u"/vl/7/b"] = false;
    group.addLocalFile(u"l", source);
    // The callback appends, so the result of the first walk must go before the second. After it
    // the shared member comes first and the local one second, which is why the checks read index
    // 1.
    seen.clear();
    group.walkMembers([&](const VlFileGroupMemberInfo& m) {
        seen.push_back(m);
        return true;
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].key, u"l");
    EXPECT_TRUE(seen[1].local);
    EXPECT_TRUE(seen[1].presentOnServer);
    EXPECT_TRUE(seen[1].hasPendingCopyDestination);
}

}  // namespace
