// The handshake bodies and their two composite field kinds: the byte sequence and the
// capability map, as records.
#include "framework/message/vl_handshake_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/message/vl_capability.h"
#include "framework/message/vl_empty_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

namespace {

// The record starts unbound and is bound by getSubrecord. A failure is recorded with the field's
// name and the test goes on, since ASSERT cannot be used in a function that returns a value.
VlRecord subrecordOf(const VlRecord& record, const char* name) {
    VlRecord sub(VlRecord::kUnbound);
    EXPECT_TRUE(record.getField(name).getSubrecord(sub)) << name;
    return sub;
}

// "name=kind:value" for each field of a record, in name order.
std::vector<std::string> fieldList(const VlRecord& record) {
    std::vector<std::string> out;
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        std::string text = std::string(field.getName()) + "=" + std::to_string(field.getType());
        uint64_t value = 0;
        // The number is added only when the field can be read as an unsigned integer, so a string
        // field shows as "key=5" and an integer field as "update_status=2:1".
        if (field.getUInt64(value)) {
            text += ":" + std::to_string(value);
        }
        out.push_back(text);
    }
    return out;
}

// Turns the outcome of a load into text: the message of a record exception, or "loaded". An
// exception of another type passes through and fails the test.
std::string loadError(VlObject& object, VlRecord& record) {
    try {
        object.load(record);
    } catch (const VlRecordException& e) {
        return wideToOsUtf8(e.getMessage());
    }
    return "loaded";
}

VlCapability agentCapability() {
    return VlCapability(vl_msg::kAgentCapabilityKey, u"velmorant/apps/photos/desktop",
                        VlVersion(3, 0, 0, 0, 0), vl_msg::kUpdateOptional);
}

TEST(HandshakeFields, ByteSequenceIsOneUintFieldPerByteAndANullEnd) {
    VlAuthenticationRequest request;
    // The values above 7F show that bytes are stored unsigned: 0x80 becomes 128 and 0xFF becomes
    // 255, not negative numbers.
    request.hash = {0x00, 0x7F, 0x80, 0xFF};
    VlRecord record;
    request.save(record);
    const VlRecord hash = subrecordOf(record, "hash");
    EXPECT_TRUE(hash.getObjectType().empty()) << "the container has no type block";
    // Names are the index padded to ten digits, so name order is also numeric order. Four bytes
    // take the names 0 to 3, and a field of kind 0 under name 4 marks the end.
    EXPECT_EQ(fieldList(hash),
              (std::vector<std::string>{"0000000000=2:0", "0000000001=2:127", "0000000002=2:128",
                                        "0000000003=2:255", "0000000004=0"}));

    request.hash.clear();
    VlRecord empty;
    request.save(empty);
    // With no bytes the end marker moves to index 0, so an empty sequence is still written as a
    // record with one field.
    EXPECT_EQ(fieldList(subrecordOf(empty, "hash")), (std::vector<std::string>{"0000000000=0"}));
}

TEST(HandshakeFields, ByteSequenceLoadStopsAtTheFirstGap) {
    VlRecord bytes;
    bytes.setObjectType(VlObjectType(u"SomeList"));  // a type block is accepted too
    bytes.getOrCreateField("0000000000").setUInt32(10);
    bytes.getOrCreateField("0000000001").setUInt32(11);
    // Index 2 is left out, so the load gives 10 and 11 and never reaches 13. No end marker is
    // present either: a missing field ends the sequence as well.
    bytes.getOrCreateField("0000000003").setUInt32(13);
    VlRecord record;
    record.getOrCreateField("username").setString(u"u");
    record.getOrCreateField("domain").setString(u"d");
    record.getOrCreateField("hash").setSubrecord(bytes);
    VlAuthenticationRequest request;
    // Six old bytes are in place before the load, so the result also proves that the old content
    // is replaced and not just overwritten at the front.
    request.hash = {1, 2, 3, 4, 5, 6};
    request.load(record);
    EXPECT_EQ(request.hash, (std::vector<uint8_t>{10, 11}));

    // A value of another kind also ends the sequence.
    bytes.getOrCreateField("0000000001").setString(u"11");
    record.getOrCreateField("hash").setSubrecord(bytes);
    request.load(record);
    EXPECT_EQ(request.hash, (std::vector<uint8_t>{10}));

    // The two status numbers differ in cause: 1 when the field is there but is not a record, 2
    // when it is missing altogether.
    record.getOrCreateField("hash").setUInt32(5);
    EXPECT_EQ(loadError(request, record), "exchange of hash failed with status 1");
    VlRecord missing;
    missing.getOrCreateField("username").setString(u"u");
    missing.getOrCreateField("domain").setString(u"d");
    EXPECT_EQ(loadError(request, missing), "exchange of hash failed with status 2");
}

