// The share service over a real server-mode store: requests it carries out and those it
// refuses, each answered once with a status and a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/collection/vl_unresolved_share.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/serve/vl_outbox_message.h"
#include "datastore/serve/vl_share_service.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/serve_test_support.h"
#include "datastore/volume/vl_internal_token.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_field.h"
#include "framework/text/vl_text_encoding.h"

namespace {

using namespace vl_serve_test;

// These ids rest on the order in which SetUp creates the users: makeUser is given kNoUserId, so
// the first user created is 10000, the next 10001, then 10002. Reordering the list in SetUp or
// creating a user ahead of it would swap the people under every check.
constexpr int32_t kAlice = 10000;
constexpr int32_t kCarol = 10001;
constexpr int32_t kErin = 10002;

// Drives the service the way a client does: a request object is saved as a record in a user's
// bucket through m_session, and the result is read back from that record's status_code and
// status_txt. The service works on its own time, so tests poll through outcome() or waitingReach()
// instead of calling it directly. The service is one shared instance, which is why SetUp
// configures and starts it and TearDown stops it for each test.
class ShareServiceTest : public ServingStoreTest {
  protected:
    // The base class brings up the store first, since users, session and album all need it. The
    // album is saved before the service starts, so it is already stored when the first request is
    // looked at.
    void SetUp() override {
        ServingStoreTest::SetUp();
        for (const auto& [name, display] :
             {std::pair{u"alice@example.com", u"Alice"}, std::pair{u"carol@example.com", u"Carol"},
              std::pair{u"erin@example.com", u"Erin"}}) {
            // The last argument, 7, is the volume the tests later open with getVolumeById(7), and
            // it is also the prefix of the leaves the store reserves ("7_...").
            auto user = makeUser(name, display, u"pw", 1, VlUser::kNoUserId, 7);
            ASSERT_TRUE(handler().createUser(*user));
        }
        m_session = std::make_unique<VlDatastoreSession>(nullptr);
        m_session->open(internalToken(u"test"));
        m_album = saveCollection(kAlice);
        // The outbox lies in the test's own directory, so the messages counted by a test are its
        // own.
        service().Configure(*vl_volume_test::configRoot("<share_service enabled='true' outbox='" +
                                                        outbox() + "'/>"));
        service().start();
    }
    // The service is stopped before the session closes and the store goes down, because it reads
    // and writes that store. The album wait is a static setting that outlives the fixture: without
    // the reset, the 100 or 200 ms set by one test would also hold in later tests of the same
    // process, which count on their requests to go on waiting.
    void TearDown() override {
        service().stop();
        VlShareService::setAlbumWaitForTesting(std::chrono::milliseconds(0));
        m_session->close();
        ServingStoreTest::TearDown();
    }

    static VlShareService& service() { return VlShareService::instance(); }
    std::string outbox() const { return dir.file("outbox"); }

    // A collection of the bucket that grants read on "files" by default; "editors" may also
    // write files and comments. At `at`, or at a fresh id.
    VlPath saveCollection(int32_t bucket, bool reshare = false, const VlPath& at = VlPath()) {
        VlContactGroup group;
        VlPath path = at;
        // With `at` given, no id is drawn: a test can reserve an id, name it in a request and
        // store the album there afterwards, which is how an album that arrives late is played.
        if (path.empty()) {
            EXPECT_EQ(m_session->reserveDsId(bucket, path), 0);
        }
        const std::u16string leaf = path.getLeaf();
        group.setObjDsId(&leaf, path);
        VlPermissionsSet perms;
        perms.setPermission(u"files", VlAcl::kRead);
        // The collection permission turns up in an access list as the mask on the vector "self": a
        // recipient of the default set is checked to hold 1 there. The editors' 3 below is the
        // wider value that a reshare has to cut down.
        perms.setColPerms(1);
        group.setDefaultPerms(perms);
        VlPermissionsSet editors;
        editors.setPermission(u"files", VlAcl::kRead | VlAcl::kWrite);
        editors.setPermission(u"comments", VlAcl::kRead | VlAcl::kWrite);
        editors.setColPerms(3);
        group.getPermsetMap()[u"editors"] = editors;
        group.setReshare(reshare);
        // A failed save is recorded but does not stop the helper, so the path returned may name an
        // album that is not stored. The failure printed here then explains the later ones.
        EXPECT_EQ(m_session->saveObject(group), 0);
        return group.getPath();
    }

    // Saves a pending add request of `bucket` for `collection`, saved by the bucket's owner;
    // `spoil` breaks its record.
    VlPath saveAddRequest(int32_t bucket, const std::u16string& recipient, const VlPath& collection,
                          bool sendEmail = false, bool spoil = false) {
        // The bucket's number is passed on as the creator too, so the request counts as the
        // owner's own. Tests about a foreign or missing creator call saveRequest directly.
        VlShareListAddRequest request;
        request.setRecipName(recipient);
        request.setDefaultPermsetKey();
        request.setSendEmail(sendEmail);
        request.setEmailMsg(u"Look");
        request.addCollectionPath(collection);
        return saveRequest(request, bucket, bucket, {}, spoil);
    }

    // Saves `request` as pending in `bucket` (at the leaf `leaf`, or a fresh one) with the
    // creator the server records for the saving user `creator`.
    VlPath saveRequest(VlShareRequestBase& request, int32_t bucket, int32_t creator,
                       const std::u16string& leaf = {}, bool spoil = false) {
        // Without a leaf each request gets a fresh reserved id. A fixed leaf serves tests that
        // depend on the key order, on the same leaf in two buckets, or on the file name of the
        // message, and it draws no id from the store.
        VlPath path;
        if (leaf.empty()) {
            EXPECT_EQ(m_session->reserveDsId(bucket, path), 0);
        } else {
            path = VlPath(u"/vl/" + osUtf8ToWide(std::to_string(bucket)) + u"/" + leaf);
        }
        const std::u16string name = path.getLeaf();
        request.setObjDsId(&name, path);
        // Status, creator and id are set on the object before its record is taken and saved, so
        // the service finds them complete as soon as the record appears. A request saved without
        // the pending status would give outcome() nothing to wait for.
        request.setStatusCode(VlShareService::kStatusPending);
        request.setCreator(creator);
        VlRecord& record = request.getRecord();
        if (spoil) {
            // A text field holding a number: the request no longer loads.
            record.getOrCreateField("recip_name").setUInt32(5);
        }
        // The record itself is saved, not the request object, so a spoiled field goes into the
        // store exactly as it was set above.
        EXPECT_EQ(m_session->saveRecord(record, 0), 0);
        return path;
    }

    // Saves a pending request of alice's making the collections public (files readable).
    VlPath savePublicRequest(const VlPath& collection) {
        // The set is filed under the key "public", and its rights are read back from the bucket's
        // public access list (getPublicAclDsId), not from the list of a single user.
        VlPermSetUpdateRequest request;
        VlPermissionsSet perms;
        perms.setPermission(u"files", VlAcl::kRead);
        perms.setColPerms(1);
        request.setPermissionSet(u"public", perms);
        request.addCollectionPath(collection);
        return saveRequest(request, kAlice, kAlice);
    }

