/*
 * Checks how an authentication token is stored in a record and read back, and that a record with a
 * field absent or of the wrong type makes load throw. Small helpers read single fields, build a
 * token with no default values, and compare two tokens getter by getter. The remaining tests cover
 * clearing the identity and creating a token by its class name.
 */
#include "framework/auth/vl_auth_token.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/value/vl_value.h"

namespace {

std::u16string stringField(const VlRecord& record, const char* name) {
    VlValue value;
    std::u16string text;
    EXPECT_TRUE(record.getField(name).getValue(value)) << name;
    EXPECT_TRUE(value.getString(text)) << name;
    return text;
}

uint64_t uintField(const VlRecord& record, const char* name) {
    // Starts at 99, a value no test expects, so a read that fails without writing cannot pass for
    // the 0 of a default token.
    uint64_t number = 99;
    EXPECT_TRUE(record.getField(name).getUInt64(number)) << name;
    return number;
}

// Each value differs from its default, so a field lost on the way shows up as a mismatch. The
// display name has characters outside ASCII, and the id is negative.
VlAuthToken sampleToken() {
    VlAuthToken token;
    token.setDomain(u"velmorant");
    token.setDisplayName(u"Zo\u00eb \u20ac");
    token.setUserId(-5);
    token.setRoles(0x7fffffff);
    token.setIPAddress(u"10.1.2.3");
    token.setAgentName(u"syncManager");
    return token;
}

void expectSameToken(const VlAuthToken& a, const VlAuthToken& b) {
    EXPECT_EQ(a.getDomain(), b.getDomain());
    EXPECT_EQ(a.getDisplayName(), b.getDisplayName());
    EXPECT_EQ(a.getUserId(), b.getUserId());
    EXPECT_EQ(a.getRoles(), b.getRoles());
    EXPECT_EQ(a.getIPAddress(), b.getIPAddress());
    EXPECT_EQ(a.getAgentName(), b.getAgentName());
}

TEST(VlAuthToken, DefaultTokenSavesItsDefaults) {
    VlAuthToken token;
    VlRecord record;
    token.save(record);
    EXPECT_EQ(record.fieldCount(), 6u);
    EXPECT_EQ(stringField(record, "domain"), u"(local)");
    EXPECT_EQ(stringField(record, "displayName"), u"");
    EXPECT_EQ(stringField(record, "IPAddress"), u"127.0.0.1");
    EXPECT_EQ(stringField(record, "agentName"), u"(unknown)");
    EXPECT_EQ(uintField(record, "userId"), 0u);
    EXPECT_EQ(uintField(record, "roles"), 0u);
}

TEST(VlAuthToken, RoundTripsThroughSerialisedRecord) {
    const VlAuthToken original = sampleToken();
    VlRecord record;
    // Saves from a temporary copy, since the original is const and is needed unchanged for the
    // comparison. The id -5 becomes 4294967296 - 5 = 4294967291, which is 0xfffffffb.
    VlAuthToken(original).save(record);
    // A negative id is kept as its 32-bit pattern in the uint field.
    EXPECT_EQ(uintField(record, "userId"), 0xfffffffbu);
    record.serialize();

    // Begins with the defaults, so the sample values compared below can have come from the record
    // alone.
    VlAuthToken loaded;
    loaded.load(record);
    expectSameToken(loaded, original);

    VlAuthToken copy(original);
    expectSameToken(copy, original);
    VlAuthToken assigned;
    assigned = original;
    expectSameToken(assigned, original);
}

TEST(VlAuthToken, LoadingAnIncompleteRecordFails) {
    struct Case {
        const char* breakField;  // field to leave out or spoil
        bool asString;           // false: left out
        const char16_t* message;
    };
    // An absent field is reported with status 2 and a field of the wrong type with status 1; the
    // message also names the field.
    const Case cases[] = {
        {"roles", false, u"exchange of roles failed with status 2"},
        {"domain", false, u"exchange of domain failed with status 2"},
        {"userId", true, u"exchange of userId failed with status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.breakField);
        VlRecord source;
        sampleToken().save(source);
        VlRecord broken;
        // Builds the broken record by copying the good one field by field, so it differs in the
        // one field named by the case.
        for (VlRecordFieldIterator it = source.fieldsBegin(); it.isValid(); ++it) {
            const VlRecordField& field = it.loadCurrent();
            const std::string name = field.getName();
            if (name == c.breakField) {
                if (c.asString) {
                    // The text looks like a number but is stored as a string, and load does not
                    // convert it to the unsigned id.
                    broken.getOrCreateField(name).setString(u"12");
                }
                continue;
            }
            VlValue value;
            field.getValue(value);
            broken.getOrCreateField(name).setValue(value);
        }
        VlAuthToken token;
        try {
            token.load(broken);
            // Reached when load does not throw. The failure is recorded without leaving the loop,
            // so the other cases still run.
            ADD_FAILURE() << "load succeeded";
        } catch (const VlRecordException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
}

TEST(VlAuthToken, ClearIdentityKeepsAddressAndAgent) {
    VlAuthToken token = sampleToken();
    // The domain becomes empty here, not the "(local)" of a newly made token, so clearing is not
    // the same as going back to the defaults.
    token.clearIdentity();
    EXPECT_EQ(token.getDomain(), u"");
    EXPECT_EQ(token.getDisplayName(), u"");
    EXPECT_EQ(token.getUserId(), 0);
    EXPECT_EQ(token.getRoles(), 0);
    EXPECT_EQ(token.getIPAddress(), u"10.1.2.3");
    EXPECT_EQ(token.getAgentName(), u"syncManager");
}

TEST(VlAuthToken, IsMadeByItsFactory) {
    std::unique_ptr<VlObject> made = VlObjectManager::instance().createObject(u"VlAuthToken");
    // The cast gives a second view of the object, while made keeps ownership and must outlive it.
    auto* token = dynamic_cast<VlAuthToken*>(made.get());
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->getDomain(), u"(local)");
}

}  // namespace