TEST(HandshakeFields, CapabilityMapHoldsEachCapabilitysOwnRecord) {
    VlHelloRequest hello;
    // The map is keyed by the capability's own key, which becomes the field name in the saved map,
    // while the value is saved as a complete typed record.
    hello.capabilities[vl_msg::kAgentCapabilityKey] = agentCapability();
    VlRecord record;
    hello.save(record);
    EXPECT_EQ(record.getObjectType().getText(), u"VlHelloRequest");
    const VlRecord map = subrecordOf(record, "capabilities");
    EXPECT_TRUE(map.getObjectType().empty()) << "the container has no type block";
    ASSERT_EQ(map.fieldCount(), 1u);
    const VlRecord entry = subrecordOf(map, "velmorant.agent");
    EXPECT_EQ(entry.getObjectType().getText(), u"VlCapability");
    // The version is a record of its own, hence kind 6, and key and name are strings of kind 5.
    // The status is the only field that reads as a number.
    EXPECT_EQ(fieldList(entry),
              (std::vector<std::string>{"key=5", "name=5", "update_status=2:1", "version=6"}));
    EXPECT_EQ(subrecordOf(entry, "version").getObjectType().getText(), u"VlVersion");

    record.serialize();
    VlHelloRequest loaded;
    loaded.load(record);
    ASSERT_EQ(loaded.capabilities.size(), 1u);
    const VlCapability& capability = loaded.capabilities.begin()->second;
    EXPECT_EQ(loaded.capabilities.begin()->first, u"velmorant.agent");
    EXPECT_EQ(capability.getKey(), u"velmorant.agent");
    EXPECT_EQ(capability.getName(), u"velmorant/apps/photos/desktop");
    EXPECT_EQ(capability.getVersion().getMajor(), 3);
    EXPECT_EQ(capability.getUpdateStatus(), vl_msg::kUpdateOptional);
}

TEST(HandshakeFields, CapabilityMapSkipsNullEntriesAndFailsOnBadOnes) {
    VlRecord saved;
    agentCapability().save(saved);
    VlRecord map;
    map.getOrCreateField("velmorant.agent").setSubrecord(saved);
    // A null field stands for no capability and is skipped without an error.
    map.getOrCreateField("removed").setValue(VlValue());
    VlRecord record;
    record.getOrCreateField("capabilities").setSubrecord(map);
    VlHelloRequest hello;
    // An entry from before the load must vanish, because loading replaces the map and does not
    // merge into it.
    hello.capabilities[u"stale"] = VlCapability();
    hello.load(record);
    ASSERT_EQ(hello.capabilities.size(), 1u);
    EXPECT_EQ(hello.capabilities.count(u"velmorant.agent"), 1u);

    // An entry that is not a capability record empties the map and fails with status 1.
    map.getOrCreateField("broken").setUInt32(1);
    record.getOrCreateField("capabilities").setSubrecord(map);
    EXPECT_EQ(loadError(hello, record), "exchange of capabilities failed with status 1");
    // The valid "velmorant.agent" entry is gone too: one bad entry discards the whole map, not
    // just itself.
    EXPECT_TRUE(hello.capabilities.empty());
}

// A copy of `record` (type included) without the field `skip`.
VlRecord without(const VlRecord& record, const std::string& skip) {
    VlRecord copy;
    // The type is copied along, so a failing load points to the left-out field and not to a record
    // without a type.
    copy.setObjectType(record.getObjectType());
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        if (field.getName() == skip) {
            continue;
        }
        VlRecordField target = copy.getOrCreateField(field.getName());
        // Kind 6 is a nested record, which is fetched and stored through the subrecord calls.
        // Fields of other kinds are carried over as plain values.
        if (field.getType() == 6) {
            VlRecord sub(VlRecord::kUnbound);
            field.getSubrecord(sub);
            target.setSubrecord(sub);
        } else {
            VlValue value;
            field.getValue(value);
            target.setValue(value);
        }
    }
    return copy;
}

TEST(HandshakeBodies, MissingFieldsFailWithTheirKey) {
    VlHelloResponse response;
    response.salt = {1, 2, 3, 4};
    VlRecord record;
    response.save(record);
    VlRecord noSalt = without(record, "salt");
    VlHelloResponse loaded;
    // The message names the field that was left out, which lets a failed exchange be traced to its
    // key.
    EXPECT_EQ(loadError(loaded, noSalt), "exchange of salt failed with status 2");

    VlCapability capability = agentCapability();
    VlRecord saved;
    capability.save(saved);
    VlRecord noVersion = without(saved, "version");
    VlCapability partial;
    EXPECT_EQ(loadError(partial, noVersion), "exchange of version failed with status 2");
    // The version is removed first and then put back as a string under the same name, so the field
    // exists but has the wrong kind, giving status 1 instead of 2.
    VlRecord flatVersion = without(saved, "version");
    flatVersion.getOrCreateField("version").setString(u"3.0");
    EXPECT_EQ(loadError(partial, flatVersion), "exchange of version failed with status 1");
}

