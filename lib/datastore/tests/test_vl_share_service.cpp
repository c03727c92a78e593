// The share service over a real server-mode store: requests it carries out and those it
// refuses, each answered once with a status and a text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/serve/vl_share_service.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/serve_test_support.h"
#include "datastore/volume/vl_internal_token.h"
#include "datastore/volume/vl_volume.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_field.h"

namespace {

using namespace vl_serve_test;

constexpr int32_t kAlice = 10000;
constexpr int32_t kCarol = 10001;
constexpr int32_t kErin = 10002;

class ShareServiceTest : public ServingStoreTest {
  protected:
    void SetUp() override {
        ServingStoreTest::SetUp();
        for (const auto& [name, display] :
             {std::pair{u"alice@example.com", u"Alice"}, std::pair{u"carol@example.com", u"Carol"},
              std::pair{u"erin@example.com", u"Erin"}}) {
            auto user = makeUser(name, display, u"pw", 1, VlUser::kNoUserId, 7);
            ASSERT_TRUE(handler().createUser(*user));
        }
        m_session = std::make_unique<VlDatastoreSession>(nullptr);
        m_session->open(internalToken(u"test"));
        m_album = saveCollection(kAlice);
        service().Configure(*vl_volume_test::configRoot("<share_service enabled='true' outbox='" +
                                                        outbox() + "'/>"));
        service().start();
    }
    void TearDown() override {
        service().stop();
        m_session->close();
        ServingStoreTest::TearDown();
    }

    static VlShareService& service() { return VlShareService::instance(); }
    std::string outbox() const { return dir.file("outbox"); }

    // A collection of the bucket that grants read on "files" by default.
    VlPath saveCollection(int32_t bucket, bool reshare = false) {
        VlContactGroup group;
        VlPath path;
        EXPECT_EQ(m_session->reserveDsId(bucket, path), 0);
        const std::u16string leaf = path.getLeaf();
        group.setObjDsId(&leaf, path);
        VlPermissionsSet perms;
        perms.setPermission(u"files", VlAcl::kRead);
        perms.setColPerms(1);
        group.setDefaultPerms(perms);
        group.setReshare(reshare);
        EXPECT_EQ(m_session->saveObject(group), 0);
        return group.getPath();
    }

    // Saves a pending add request of `bucket` for `collection`; `spoil` breaks its record.
    VlPath saveAddRequest(int32_t bucket, const std::u16string& recipient, const VlPath& collection,
                          bool sendEmail = false, bool spoil = false) {
        VlShareListAddRequest request;
        VlPath path;
        EXPECT_EQ(m_session->reserveDsId(bucket, path), 0);
        const std::u16string leaf = path.getLeaf();
        request.setObjDsId(&leaf, path);
        request.setStatusCode(VlShareService::kStatusPending);
        request.setRecipName(recipient);
        request.setDefaultPermsetKey();
        request.setSendEmail(sendEmail);
        request.setEmailMsg(u"Look");
        request.addCollectionPath(collection);
        VlRecord& record = request.getRecord();
        if (spoil) {
            // A text field holding a number: the request no longer loads.
            record.getOrCreateField("recip_name").setUInt32(5);
        }
        EXPECT_EQ(m_session->saveRecord(record, 0), 0);
        return path;
    }

    // Waits (10 s at most) for the request to leave status 1; its status and text.
    std::pair<uint32_t, std::u16string> outcome(const VlPath& path) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
        return aclMaskOn(bucket, user, vector, m_album);
    }
    uint32_t aclMaskOn(int32_t bucket, int32_t user, const std::u16string& vector,
                       const VlPath& collection) {
        std::unique_ptr<VlDatastoreObject> object;
        const VlPath path = VlDsIdManager::instance().getUserAclDsId(bucket, user);
        if (m_session->getObject(path, object) != 0) {
            return 0;
        }
        auto* acl = dynamic_cast<VlAcl*>(object.get());
        return acl == nullptr ? 0 : acl->getMask(vector, collection);
    }

    // Made once the store runs: a session takes the volume manager installed when it is made.
    std::unique_ptr<VlDatastoreSession> m_session;
    VlPath m_album;
};

TEST_F(ShareServiceTest, AnOwnersShareIsCarriedOutAndGrantsTheDefaultRights) {
    const VlPath request = saveAddRequest(kAlice, u" Carol@Example.COM ", m_album);
    EXPECT_EQ(outcome(request), (std::pair<uint32_t, std::u16string>{2, u""}));
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), VlAcl::kRead);
    EXPECT_EQ(aclMask(kAlice, kCarol, u"self"), 1u);
}

TEST_F(ShareServiceTest, RefusedRequestsGetStatusThreeAndGrantNothing) {
    struct Case {
        const char* what;
        int32_t bucket;
        std::u16string recipient;
        VlPath collection;
        bool spoil;
        std::u16string text;
    };
    const std::u16string carol = u"carol@example.com";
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
    EXPECT_EQ(aclMask(kAlice, kCarol, u"files"), 0u);
    EXPECT_EQ(aclMask(kAlice, kCarol, u"self"), 0u);
}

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
    EXPECT_EQ(aclMaskOn(kAlice, kErin, u"files", m_album), 0u);
}

TEST_F(ShareServiceTest, AnAddressThatIsNoUserGetsOneInvitationReadableOnlyByTheService) {
    const VlPath request =
        saveAddRequest(kAlice, u"dora@example.test", m_album, /*sendEmail=*/true);
    EXPECT_EQ(outcome(request).first, VlShareService::kStatusDone);
    std::vector<std::filesystem::path> messages;
    for (const auto& entry : std::filesystem::directory_iterator(outbox())) {
        messages.push_back(entry.path());
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::filesystem::status(messages[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