    // Waits (60 s at most) until `count` requests wait for their albums.
    bool waitingReach(size_t count) {
        // The comparison is for the exact count, so a number that stays too high fails after the
        // 60 seconds just as one that stays too low. The steady clock keeps the limit free of
        // changes to the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (service().waitingRequests() != count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // One look without waiting, for checking that a request is still pending at this moment. It
    // returns 0 when the record or its field cannot be read, which is none of the statuses 1
    // (pending), 2 (done) and 3 (failed) the tests compare with.
    uint32_t statusOf(const VlPath& request) {
        std::unique_ptr<VlRecord> record;
        uint32_t status = 0;
        EXPECT_EQ(volumes().getVolumeById(7)->getRecord(internalToken(u"test"), request, record),
                  0);
        if (record) {
            VlRecordExchangeT::read(*record, "status_code", status);
        }
        return status;
    }

    // Waits (60 s at most: the largest request's 200 albums on a loaded machine) for the
    // request to leave status 1; its status and text.
    std::pair<uint32_t, std::u16string> outcome(const VlPath& path) {
        // The record is read anew every 20 ms. Status and text come from the same copy, so they
        // belong together. If the time runs out while the request is pending, the result is status
        // 1 with an empty text: the caller's comparison fails and the run does not hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint32_t status = VlShareService::kStatusPending;
        std::u16string text;
        while (std::chrono::steady_clock::now() < end) {
            std::unique_ptr<VlRecord> record;
            if (volumes().getVolumeById(7)->getRecord(internalToken(u"test"), path, record) == 0 &&
                VlRecordExchangeT::read(*record, "status_code", status) == 0 &&
                status != VlShareService::kStatusPending) {
                VlRecordExchangeT::read(*record, "status_txt", text);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {status, text};
    }

    // The mask `user`'s access list in `bucket` holds on the vector of alice's album.
    uint32_t aclMask(int32_t bucket, int32_t user, const std::u16string& vector) {
        // The bucket is that of the album's owner, also when somebody else passed the album on,
        // because the rights of a share are kept there.
        return aclMaskOn(bucket, user, vector, m_album);
    }
    uint32_t aclMaskOn(int32_t bucket, int32_t user, const std::u16string& vector,
                       const VlPath& collection) {
        return maskAt(VlDsIdManager::instance().getUserAclDsId(bucket, user), vector, collection);
    }

    // The mask an access list (`aclPath`) holds on the vector of the collection.
    uint32_t maskAt(const VlPath& aclPath, const std::u16string& vector, const VlPath& collection) {
        // A missing list, an object of another type and a list without an entry for the vector are
        // not told apart by the callers' checks: the first two give 0 here. A check for 0
        // therefore means "no rights", not "a list exists and is empty".
        std::unique_ptr<VlDatastoreObject> object;
        if (m_session->getObject(aclPath, object) != 0) {
            return 0;
        }
        auto* acl = dynamic_cast<VlAcl*>(object.get());
        return acl == nullptr ? 0 : acl->getMask(vector, collection);
    }

    // Every stored object of `type` in the bucket.
    std::vector<std::unique_ptr<VlDatastoreObject>> objectsOf(int32_t bucket,
                                                              const char16_t* type) {
        // Runs a query over the whole bucket, starting at its working id, with no limit on the
        // number of results, and lets the Collector gather what is reported.
        Collector found(*m_session);
        VlQuery query(m_session.get());
        query.setPath(VlDsIdManager::instance().getWorkingDsId(bucket));
        query.setTests(VlObjectType(type), nullptr, VlQuery::TestSpec::kNoLimit, 0);
        EXPECT_EQ(query.executeQuery(&found, VlQuery::kNotifyLive), 0);
        // The listener is stopped before its vector is moved out, because handleObjectUpdate
        // appends to that same vector and must not do so during the move.
        found.stop();
        return std::move(found.objects);
    }

    std::vector<std::filesystem::path> outboxFiles() const {
        std::vector<std::filesystem::path> files;
        // The folder may not exist before the first message is written, and directory_iterator
        // would throw on it. No folder counts as no messages.
        if (std::filesystem::exists(outbox())) {
            for (const auto& entry : std::filesystem::directory_iterator(outbox())) {
                files.push_back(entry.path());
            }
        }
        // A directory is listed in no particular order. Sorting by path puts 10000_inv1.eml before
        // 10001_inv1.eml and the messages .0, .1, .2 of one notice in their sequence, so callers
        // can compare whole lists.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Takes ownership of each object a query reports. It keeps no track of changes or of which
    // object replaced which, so it fits a single run of a query whose results are looked at
    // afterwards.
    class Collector : public VlQueryListener {
      public:
        explicit Collector(VlDatastoreSession& session) : VlQueryListener(session) {}
        // Stopped here as well, and not left to the base class: by the time the base destructor
        // runs, the vector and this class's override are already gone, and a report still under
        // way would reach neither.
        ~Collector() override { stop(); }
        void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                std::unique_ptr<VlRecordChanges>, uint8_t) override {
            // A report may come without an object; those are skipped so that the callers can use
            // every entry without a null check.
            if (object) {
                objects.push_back(std::move(object));
            }
        }
        std::vector<std::unique_ptr<VlDatastoreObject>> objects;
    };

    // Made once the store runs: a session takes the volume manager installed when it is made.
    std::unique_ptr<VlDatastoreSession> m_session;
    // Alice's stored album, made in SetUp without the right to reshare. It is shared with nobody
    // until a test does so.
    VlPath m_album;
};

// The address is written with spaces around it and with other capitals, so it has to be trimmed
// and matched without regard to case before it finds carol.
TEST_F(ShareServiceTest, AnOwnersShareIsCarriedOutAndGrantsTheDefaultRights) {
    const VlPath request = saveAddRequest(kAlice, u" Carol@Example.COM ", m_album);
    EXPECT_EQ(outcome(request), (std::pair<uint32_t, std::u16string>{2, u""}));
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), VlAcl::kRead);
    // A share grants the album itself (vector "self") besides its files. Here it is the 1 that
    // saveCollection gives the default set.
    EXPECT_EQ(aclMask(kAlice, kCarol, u"self"), 1u);
}

TEST_F(ShareServiceTest, RefusedRequestsGetStatusThreeAndGrantNothing) {
    // An album of alice's that is not stored may still be on its way: it is refused once it
    // did not come in time.
    VlShareService::setAlbumWaitForTesting(std::chrono::milliseconds(100));
    // `text` is a fragment looked for inside the status text, so a case pins the reason for the
    // refusal without fixing the whole sentence.
    struct Case {
        const char* what;
        int32_t bucket;
        std::u16string recipient;
        VlPath collection;
        bool spoil;
        std::u16string text;
    };
    const std::u16string carol = u"carol@example.com";
    // Each case is wrong in one respect. The missing album is m_album's path with a 9 appended: it
    // still lies in alice's bucket, but nothing is stored there. That case is the one that needs
    // the shortened wait, since it is answered when the time is over.
    const std::vector<Case> cases = {
        {"another user's album", kCarol, carol, m_album, false, u"belongs to another user"},
        {"no such album", kAlice, carol, VlPath(m_album.getText() + u"9"), false,
         u"does not exist"},
        {"a request that does not load", kAlice, carol, m_album, true, u"could not be read"},
        {"an address that is none", kAlice, u"no address", m_album, false,
         u"not a valid e-mail address"},
        {"the owner", kAlice, u"alice@example.com", m_album, false, u"with its owner"},
    };
    for (const Case& c : cases) {
        const auto [status, text] =
            outcome(saveAddRequest(c.bucket, c.recipient, c.collection, false, c.spoil));
        EXPECT_EQ(status, VlShareService::kStatusFailed) << c.what;
        EXPECT_NE(text.find(c.text), std::u16string::npos) << c.what;
    }
    // Checked after all the cases, so a right left behind by any one of them would show. Both
    // vectors are looked at because a share grants on "files" and on "self".
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), 0u);
    EXPECT_EQ(aclMask(kAlice, kCarol, u"self"), 0u);
}

