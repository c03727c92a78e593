/*
 * Checks run-time type chains, the manager that maps names and classes to factories, and how
 * objects save and load through records. A chain is text such as
 * "VlTestPhoto.VlTestDatastoreObject", most derived name first, with the root VlObject left out.
 * The chain tests work on separate values, but the manager tests share the one VlObjectManager of
 * the process. Tests that add factories of their own take them out again, because the manager
 * keeps pointers to factories that die with the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log_msg.h"
#include "framework/object/vl_object.h"
#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Classes of this test, registered the way every unit registers its own.
class VlTestDatastoreObject : public VlObject {
  public:
    // Stores the direction of each call, so a test can tell saves (0) from loads (1) and count
    // them. VlTestPhoto inherits this.
    void exchange(VlRecordExchange& ex) override { directions.push_back(ex.direction); }
    std::vector<uint32_t> directions;
};
class VlTestPhoto : public VlTestDatastoreObject {};
class VlTestAbstractOp : public VlObject {};
// Stays without a registration, so that lookups by class have a case that must end at the default
// factory.
class VlTestUnregistered : public VlObject {};

// The subclass is registered ahead of its parent, so the two-name chain the tests expect has to
// come out right even when the parent's name is not yet known.
VL_REGISTER_OBJECT(VlTestPhoto, VlTestDatastoreObject);
VL_REGISTER_OBJECT(VlTestDatastoreObject, VlObject);
VL_REGISTER_ABSTRACT_OBJECT(VlTestAbstractOp, VlObject);

// Writes the type into a buffer, then reads the raw bytes back until none are left, giving two
// lower-case hex digits per byte. Comparing this text pins the exact byte layout, which a write
// and read round trip alone would not.
std::string streamHex(VlObjectType& type) {
    VlBuf buf(4096, true);
    VlBufWriter writer(buf);
    type.write(writer);
    VlBufReader reader(buf);
    std::string out;
    // Two digits and the terminating null that snprintf adds.
    char two[3];
    while (reader.available() > 0) {
        std::snprintf(two, sizeof two, "%02x", reader.readU8());
        out += two;
    }
    return out;
}

}  // namespace

TEST(VlObjectType, ChainOperations) {
    const VlObjectType photo(u"VlPhoto.VlImg.VlFileGroup.VlDatastoreObject");
    EXPECT_EQ(photo.getTypeName(), u"VlPhoto");
    EXPECT_EQ(photo.lastName(), u"VlDatastoreObject");
    EXPECT_TRUE(photo.isA(u"VlFileGroup"));
    // VlObject is not in the text, yet each chain counts as derived from it.
    EXPECT_TRUE(photo.isA(u"VlObject"));
    EXPECT_FALSE(photo.isA(u"VlAlbum"));
    const VlObjectType fileGroup(u"VlFileGroup.VlDatastoreObject");
    EXPECT_TRUE(photo.isSubtypeOf(fileGroup));
    EXPECT_FALSE(fileGroup.isSubtypeOf(photo));

    // The empty text and the root's own name mean the same type: it reports the name VlObject but
    // prints as nothing.
    for (const char16_t* text : {u"", u"VlObject"}) {
        const VlObjectType root(text);
        EXPECT_TRUE(root.empty());
        EXPECT_EQ(root.getTypeName(), u"VlObject");
        EXPECT_EQ(root.lastName(), u"VlObject");
        std::u16string printed;
        root.print(printed);
        EXPECT_EQ(printed, u"");
    }
    EXPECT_EQ(VlObjectType(u"A.B.").getNames().size(), 2u);  // empty last piece ignored
    // VlObject is dropped from a chain when the text is parsed, even in the middle, which is why
    // "A.VlObject.B" equals "A.B" below.
    EXPECT_EQ(VlObjectType(u"A.VlObject").getText(), u"A");

    VlObjectType img(u"VlImg.VlFileGroup.VlDatastoreObject");
    EXPECT_TRUE(img.becomeParent());
    EXPECT_EQ(img.getText(), u"VlFileGroup.VlDatastoreObject");
    VlObjectType one(u"VlUser");
    // With one name there is no parent to move to, so the call returns false and keeps "VlUser"
    // instead of leaving an empty type.
    EXPECT_FALSE(one.becomeParent());
    EXPECT_EQ(one.getText(), u"VlUser");
    EXPECT_EQ(VlObjectType(u"A.B"), VlObjectType(u"A.VlObject.B"));
    EXPECT_FALSE(VlObjectType(u"A.B") == VlObjectType(u"A"));
}

TEST(VlObjectType, StreamForm) {
    VlObjectType ab(u"A.B");
    // 02 is the number of names; then each name follows as its length and its characters: 01 41
    // for "A", 01 42 for "B". The empty type is the count 00 alone.
    EXPECT_EQ(streamHex(ab), "0201410142");
    VlObjectType empty;
    EXPECT_EQ(streamHex(empty), "00");

    VlBuf buf(4096, true);
    VlBufWriter writer(buf);
    VlObjectType photo(u"VlPhoto.VlImg");
    photo.write(writer);
    VlBufReader reader(buf);
    // Starts with another name to show that read replaces the old chain and does not add to it.
    VlObjectType back(u"Old");
    back.read(reader);
    EXPECT_EQ(back.getText(), u"VlPhoto.VlImg");

    // A count of four billion names with two bytes behind it ends with the data.
    VlBuf hostile(4096, true);
    VlBufWriter hostileWriter(hostile);
    // The first five bytes form the count, and 01 41 is one complete name, "A". The read of the
    // second name then finds no data and must throw, without first making room for the claimed
    // count.
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41};
    hostileWriter.write(bytes, sizeof bytes);
    VlBufReader hostileReader(hostile);
    EXPECT_THROW(back.read(hostileReader), VlIoException);
}

// Copies and types set from the same text share their names; a change to one must not show
// in the others, before and after the process has kept more texts than it shares.
TEST(VlObjectType, ChangesLeaveSharingTypesAlone) {
    // Each pass builds a text no earlier pass used, from "VlPhoto0.VlImg.VlFileGroup" to
    // "VlPhoto1099.VlImg.VlFileGroup", so the number of distinct texts keeps growing.
    for (int i = 0; i < 1100; ++i) {
        std::u16string text = u"VlPhoto";
        for (char digit : std::to_string(i)) {
            text.push_back(static_cast<char16_t>(digit));
        }
        text += u".VlImg.VlFileGroup";
        const VlObjectType original(text);
        VlObjectType copy = original;
        VlObjectType sameText(text);
        // From here each way of changing a type is used once on an object with the same text:
        // addName, becomeParent, clear and read. The checks come after all four, so a change that
        // leaked into shared names would show in original.
        copy.addName(u"VlDatastoreObject");
        EXPECT_TRUE(sameText.becomeParent());
        VlObjectType cleared(text);
        cleared.clear();
        VlBuf buf(4096, true);
        VlBufWriter writer(buf);
        VlObjectType(u"VlUser").write(writer);
        VlBufReader reader(buf);
        VlObjectType readBack(text);
        readBack.read(reader);

        EXPECT_EQ(original.getText(), text);
        EXPECT_EQ(original.getNames().size(), 3u);
        // A new object made from the text after the changes shows whether the names kept for that
        // text are still intact.
        EXPECT_EQ(VlObjectType(text).getText(), text);
        EXPECT_EQ(copy.getText(), text + u".VlDatastoreObject");
        EXPECT_EQ(sameText.getText(), u"VlImg.VlFileGroup");
        EXPECT_TRUE(cleared.empty());
        EXPECT_EQ(readBack.getText(), u"VlUser");
        EXPECT_EQ(copy.lastName(), u"VlDatastoreObject");
        EXPECT_FALSE(copy == original);
        EXPECT_TRUE(VlObjectType(text) == original);
    }
}

TEST(VlObjectManager, ChainsDoNotDependOnRegistrationOrder) {
    // Only supplies a typeid. All four factories pass the same one, so they are looked up by name
    // alone.
    struct OrderProbe {};
    // Must start sorted: next_permutation stops after the last order in sequence, so only a sorted
    // start visits all 4! = 24.
    std::array<int, 4> order = {0, 1, 2, 3};
    int permutation = 0;
    do {
        // Level 0 is most derived; each level's parent is the next, the last's is VlObject.
        const std::u16string suffix = u"_" + std::u16string(1, char16_t(u'a' + permutation));
        // The suffix runs from "_a" to "_x", one per permutation, so no pass can find a chain that
        // an earlier order left behind.
        const std::u16string names[] = {u"A" + suffix, u"B" + suffix, u"C" + suffix, u"D" + suffix};
        std::vector<std::unique_ptr<VlObjectFactory>> factories;
        for (int level = 0; level < 4; ++level) {
            factories.push_back(std::make_unique<VlObjectFactory>(
                typeid(OrderProbe), names[level], level < 3 ? names[level + 1] : u"VlObject"));
        }
        for (int level : order) {
            VlObjectManager::instance().registerFactory(factories[level].get());
        }
        for (int level = 0; level < 4; ++level) {
            std::u16string expected;
            // Joins the names from this level to the last: level 1 of the first pass expects
            // "B_a.C_a.D_a".
            for (int i = level; i < 4; ++i) {
                expected += (i > level ? u"." : u"") + names[i];
            }
            EXPECT_EQ(VlObjectManager::instance().getFactory(names[level]).getType().getText(),
                      expected)
                << "order " << order[0] << order[1] << order[2] << order[3];
        }
        // The manager was given bare pointers, while the vector owns the factories and destroys
        // them at the end of this pass. They have to be unregistered first or the manager would
        // keep dangling pointers.
        for (const auto& f : factories) {
            VlObjectManager::instance().unregisterFactory(f.get());
        }
        ++permutation;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(permutation, 24);
}

TEST(VlObjectManager, CreatesTheNearestRegisteredAncestor) {
    VlObjectManager& manager = VlObjectManager::instance();
    EXPECT_EQ(manager.getFactory(u"VlTestPhoto").getType().getText(),
              u"VlTestPhoto.VlTestDatastoreObject");

    auto exact = manager.createObject(u"VlTestPhoto.VlTestDatastoreObject");
    EXPECT_EQ(typeid(*exact), typeid(VlTestPhoto));
    // The first name is unknown, so the next name in the chain decides. An object of a newer class
    // is thus created as the nearest class known here.
    auto ancestor = manager.createObject(u"VlNewerPeerClass.VlTestDatastoreObject");
    EXPECT_EQ(typeid(*ancestor), typeid(VlTestDatastoreObject));
    // No name in the chain is known, which leaves the default factory and a plain VlObject.
    auto plain = manager.createObject(u"VlNobodyKnows");
    EXPECT_EQ(typeid(*plain), typeid(VlObject));
    EXPECT_EQ(&manager.getFactory(u"VlNobodyKnows"), &manager.getDefaultFactory());
    EXPECT_EQ(&manager.getFactory(typeid(VlTestUnregistered)), &manager.getDefaultFactory());
    EXPECT_TRUE(manager.getDefaultFactory().getType().empty());

    try {
        manager.createObject(u"VlTestAbstractOp");
        ADD_FAILURE() << "abstract class was instantiated";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getType(), u"VlRecordException");
        EXPECT_EQ(e.getMessage(), u"Cannot instantiate abstract class: VlTestAbstractOp");
    }

    EXPECT_EQ(VlTestPhoto().getObjectType().getText(), u"VlTestPhoto.VlTestDatastoreObject");
    EXPECT_TRUE(VlTestUnregistered().getObjectType().empty());
}

TEST(VlObjectManager, LaterRegistrationReplacesEarlier) {
    struct First : VlObject {};
    struct Second : VlObject {};
    VlObjectFactoryT<First> first(u"VlReplaced", u"VlObject");
    VlObjectFactoryT<Second> second(u"VlReplaced", u"VlObject");
    VlObjectManager& manager = VlObjectManager::instance();
    manager.registerFactory(&first);
    manager.registerFactory(&second);
    // The name now leads to the second factory, but a lookup by class still finds the first, so
    // names and classes are separate entries.
    EXPECT_EQ(typeid(*manager.createObject(u"VlReplaced")), typeid(Second));
    EXPECT_EQ(&manager.getFactory(typeid(First)), &first);  // its class entry stays
    // Both factories are local objects and must leave the manager before the test returns.
    manager.unregisterFactory(&first);
    manager.unregisterFactory(&second);
    EXPECT_EQ(&manager.getFactory(u"VlReplaced"), &manager.getDefaultFactory());
}

TEST(VlObjectManager, RegistrationSurvivesStaticLinking) {
    // Registered by a unit of a static library that nothing here refers to.
    const VlObjectFactory& probe = VlObjectManager::instance().getFactory(u"VlRegistrationProbe");
    EXPECT_EQ(probe.getType().getText(), u"VlRegistrationProbe.VlRegistrationProbeBase");
    auto object = VlObjectManager::instance().createObject(u"VlRegistrationProbe");
    // The class is in another unit's unnamed namespace and cannot be named here, so the check
    // searches the implementation's type name for it.
    EXPECT_NE(std::string(typeid(*object).name()).find("VlRegistrationProbe"), std::string::npos);
    // Default, the probe's two classes and this test's three.
    EXPECT_GE(VlObjectManager::instance().registeredNameCount(), 6u);
}

TEST(VlObject, SaveAndLoadThroughRecords) {
    VlRecord untyped;
    VlTestPhoto photo;
    photo.save(untyped);
    EXPECT_EQ(untyped.getObjectType().getText(), u"VlTestPhoto.VlTestDatastoreObject");
    VlRecord typed;
    typed.setObjectType(VlObjectType(u"VlOther"));
    photo.save(typed);
    EXPECT_EQ(typed.getObjectType().getText(), u"VlOther");  // a typed record keeps its type
    // Two saves gave two exchanges in direction 0.
    EXPECT_EQ(photo.directions, (std::vector<uint32_t>{0, 0}));

    VlRecord incoming;
    incoming.setObjectType(VlObjectType(u"VlTestPhoto.VlTestDatastoreObject"));
    // Creating from a record picks the class by the record's type and also loads the object: the
    // new photo has seen one exchange, in direction 1.
    auto created = VlObjectManager::instance().createObject(incoming);
    ASSERT_EQ(typeid(*created), typeid(VlTestPhoto));
    EXPECT_EQ(static_cast<VlTestPhoto&>(*created).directions, (std::vector<uint32_t>{1}));

    std::u16string dump;
    photo.dumpToStream(dump);
    EXPECT_EQ(dump, u"[record otype='VlTestPhoto.VlTestDatastoreObject' ]");
    VlLogMsg msg;
    // The casts select the output of a VlObject pointer, which must print "null" for a null
    // pointer and not dereference it.
    msg << static_cast<const VlObject*>(nullptr) << u" " << static_cast<const VlObject*>(&photo);
    EXPECT_EQ(msg.str(), u"null [record otype='VlTestPhoto.VlTestDatastoreObject' ]");

    // A plain object has no type to give; saving leaves the record untyped.
    VlRecord plain;
    VlObject().save(plain);
    EXPECT_TRUE(plain.getObjectType().empty());
}