TEST(HandshakeBodies, NegativeUserIdTravelsAsAllBitsSet) {
    VlAuthResponse response;
    response.userId = -1;
    response.authenticationResult = 3;
    VlRecord record;
    response.save(record);
    uint64_t stored = 0;
    ASSERT_TRUE(record.getField("userId").getUInt64(stored));
    // The id is widened from its 32-bit pattern: -1 is stored as 4294967295, not as 64 set bits.
    // Loading turns that pattern back into -1.
    EXPECT_EQ(stored, 0xFFFFFFFFu);
    EXPECT_EQ(record.getField("userId").getType(), 2);
    record.serialize();
    VlAuthResponse loaded;
    // A value other than the expected one is set first, so the check fails if the load leaves the
    // field alone.
    loaded.userId = 5;
    loaded.load(record);
    EXPECT_EQ(loaded.userId, -1);
    EXPECT_EQ(loaded.authenticationResult, 3);
    EXPECT_FALSE(loaded.authenticated);
}

TEST(HandshakeBodies, BodiesAreMadeFromTheirRecordsByTypeName) {
    VlCreateChanRequest request;
    request.channelID = -2;
    request.objectType = u"VlNameResolverChannel";
    VlRecord record;
    request.save(record);
    record.serialize();
    // The class is picked from the type name in the record, and the caller gets ownership through
    // the base class. The cast below gives null if another class was made.
    std::unique_ptr<VlObject> made = VlObjectManager::instance().createObject(record);
    auto* loaded = dynamic_cast<VlCreateChanRequest*>(made.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->channelID, -2);
    EXPECT_EQ(loaded->objectType, u"VlNameResolverChannel");
}

// The device's secret is optional both ways: a body without it (an older peer's) loads with
// none, and one that has it says so even when empty (a program that has none yet); a field of
// another kind reads as absent, a long one is cut, and fields nobody knows are ignored.
TEST(HandshakeBodies, TheDeviceSecretIsOptionalBothWaysAndUnknownFieldsAreIgnored) {
    VlAuthenticationRequest request;
    request.username = u"alice@example.com";
    request.hash = {1, 2};
    VlRecord old;
    request.save(old);
    EXPECT_FALSE(old.getField("deviceSecret").isValid()) << "written without a secret";
    old.getOrCreateField("someLaterField").setString(u"x");
    old.serialize();
    VlAuthenticationRequest loaded;
    // The secret is set beforehand so that loading a body without one is seen to clear it.
    loaded.deviceSecret = std::vector<uint8_t>{9};
    EXPECT_EQ(loadError(loaded, old), "loaded");
    EXPECT_FALSE(loaded.deviceSecret.has_value());

    // An empty secret and a missing one must stay apart: the empty vector still loads with
    // has_value() true, as the 32-byte one does.
    for (const std::vector<uint8_t>& secret :
         {std::vector<uint8_t>{}, std::vector<uint8_t>(32, 0xA5)}) {
        request.deviceSecret = secret;
        VlRecord record;
        request.save(record);
        record.serialize();
        ASSERT_EQ(loadError(loaded, record), "loaded");
        ASSERT_TRUE(loaded.deviceSecret.has_value());
        EXPECT_EQ(*loaded.deviceSecret, secret);
    }
    VlRecord odd;
    request.save(odd);
    // The request still holds the 32-byte secret from the loop, so this replaces a valid field
    // with a number. Unlike a required field such as the hash, the wrong kind does not make the
    // load fail.
    odd.getOrCreateField("deviceSecret").setUInt32(7);
    EXPECT_EQ(loadError(loaded, odd), "loaded");
    EXPECT_FALSE(loaded.deviceSecret.has_value());
    request.deviceSecret = std::vector<uint8_t>(1000, 1);
    VlRecord longer;
    request.save(longer);
    EXPECT_EQ(loadError(loaded, longer), "loaded");
    // A secret of 1000 bytes is cut to the limit and the load still succeeds.
    EXPECT_EQ(loaded.deviceSecret->size(), kMaxDeviceSecretBytes);

    VlAuthResponse response;
    response.authenticated = true;
    response.authenticationResult = 4;
    VlRecord plain;
    response.save(plain);
    EXPECT_FALSE(plain.getField("deviceSecret").isValid());
    response.deviceSecret = std::vector<uint8_t>(32, 7);
    VlRecord given;
    response.save(given);
    given.serialize();
    VlAuthResponse reply;
    ASSERT_EQ(loadError(reply, given), "loaded");
    // Both sides are optionals, so this compares presence as well as bytes.
    EXPECT_EQ(reply.deviceSecret, response.deviceSecret);
    // The reply still holds the secret from the load just before, so this shows that a response
    // without one clears it too.
    ASSERT_EQ(loadError(reply, plain), "loaded");
    EXPECT_FALSE(reply.deviceSecret.has_value());
}

}  // namespace