// Carol receives both albums in the same way, so the reshare flag is the one difference between
// them when she passes them on to erin.
TEST_F(ShareServiceTest, ARecipientPassesOnOnlyWhatTheOwnerAllowedToBePassedOn) {
    const VlPath open = saveCollection(kAlice, /*reshare=*/true);
    for (const VlPath& album : {m_album, open}) {
        EXPECT_EQ(outcome(saveAddRequest(kAlice, u"carol@example.com", album)).first,
                  VlShareService::kStatusDone);
    }
    EXPECT_EQ(outcome(saveAddRequest(kCarol, u"erin@example.com", m_album)).first,
              VlShareService::kStatusFailed);
    EXPECT_EQ(outcome(saveAddRequest(kCarol, u"erin@example.com", open)).first,
              VlShareService::kStatusDone);
    // The rights live in the owner's bucket.
    EXPECT_EQ(aclMaskOn(kAlice, kErin, u"files", open), VlAcl::kRead);
    // The refused reshare leaves nothing in the owner's bucket, where a successful one writes its
    // rights.
    EXPECT_EQ(aclMaskOn(kAlice, kErin, u"files", m_album), 0u);
}

// Dora's address belongs to none of the users created in SetUp, so the share cannot be granted to
// anybody yet. The request still counts as done, and since it asked for mail one message is
// written.
TEST_F(ShareServiceTest, AnAddressThatIsNoUserGetsOneInvitationReadableOnlyByTheService) {
    const VlPath request =
        saveAddRequest(kAlice, u"dora@example.test", m_album, /*sendEmail=*/true);
    EXPECT_EQ(outcome(request).first, VlShareService::kStatusDone);
    std::vector<std::filesystem::path> messages;
    for (const auto& entry : std::filesystem::directory_iterator(outbox())) {
        messages.push_back(entry.path());
    }
    ASSERT_EQ(messages.size(), 1u);
    // The comparison is exact: read and write for the owner, and no bit for group or others.
    // Masking with perms::all leaves out the set-id and sticky bits, which are not part of this
    // check.
    EXPECT_EQ(std::filesystem::status(messages[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Who saved a request counts, not whose bucket it lies in: every case is stored in alice's bucket,
// but with another creator.
TEST_F(ShareServiceTest, ARequestIsCarriedOutOnlyForTheUserWhoSavedIt) {
    // Carol gets plain read on m_album first. That leaves something to widen and something to
    // remove, so the check for read at the end catches both.
    ASSERT_EQ(outcome(saveAddRequest(kAlice, u"carol@example.com", m_album)).first,
              VlShareService::kStatusDone);
    const VlPath secret = saveCollection(kAlice);
    const VlPath publicAcl = VlDsIdManager::instance().getPublicAclDsId(kAlice);
    // Mail is asked for as well, so a refused share that still sent its invitation would be caught
    // by the check for an empty outbox.
    const auto add = [&](const VlPath& album) {
        auto request = std::make_unique<VlShareListAddRequest>();
        request->setRecipName(u"carol@example.com");
        request->setDefaultPermsetKey();
        request->setSendEmail(true);
        request->addCollectionPath(album);
        return request;
    };
    // Two changes in one request: public access, and wider default rights that would reach those
    // who get the default set. Neither may be applied for carol.
    const auto open = [&] {
        auto request = std::make_unique<VlPermSetUpdateRequest>();
        VlPermissionsSet everyone;
        everyone.setPermission(u"files", VlAcl::kRead | VlAcl::kWrite);
        everyone.setColPerms(3);
        request->setPermissionSet(u"public", everyone);
        request->setPermissionSet(u"default_perms", everyone);
        request->addCollectionPath(m_album);
        return request;
    };
    const auto remove = [&] {
        auto request = std::make_unique<VlShareListRmvRequest>();
        request->setRecipName(u"carol@example.com");
        request->setDefaultPermsetKey();
        request->addCollectionPath(m_album);
        return request;
    };
    const auto notice = [&] {
        auto request = std::make_unique<VlShareUpdateNotificationRequest>();
        request->addCollectionPath(m_album);
        return request;
    };
    struct Case {
        const char* what;
        std::unique_ptr<VlShareRequestBase> request;
        int32_t creator;
        std::u16string text;
    };
    // An array and not a vector: a case owns its request through a unique_ptr and cannot be
    // copied, as filling a vector from a braced list would require.
    Case cases[] = {
        {"carol's share of alice's unshared album", add(secret), kCarol,
         u"belongs to another user"},
        {"carol's public access and wider default rights", open(), kCarol,
         u"belongs to another user"},
        {"carol's removal", remove(), kCarol, u"belongs to another user"},
        {"carol's notice in alice's name", notice(), kCarol, u"belongs to another user"},
        {"no creator recorded", add(secret), VlDatastoreObject::kNoCreator,
         u"The sender is not a user of the service."},
        {"a creator who is no user", add(secret), 55555,
         u"The sender is not a user of the service."},
    };
    for (Case& c : cases) {
        // Saved in alice's bucket, as a recipient holding a writable vector of hers could.
        const auto [status, text] = outcome(saveRequest(*c.request, kAlice, c.creator));
        EXPECT_EQ(status, VlShareService::kStatusFailed) << c.what;
        EXPECT_NE(text.find(c.text), std::u16string::npos) << c.what;
    }
    EXPECT_EQ(aclMaskOn(kAlice, kCarol, u"files", secret), 0u);
    EXPECT_EQ(aclMaskOn(kAlice, kCarol, u"self", secret), 0u);
    // Exactly read: the request for wider default rights did not add write, and carol's removal
    // did not take read away.
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), VlAcl::kRead);
    EXPECT_EQ(maskAt(publicAcl, u"files", m_album), 0u);
    EXPECT_TRUE(outboxFiles().empty());
}

// The rights granted are those of the named set that the resharer holds too. "editors" has read
// and write on files and comments and 3 on the album; carol has read on files and 1 on the album.
// For erin that leaves read on files, nothing on comments and 3 & 1 = 1 on "self".
TEST_F(ShareServiceTest, AReshareGrantsAtMostWhatTheResharerHolds) {
    const VlPath open = saveCollection(kAlice, /*reshare=*/true);
    ASSERT_EQ(outcome(saveAddRequest(kAlice, u"carol@example.com", open)).first,
              VlShareService::kStatusDone);
    // carol holds read on files and the album; she names the owner's richer "editors" set.
    VlShareListAddRequest request;
    request.setRecipName(u"erin@example.com");
    request.setPermsetKey(u"editors");
    request.addCollectionPath(open);
    // Asking for more than one holds is no error: the request is done, with fewer rights than the
    // set it names.
    EXPECT_EQ(outcome(saveRequest(request, kCarol, kCarol)).first, VlShareService::kStatusDone);
    EXPECT_EQ(aclMaskOn(kAlice, kErin, u"files", open), VlAcl::kRead);
    EXPECT_EQ(aclMaskOn(kAlice, kErin, u"comments", open), 0u);
    EXPECT_EQ(aclMaskOn(kAlice, kErin, u"self", open), 1u);
    // Carol's own rights stay as they were; naming the richer set for somebody else does not raise
    // hers.
    EXPECT_EQ(aclMaskOn(kAlice, kCarol, u"files", open), VlAcl::kRead);
}

// Two sides of the limit on albums: it counts different albums, so 20000 mentions of one pass,
// while 201 different ones are refused.
TEST_F(ShareServiceTest, AnAlbumNamedThousandsOfTimesCountsOnceAndHoldsNobodyBack) {
    VlShareListAddRequest repeated;
    repeated.setRecipName(u"carol@example.com");
    repeated.setDefaultPermsetKey();
    for (int i = 0; i < 20000; ++i) {
        repeated.addCollectionPath(m_album);
    }
    const VlPath big = saveRequest(repeated, kAlice, kAlice);
    const VlPath carols = saveCollection(kCarol);
    // The clock starts after the big request is saved and stops when carol's later one is done.
    // The five seconds are therefore the time the repeated album may cost another user.
    const auto saved = std::chrono::steady_clock::now();
    const VlPath small = saveAddRequest(kCarol, u"erin@example.com", carols);
    EXPECT_EQ(outcome(small).first, VlShareService::kStatusDone);
    EXPECT_LT(std::chrono::steady_clock::now() - saved, std::chrono::seconds(5));
    EXPECT_EQ(outcome(big).first, VlShareService::kStatusDone);
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), VlAcl::kRead);

    VlShareListAddRequest many;
    many.setRecipName(u"carol@example.com");
    many.setDefaultPermsetKey();
    // The <= makes it one album more than the limit, 201 in place of 200. Their ids are reserved
    // but no albums are stored, so the text checked below also shows that the count is refused on
    // its own account and not as missing albums.
    for (size_t i = 0; i <= VlShareService::kMaxCollections; ++i) {
        VlPath path;
        ASSERT_EQ(m_session->reserveDsId(kAlice, path), 0);
        many.addCollectionPath(path);
    }
    const auto [status, text] = outcome(saveRequest(many, kAlice, kAlice));
    EXPECT_EQ(status, VlShareService::kStatusFailed);
    EXPECT_EQ(text, u"A request may name at most 200 albums.");
}

// The largest request allowed must not keep the service to itself: carol's later request is done
// while alice's is still at work.
TEST_F(ShareServiceTest, TheLargestRequestLetsAnotherUsersRequestInBetweenItsAlbums) {
    VlShareListAddRequest largest;
    largest.setRecipName(u"carol@example.com");
    largest.setDefaultPermsetKey();
    // Exactly the limit, so the request is accepted; with <= it would be refused at once and prove
    // nothing about taking turns. The albums are stored beforehand, so that none has to be waited
    // for.
    for (size_t i = 0; i < VlShareService::kMaxCollections; ++i) {
        largest.addCollectionPath(saveCollection(kAlice));
    }
    const VlPath big = saveRequest(largest, kAlice, kAlice);
    const VlPath carols = saveCollection(kCarol);
    const auto saved = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(saveAddRequest(kCarol, u"erin@example.com", carols)).first,
              VlShareService::kStatusDone);
    EXPECT_LT(std::chrono::steady_clock::now() - saved, std::chrono::seconds(5));
    // carol's request ran between two of alice's albums, not after all of them.
    uint32_t status = 0;
    std::unique_ptr<VlRecord> record;
    // Read right after carol's request is done. Had alice's 200 albums been handled in one go, the
    // status would already be 2 here.
    ASSERT_EQ(volumes().getVolumeById(7)->getRecord(internalToken(u"test"), big, record), 0);
    ASSERT_EQ(VlRecordExchangeT::read(*record, "status_code", status), 0);
    EXPECT_EQ(status, VlShareService::kStatusPending);
    // Being interrupted does not lose the rest: the large request still reaches its end.
    EXPECT_EQ(outcome(big).first, VlShareService::kStatusDone);
}

TEST_F(ShareServiceTest, RequestsWaitingAtTheStartRunInTheOrderTheyWereSaved) {
    // With the service stopped, both requests are already in the store when it starts, and it has
    // to work out their order from what is stored.
    service().stop();
    // Saved share first, then removal, at leaves whose key order is the other way round.
    VlShareListAddRequest add;
    add.setRecipName(u"carol@example.com");
    add.setDefaultPermsetKey();
    add.addCollectionPath(m_album);
    const VlPath share = saveRequest(add, kAlice, kAlice, u"zz_share");
    VlShareListRmvRequest remove;
    remove.setRecipName(u"carol@example.com");
    remove.setDefaultPermsetKey();
    remove.addCollectionPath(m_album);
    // By key, "aa_unshare" comes before "zz_share". Run in that order, the removal would find
    // nothing to remove and the share would then stand, leaving carol with read in place of the 0
    // checked below.
    const VlPath unshare = saveRequest(remove, kAlice, kAlice, u"aa_unshare");
    service().start();
    EXPECT_EQ(outcome(share).first, VlShareService::kStatusDone);
    EXPECT_EQ(outcome(unshare).first, VlShareService::kStatusDone);
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), 0u);
    EXPECT_EQ(aclMask(kAlice, kCarol, u"self"), 0u);
}

// Two albums that are both not stored, told apart: one whose id is reserved but not yet used may
// still come and is waited for, while one that was stored and then removed is refused.
TEST_F(ShareServiceTest, ARequestThatComesBeforeItsAlbumWaitsForItAndARemovedAlbumIsRefused) {
    VlPath late;
    ASSERT_EQ(m_session->reserveDsId(kAlice, late), 0);
    const VlPath request = savePublicRequest(late);
    const VlPath removed = saveCollection(kAlice);
    ASSERT_EQ(m_session->removeObject(removed), 0);
    EXPECT_EQ(outcome(savePublicRequest(removed)),
              (std::pair<uint32_t, std::u16string>{3, u"The album does not exist."}));

    // One request waits, the one for the late album. The refused one is not in the count.
    ASSERT_TRUE(waitingReach(1));
    EXPECT_EQ(statusOf(request), VlShareService::kStatusPending);
    // Storing the album at the reserved id is what lets the request go; nobody saves or touches
    // the request again.
    saveCollection(kAlice, false, late);
    EXPECT_EQ(outcome(request), (std::pair<uint32_t, std::u16string>{2, u""}));
    EXPECT_EQ(maskAt(VlDsIdManager::instance().getPublicAclDsId(kAlice), u"files", late),
              VlAcl::kRead);
    // A request that was carried out leaves the waiting list, so it no longer takes up one of its
    // user's places.
    EXPECT_EQ(service().waitingRequests(), 0u);
}

// A request whose albums are all stored may still have to wait: the removal names m_album, which
// the earlier, held-back share of the same user names too.
TEST_F(ShareServiceTest, RequestsAboutAnAlbumNotYetStoredRunInTheOrderTheyWereSaved) {
    VlPath late;
    ASSERT_EQ(m_session->reserveDsId(kAlice, late), 0);
    // Shared with carol together with the album on its way, then unshared from the stored one
    // alone: the removal waits behind the share.
    VlShareListAddRequest add;
    add.setRecipName(u"carol@example.com");
    add.setDefaultPermsetKey();
    add.addCollectionPath(late);
    add.addCollectionPath(m_album);
    const VlPath share = saveRequest(add, kAlice, kAlice);
    VlShareListRmvRequest remove;
    remove.setRecipName(u"carol@example.com");
    remove.setDefaultPermsetKey();
    remove.addCollectionPath(m_album);
    const VlPath unshare = saveRequest(remove, kAlice, kAlice);
    // Another user's request is not held back by alice's.
    ASSERT_EQ(outcome(saveAddRequest(kCarol, u"erin@example.com", saveCollection(kCarol))).first,
              VlShareService::kStatusDone);

    // Both are counted as waiting, the share for its missing album and the removal for the share.
    ASSERT_TRUE(waitingReach(2));
    EXPECT_EQ(statusOf(unshare), VlShareService::kStatusPending);
    saveCollection(kAlice, false, late);
    EXPECT_EQ(outcome(share).first, VlShareService::kStatusDone);
    EXPECT_EQ(outcome(unshare).first, VlShareService::kStatusDone);
    // The two results together show the order. The late album is shared, so the share ran; m_album
    // is not, so the removal came after it. The other way round carol would hold read on both.
    EXPECT_EQ(aclMaskOn(kAlice, kCarol, u"files", late), VlAcl::kRead);
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), 0u);
}

// Two limits keep waiting requests from piling up: a number for each user and a time for each
// request.
TEST_F(ShareServiceTest, RequestsWaitingForAlbumsAreBoundedPerUserAndInTime) {
    std::vector<VlPath> requests;
    // One request more than the bound, each for an id of its own at which no album is ever stored.
    // Since no two name the same album, none waits behind another and the bound alone decides.
    for (size_t i = 0; i <= VlShareService::kMaxWaitingPerUser; ++i) {
        VlPath never;
        ASSERT_EQ(m_session->reserveDsId(kAlice, never), 0);
        requests.push_back(savePublicRequest(never));
    }
    // Past the bound the oldest gives way, answered in words; the others keep waiting.
    EXPECT_EQ(outcome(requests.front()),
              (std::pair<uint32_t, std::u16string>{3, u"The album does not exist."}));
    // The list is full, not emptied: of the bound plus one requests a single one was dropped, and
    // the newest is still pending.
    ASSERT_TRUE(waitingReach(VlShareService::kMaxWaitingPerUser));
    EXPECT_EQ(statusOf(requests.back()), VlShareService::kStatusPending);

    // An album that never comes: its request is answered once its time is over.
    VlShareService::setAlbumWaitForTesting(std::chrono::milliseconds(200));
    // The request is carol's, so alice's full list does not touch it; its short time is the reason
    // for its answer.
    VlPath never;
    ASSERT_EQ(m_session->reserveDsId(kCarol, never), 0);
    VlPermSetUpdateRequest request;
    request.setPermissionSet(u"public", VlPermissionsSet());
    request.addCollectionPath(never);
    EXPECT_EQ(outcome(saveRequest(request, kCarol, kCarol)),
              (std::pair<uint32_t, std::u16string>{3, u"The album does not exist."}));
    // Alice's requests are all still waiting although the wait was shortened meanwhile. A request
    // keeps the time it was given when it was filed, and the new setting holds for later ones.
    EXPECT_EQ(service().waitingRequests(), VlShareService::kMaxWaitingPerUser);
}

// Sharing again after a removal brings the existing element back to life and does not add a second
// one beside it.
TEST_F(ShareServiceTest, SharedUnsharedAndSharedAgainTheRecipientHasOneElement) {
    for (const bool adding : {true, false, true}) {
        VlShareListAddRequest add;
        VlShareListRmvRequest remove;
        // The cast gives both branches the common base type, without which the conditional has no
        // type. Both requests are filled in, but the chosen one alone gets the album and is saved.
        VlShareRequestBase* request = adding ? static_cast<VlShareRequestBase*>(&add) : &remove;
        add.setRecipName(u"carol@example.com");
        add.setDefaultPermsetKey();
        remove.setRecipName(u"carol@example.com");
        remove.setDefaultPermsetKey();
        request->addCollectionPath(m_album);
        ASSERT_EQ(outcome(saveRequest(*request, kAlice, kAlice)).first,
                  VlShareService::kStatusDone);
    }
    const auto elements = objectsOf(kAlice, u"VlShareListElem");
    ASSERT_EQ(elements.size(), 1u);
    const VlRefVectorMembership* live = elements[0]->findMembership(m_album, u"ShareList");
    // An entry for the list can still be found when it is marked as removed, so finding it is not
    // enough: it must also be live.
    EXPECT_TRUE(live != nullptr && !live->isRemoved());
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), VlAcl::kRead);
}

// Neither share asked for mail, so the outbox is empty before the notice and every message in it
// afterwards comes from the notice. Dora is reached although she is no user.
TEST_F(ShareServiceTest, AnUpdateNoticeOfTheOwnerGoesToEveryoneTheAlbumIsSharedWith) {
    ASSERT_EQ(outcome(saveAddRequest(kAlice, u"carol@example.com", m_album)).first,
              VlShareService::kStatusDone);
    ASSERT_EQ(outcome(saveAddRequest(kAlice, u"dora@example.test", m_album)).first,
              VlShareService::kStatusDone);
    ASSERT_TRUE(outboxFiles().empty());
    VlShareUpdateNotificationRequest notice;
    notice.addCollectionPath(m_album);
    // The album is named twice on purpose: each recipient still gets one message.
    notice.addCollectionPath(m_album);
    EXPECT_EQ(outcome(saveRequest(notice, kAlice, kAlice)),
              (std::pair<uint32_t, std::u16string>{2, u""}));
    std::vector<std::string> recipients;
    for (const auto& file : outboxFiles()) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("To: ", 0) == 0) {
                recipients.push_back(line.substr(4, line.size() - 5));
            }
        }
    }
    EXPECT_EQ(recipients, (std::vector<std::string>{"carol@example.com", "dora@example.test"}));

    VlShareUpdateNotificationRequest carols;
    carols.addCollectionPath(m_album);
    // Carol holds read on the album and may not add to it, so a notice from her is refused and the
    // two messages above remain the only ones.
    EXPECT_EQ(outcome(saveRequest(carols, kCarol, kCarol)).first, VlShareService::kStatusFailed);
    EXPECT_EQ(outboxFiles().size(), 2u);
}

// The addresses the outbox's messages go to, in the order of their files.
std::vector<std::string> addressees(const std::vector<std::filesystem::path>& files) {
    // Collects the To lines file by file. Because outboxFiles() sorts its result, the addresses
    // come out in the order in which the service numbered the messages of a notice.
    std::vector<std::string> to;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("To: ", 0) == 0) {
                to.push_back(line.substr(4, line.size() - 5));
            }
        }
    }
    return to;
}

// Who may announce photos is decided by the rights in the album: carol as an editor may, erin with
// read alone may not. The refusals also differ in what they reveal, since a member is told the
// album's name and an outsider is not.
TEST_F(ShareServiceTest, AMembersNoticeGoesToTheAlbumsOwnMembersWithinHerMailBound) {
    // alice's "Summer": carol may add photos to it, erin only look, dora is invited by address.
    std::unique_ptr<VlDatastoreObject> object;
    // The album is loaded, named and saved back, because saveCollection gives no display name and
    // the texts compared below quote it.
    ASSERT_EQ(m_session->getObject(m_album, object), 0);
    object->setDisplayName(u"Summer");
    ASSERT_EQ(m_session->saveObject(*object), 0);
    // An album carol has no share of. It has a name, so a refusal that gave the name away would
    // differ from the text expected below.
    const VlPath secret = saveCollection(kAlice);
    ASSERT_EQ(m_session->getObject(secret, object), 0);
    object->setDisplayName(u"Secret");
    ASSERT_EQ(m_session->saveObject(*object), 0);
    VlShareListAddRequest editor;
    editor.setRecipName(u"carol@example.com");
    editor.setPermsetKey(u"editors");
    editor.addCollectionPath(m_album);
    ASSERT_EQ(outcome(saveRequest(editor, kAlice, kAlice)).first, VlShareService::kStatusDone);
    for (const char16_t* recipient : {u"erin@example.com", u"dora@example.test"}) {
        ASSERT_EQ(outcome(saveAddRequest(kAlice, recipient, m_album)).first,
                  VlShareService::kStatusDone);
    }
    // The notice is stored in the sender's own bucket while the album lies in alice's, so the
    // service has to find the members in another bucket than the request's.
    const auto notice = [&](int32_t user, const VlPath& album) {
        VlShareUpdateNotificationRequest request;
        request.addCollectionPath(album);
        return outcome(saveRequest(request, user, user));
    };

    // As carol's program saves it, in her own bucket: to the owner and the other members.
    EXPECT_EQ(notice(kCarol, m_album), (std::pair<uint32_t, std::u16string>{2, u""}));
    // The owner is among the recipients and carol, who sent the notice, is not.
    EXPECT_EQ(
        addressees(outboxFiles()),
        (std::vector<std::string>{"alice@example.com", "dora@example.test", "erin@example.com"}));
    const std::u16string looker =
        u"The album \"Summer\" belongs to another user, who lets you add no photos to it: "
        u"there are no new photos of yours to announce.";
    EXPECT_EQ(notice(kErin, m_album), std::make_pair(3u, looker));
    // An album she is no member of is not even named to her.
    EXPECT_EQ(notice(kCarol, secret),
              std::make_pair(3u, std::u16string(u"The album belongs to another user.")));

    // Her mail is bounded as anyone's: two messages an hour, and the notice takes three.
    service().stop();
    // The new settings are applied between stop and start, the same order as in SetUp. The outbox
    // stays the same folder, so the three messages already written remain in it.
    service().Configure(
        *vl_volume_test::configRoot("<share_service enabled='true' outbox='" + outbox() +
                                    "' mail_messages_per_hour='2' mail_megabytes_per_hour='1'/>"));
    service().start();
    EXPECT_EQ(notice(kCarol, m_album).first, VlShareService::kStatusFailed);
    VlShareListRmvRequest unshare;
    unshare.setRecipName(u"carol@example.com");
    unshare.setDefaultPermsetKey();
    unshare.addCollectionPath(m_album);
    ASSERT_EQ(outcome(saveRequest(unshare, kAlice, kAlice)).first, VlShareService::kStatusDone);
    // Once unshared, carol is an outsider: the text is the one for the secret album, without the
    // name "Summer".
    EXPECT_EQ(notice(kCarol, m_album),
              std::make_pair(3u, std::u16string(u"The album belongs to another user.")));
    // Still the three messages of her first notice: none of the refused ones left a file behind,
    // not even in part.
    EXPECT_EQ(outboxFiles().size(), 3u);
}

// The service takes new ids for the records it makes. With those ids already occupied it has to
// move on to free ones, and the records lying there must stay as they are.
TEST_F(ShareServiceTest, TheServicesRecordsGoOnlyWhereNoRecordLies) {
    // Records at the ids the store reserves next: in alice's bucket, where her share-list
    // elements and unresolved shares go, and in carol's, where her contacts go.
    VlPath last;
    ASSERT_EQ(m_session->reserveDsId(kAlice, last), 0);
    const std::u16string leaf = last.getLeaf();
    ASSERT_EQ(leaf.substr(0, 2), u"7_");
    // The leaf is the volume's prefix followed by a running number: after "7_41" the planting
    // would begin at 42.
    const int64_t next = std::stoll(wideToOsUtf8(leaf.substr(2))) + 1;
    VlDatabase& database = *dynamic_cast<VlLocalVolume&>(*volumes().getVolumeById(7)).getDatabase();
    std::map<std::u16string, std::string> planted;
    // Twenty ids in each of two buckets, 40 records, so that the service meets an occupied place
    // several times in a row and not just once.
    for (int64_t id = next; id < next + 20; ++id) {
        for (const int32_t bucket : {kAlice, kCarol}) {
            const std::u16string path = u"/vl/" + osUtf8ToWide(std::to_string(bucket)) + u"/7_" +
                                        osUtf8ToWide(std::to_string(id));
            // Written straight into the database, past the session and the id manager, so that the
            // store does not learn that these ids are in use.
            vl_volume_test::store(database, vl_volume_test::storedRecord(
                                                path, 5, {{m_album.getText(), u"comments"}}));
            // The stored bytes are kept, not single fields, so the comparison at the end notices
            // any change to a planted record.
            planted[path] = vl_bdb_test::storedBytes(database, path);
        }
    }
    // The requests are saved at fixed leaves, so saveRequest reserves no id of its own and the
    // planted ids are left for the service to run into. The carol share leads to a list element
    // and a contact, the dora one to an unresolved share.
    for (const auto& [leafName, recipient] :
         {std::pair{u"share", u"carol@example.com"}, std::pair{u"invite", u"dora@example.test"}}) {
        VlShareListAddRequest request;
        request.setRecipName(recipient);
        request.setDefaultPermsetKey();
        request.addCollectionPath(m_album);
        EXPECT_EQ(outcome(saveRequest(request, kAlice, kAlice, leafName)),
                  (std::pair<uint32_t, std::u16string>{2, u""}));
    }
    for (const auto& [bucket, type] :
         {std::pair{kAlice, u"VlShareListElem"}, std::pair{kAlice, u"VlUnresolvedShare"},
          std::pair{kCarol, u"VlContact"}}) {
        const auto made = objectsOf(bucket, type);
        // Exactly one of each kind: an attempt that met an occupied id leaves no second copy
        // behind.
        ASSERT_EQ(made.size(), 1u) << wideToOsUtf8(type);
        EXPECT_EQ(planted.count(made[0]->getPath().getText()), 0u) << wideToOsUtf8(type);
    }
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), VlAcl::kRead);
    for (const auto& [path, bytes] : planted) {
        // The other half of the proof: the new records lie elsewhere, and the old ones were not
        // overwritten on the way there.
        EXPECT_EQ(vl_bdb_test::storedBytes(database, path), bytes) << wideToOsUtf8(path);
    }
}

// The bounds are checked before anything is done. A share whose mail cannot be written is refused
// whole, so there is no stored share without its message.
TEST_F(ShareServiceTest, MailBeyondItsBoundsIsRefusedWithNothingStoredOrWritten) {
    const std::u16string tooLong(VlOutboxMessage::kMaxBody + 1, u'x');
    // One octet more than a mail path carries; after dora's in the notice's order.
    const std::u16string far = u"z@" + std::u16string(240, u'o') + u".example.test";
    const auto add = [&](const std::u16string& recipient, bool sendEmail,
                         const std::u16string& message) {
        VlShareListAddRequest request;
        request.setRecipName(recipient);
        request.setDefaultPermsetKey();
        request.setSendEmail(sendEmail);
        request.setEmailMsg(message);
        request.addCollectionPath(m_album);
        return outcome(saveRequest(request, kAlice, kAlice));
    };
    const std::u16string bound = u"A message may be at most 65536 characters long.";
    // The body is kMaxBody + 1 = 65537 characters, one past the bound the text states. The address
    // is a good one, so the length is the sole reason for the refusal.
    EXPECT_EQ(add(u"dora@example.test", true, tooLong), std::make_pair(3u, bound));
    VlShareUpdateNotificationRequest longNotice;
    longNotice.setEmailBody(tooLong);
    longNotice.addCollectionPath(m_album);
    EXPECT_EQ(outcome(saveRequest(longNotice, kAlice, kAlice)), std::make_pair(3u, bound));
    // Shared with or without mail: every later notice of the album would be written to it.
    for (const bool sendEmail : {true, false}) {
        const auto [status, text] = add(far, sendEmail, u"Look");
        EXPECT_EQ(status, VlShareService::kStatusFailed) << sendEmail;
        // The address has 2 + 240 + 13 = 255 octets, and 257 with its angle brackets, one more
        // than the 256 SMTP allows for a path. The text quotes it, so the sender sees which
        // recipient is meant.
        EXPECT_EQ(text, u"The address " + far + u" cannot be written as mail.") << sendEmail;
    }
    // Dora's refused share counts here too: neither she nor the long address was stored, with or
    // without mail.
    EXPECT_TRUE(objectsOf(kAlice, u"VlUnresolvedShare").empty());
    EXPECT_TRUE(outboxFiles().empty());
}

// One address that no mail can carry must not cost the others their message: it is passed over
// with a warning, and the notice still counts as done.
TEST_F(ShareServiceTest, ANoticeGoesToEveryoneButAStoredAddressNoMailCarries) {
    ASSERT_EQ(outcome(saveAddRequest(kAlice, u"dora@example.test", m_album)).first,
              VlShareService::kStatusDone);
    // What a service that took any address stored for a share without mail: one octet more
    // than a mail path carries, ahead of dora's in the notice's order.
    const std::u16string far = u"a@" + std::u16string(240, u'o') + u".example.test";
    // Saved directly as an object, past the service, because the service refuses such an address
    // in a request.
    VlUnresolvedShare stored;
    stored.setRecip(far);
    stored.setOwner(kAlice);
    stored.setSender(kAlice);
    stored.setColPath(m_album);
    stored.setPermsetKey(u"default_perms");
    VlPath path;
    ASSERT_EQ(m_session->reserveDsId(kAlice, path), 0);
    const std::u16string leaf = path.getLeaf();
    stored.setObjDsId(&leaf, path);
    ASSERT_EQ(m_session->saveObject(stored), 0);
    // Set up before the notice is saved, since the warning is written while the service handles
    // it.
    const LogCapture log(u"datastore.share_service", kLogWarning);

    VlShareUpdateNotificationRequest notice;
    notice.addCollectionPath(m_album);
    EXPECT_EQ(outcome(saveRequest(notice, kAlice, kAlice)),
              (std::pair<uint32_t, std::u16string>{2, u""}));
    const std::vector<std::filesystem::path> files = outboxFiles();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(in)), {});
    // The line breaks on both sides make this match a complete header line, not an address that
    // merely contains dora's.
    EXPECT_NE(message.find("\r\nTo: dora@example.test\r\n"), std::string::npos) << message;
    // Exactly one warning, so the skipped address is reported and is not reported twice for the
    // same notice.
    EXPECT_EQ(log.matching(u"no message to " + far + u": it cannot be written as mail").size(), 1u);
}

// The leaf is unique within a bucket only. Both users save a request at "inv1", and the bucket's
// number in the file name keeps the second message from replacing the first.
TEST_F(ShareServiceTest, TwoUsersRequestsAtTheSameLeafWriteAMessageEach) {
    const VlPath carols = saveCollection(kCarol);
    for (const auto& [bucket, album] : {std::pair{kAlice, m_album}, std::pair{kCarol, carols}}) {
        VlShareListAddRequest request;
        request.setRecipName(u"dora@example.test");
        request.setDefaultPermsetKey();
        request.setSendEmail(true);
        request.addCollectionPath(album);
        ASSERT_EQ(outcome(saveRequest(request, bucket, bucket, u"inv1")).first,
                  VlShareService::kStatusDone);
    }
    std::vector<std::string> senders;
    for (const auto& file : outboxFiles()) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("From: ", 0) == 0) {
                // "From: " has 6 characters and the line ends in a carriage return, so 7 are taken
                // off the length. The file name is put in front to tie each sender to the file
                // written for that bucket.
                senders.push_back(file.filename().string() + " " + line.substr(6, line.size() - 7));
            }
        }
    }
    EXPECT_EQ(senders, (std::vector<std::string>{"10000_inv1.eml \"Alice\" <alice@example.com>",
                                                 "10001_inv1.eml \"Carol\" <carol@example.com>"}));
}

// The Message-ID of every message in the outbox, by file name.
std::map<std::string, std::string> messageIds(const std::vector<std::filesystem::path>& files) {
    // "Message-ID: " is 12 characters long and the carriage return makes 13. A file without such a
    // line gets no entry, so comparing the whole map also shows a missing id.
    std::map<std::string, std::string> ids;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Message-ID: ", 0) == 0) {
                ids[file.filename().string()] = line.substr(12, line.size() - 13);
            }
        }
    }
    return ids;
}

// Mail programs may treat two messages with the same Message-ID as one, so the id needs the bucket
// as much as the file name does.
TEST_F(ShareServiceTest, TwoUsersRequestsAtTheSameLeafCarryDifferentMessageIds) {
    const VlPath carols = saveCollection(kCarol);
    for (const auto& [bucket, album] : {std::pair{kAlice, m_album}, std::pair{kCarol, carols}}) {
        VlShareListAddRequest invitation;
        invitation.setRecipName(u"dora@example.test");
        invitation.setDefaultPermsetKey();
        invitation.setSendEmail(true);
        invitation.addCollectionPath(album);
        ASSERT_EQ(outcome(saveRequest(invitation, bucket, bucket, u"inv1")).first,
                  VlShareService::kStatusDone);
        VlShareUpdateNotificationRequest notice;
        notice.addCollectionPath(album);
        ASSERT_EQ(outcome(saveRequest(notice, bucket, bucket, u"note1")).first,
                  VlShareService::kStatusDone);
    }
    // The id is the file name without ".eml". A notice adds the message's position, .0 for the
    // first, since one request can write several messages; an invitation has no such number.
    EXPECT_EQ(messageIds(outboxFiles()),
              (std::map<std::string, std::string>{
                  {"10000_inv1.eml", "<10000_inv1@photos-server>"},
                  {"10000_note1.0.eml", "<10000_note1.0@photos-server>"},
                  {"10001_inv1.eml", "<10001_inv1@photos-server>"},
                  {"10001_note1.0.eml", "<10001_note1.0@photos-server>"}}));
}

// A notice goes out to everybody or to nobody: when one message cannot be put in place, those
// already placed are taken back.
TEST_F(ShareServiceTest, ANoticeWhoseMessagesCannotAllBePutInPlaceLeavesNone) {
    for (const char16_t* recipient :
         {u"carol@example.com", u"dora@example.test", u"erin@example.com"}) {
        ASSERT_EQ(outcome(saveAddRequest(kAlice, recipient, m_album)).first,
                  VlShareService::kStatusDone);
    }
    // The second message's place is taken by a folder: its rename fails after the first one's.
    const std::filesystem::path blocked = std::filesystem::path(outbox()) / "10000_note.1.eml";
    // Creating the inner folder also creates the outbox, which does not exist yet as no share
    // asked for mail. It keeps the blocking folder from being empty too, so a plain remove cannot
    // clear the place.
    std::filesystem::create_directories(blocked / "x");
    VlShareUpdateNotificationRequest notice;
    notice.addCollectionPath(m_album);
    EXPECT_EQ(outcome(saveRequest(notice, kAlice, kAlice, u"note")),
              (std::pair<uint32_t, std::u16string>{3, u"The notice could not be written."}));
    // Only the blocking folder is left. The first message is gone again, and no half-finished file
    // remains, since outboxFiles() lists every entry whatever its name.
    EXPECT_EQ(outboxFiles(), std::vector<std::filesystem::path>{blocked});
}

// Both bounds are tried in turn: first the size with few messages, then the number with small
// ones.
TEST_F(ShareServiceTest, OneUsersMailIsBoundedAndRefusedInWordsPastTheBound) {
    service().stop();
    service().Configure(
        *vl_volume_test::configRoot("<share_service enabled='true' outbox='" + outbox() +
                                    "' mail_messages_per_hour='3' mail_megabytes_per_hour='1'/>"));
    service().start();
    const std::u16string bound =
        u"The mail of this request would pass what one user may send in an hour (at most 3 "
        u"messages and 1 MB, the last hour's mail included): nothing was sent.";
    // A notice of the most characters, 9 octets each in the mail, to two people: 1.2 MB.
    for (const char16_t* recipient : {u"carol@example.com", u"dora@example.test"}) {
        ASSERT_EQ(outcome(saveAddRequest(kAlice, recipient, m_album)).first,
                  VlShareService::kStatusDone);
    }
    VlShareUpdateNotificationRequest large;
    // The character takes three octets in UTF-8, each written in the mail as an equals sign and
    // two hex digits, hence nine. One message is 65536 * 9 = 589824 octets and would fit into 1
    // MB; the two together are 1179648 and do not.
    large.setEmailBody(std::u16string(VlOutboxMessage::kMaxBody, u'\u5199'));
    large.addCollectionPath(m_album);
    EXPECT_EQ(outcome(saveRequest(large, kAlice, kAlice)), std::make_pair(3u, bound));
    // The first message alone would have stayed within the bound, but the request is measured as a
    // whole and neither is written. Refused mail does not use up the hour either, as the three
    // messages below still go through.
    EXPECT_TRUE(outboxFiles().empty());

    // Two messages, then one invitation: three in the hour. A fourth message of alice's is
    // refused, with nothing stored for it; carol's mail is her own.
    VlShareUpdateNotificationRequest notice;
    notice.addCollectionPath(m_album);
    EXPECT_EQ(outcome(saveRequest(notice, kAlice, kAlice)).first, VlShareService::kStatusDone);
    EXPECT_EQ(outcome(saveAddRequest(kAlice, u"frank@example.test", m_album, true)).first,
              VlShareService::kStatusDone);
    EXPECT_EQ(outcome(saveAddRequest(kAlice, u"gina@example.test", m_album, true)),
              std::make_pair(3u, bound));
    VlShareUpdateNotificationRequest again;
    again.addCollectionPath(m_album);
    // By now frank belongs to the album as well, so this notice would take three more messages on
    // top of the three already sent.
    EXPECT_EQ(outcome(saveRequest(again, kAlice, kAlice)), std::make_pair(3u, bound));
    const VlPath carols = saveCollection(kCarol);
    EXPECT_EQ(outcome(saveAddRequest(kCarol, u"gina@example.test", carols, true)).first,
              VlShareService::kStatusDone);
    // Two from the notice, frank's invitation and the one from carol, whose count is separate from
    // alice's.
    EXPECT_EQ(outboxFiles().size(), 4u);
    std::vector<std::u16string> unresolved;
    for (const auto& object : objectsOf(kAlice, u"VlUnresolvedShare")) {
        unresolved.push_back(dynamic_cast<const VlUnresolvedShare&>(*object).getRecip());
    }
    // Sorted because the comparison must not depend on the order in which the query reports the
    // objects. Gina is missing: her refused invitation stored no share in alice's bucket, and the
    // one from carol lies in carol's.
    std::sort(unresolved.begin(), unresolved.end());
    EXPECT_EQ(unresolved,
              (std::vector<std::u16string>{u"dora@example.test", u"frank@example.test"}));
}

// A restart frees no user of her hourly bound: the messages of the last hour still in the
// outbox count again for their senders.
TEST_F(ShareServiceTest, TheHoursMailStillCountsAfterARestart) {
    service().stop();
    // The size bound is left out here, so the default applies; it shows up as the 64 MB in the
    // text expected below.
    service().Configure(*vl_volume_test::configRoot("<share_service enabled='true' outbox='" +
                                                    outbox() + "' mail_messages_per_hour='3'/>"));
    service().start();
    for (const char16_t* recipient : {u"carol@example.com", u"dora@example.test"}) {
        ASSERT_EQ(outcome(saveAddRequest(kAlice, recipient, m_album)).first,
                  VlShareService::kStatusDone);
    }
    VlShareUpdateNotificationRequest notice;
    notice.addCollectionPath(m_album);
    // The notice writes two messages, to carol and dora, and leaves one of the three for the time
    // after the restart.
    ASSERT_EQ(outcome(saveRequest(notice, kAlice, kAlice)).first, VlShareService::kStatusDone);
    service().stop();
    // Started again with the same settings and the same outbox, whose files are what the earlier
    // messages are counted from.
    service().start();
    // The third message still fits. It shows that the restart counts the two earlier ones as two
    // and does not simply block the user.
    EXPECT_EQ(outcome(saveAddRequest(kAlice, u"frank@example.test", m_album, true)).first,
              VlShareService::kStatusDone);
    EXPECT_EQ(outcome(saveAddRequest(kAlice, u"gina@example.test", m_album, true)),
              std::make_pair(3u, std::u16string(u"The mail of this request would pass what one "
                                                u"user may send in an hour (at most 3 messages "
                                                u"and 64 MB, the last hour's mail included): "
                                                u"nothing was sent.")));
    const VlPath carols = saveCollection(kCarol);
    // The messages found at the start are counted for the user who sent them, so alice's three
    // leave carol's hour untouched.
    EXPECT_EQ(outcome(saveAddRequest(kCarol, u"gina@example.test", carols, true)).first,
              VlShareService::kStatusDone);
}

}  // namespace
