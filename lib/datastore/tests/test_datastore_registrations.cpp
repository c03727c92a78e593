// The factories the datastore registers during static initialisation, each with its completed
// type chain, linked as the program links the libraries (both whole).
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/tests/test_framework_registrations.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// The class name of an object as the source spells it ("VlQuery::TestSpec").
std::string className(const VlObject& object) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(name.get()) : typeid(object).name();
}

}  // namespace

TEST(DatastoreRegistrations, EveryDatastoreClassIsRegisteredWithItsChain) {
    const VlRegistrationRow datastore[] = {
        {u"VlDatastoreObject", u"VlDatastoreObject"},
        {u"VlRefVectorMembership", u"VlRefVectorMembership"},
        {u"VlDatastoreCounter", u"VlDatastoreCounter.VlDatastoreObject"},
        {u"VlRecordChanges", u"VlRecordChanges"},
        {u"VlEqualOp", u"VlEqualOp.VlTestOp"},
        {u"VlNotEqualOp", u"VlNotEqualOp.VlTestOp"},
        {u"VlCaselessCompareOp", u"VlCaselessCompareOp.VlTestOp"},
        {u"VlGreaterThanOp", u"VlGreaterThanOp.VlTestOp"},
        {u"VlLessThanOp", u"VlLessThanOp.VlTestOp"},
        {u"VlGreaterThanEqualOp", u"VlGreaterThanEqualOp.VlTestOp"},
        {u"VlLessThanEqualOp", u"VlLessThanEqualOp.VlTestOp"},
        {u"VlFieldsNotEqualOp", u"VlFieldsNotEqualOp.VlTestOp"},
        {u"VlAndOp", u"VlAndOp.VlTestOp"},
        {u"VlOrOp", u"VlOrOp.VlTestOp"},
        {u"VlMapOp", u"VlMapOp.VlTestOp"},
        {u"VlMemberOp", u"VlMemberOp.VlMapOp.VlTestOp"},
        {u"VlSubObjectOp", u"VlSubObjectOp.VlTestOp"},
        {u"VlCopyDestReady", u"VlCopyDestReady.VlTestOp"},
        {u"VlCopySourceReady", u"VlCopySourceReady.VlTestOp"},
        {u"VlQuery", u"VlQuery"},
        {u"VlQuery::TestSpec", u"VlQuery::TestSpec"},
        {u"VlAcl", u"VlAcl.VlDatastoreObject"},
        {u"VlAcl::AclElem", u"VlAcl::AclElem"},
        {u"VlPermissionsSet", u"VlPermissionsSet"},
        {u"VlUser", u"VlUser.VlDatastoreObject"},
        {u"VlEmailAddrRecord", u"VlEmailAddrRecord"},
        {u"VlReferralRecord", u"VlReferralRecord"},
        {u"VlLocalVolumeInfo", u"VlLocalVolumeInfo.VlDatastoreObject"},
        {u"VlDatastoreLoginInfo", u"VlDatastoreLoginInfo.VlDatastoreObject"},
        {u"VlFileInfo", u"VlFileInfo"},
        {u"VlFileGroup", u"VlFileGroup.VlDatastoreObject"},
        {u"VlResourceMetrics", u"VlResourceMetrics.VlDatastoreObject"},
        {u"VlQuotaUpdateRecord", u"VlQuotaUpdateRecord.VlDatastoreObject"},
        {u"VlCacheLimit", u"VlCacheLimit.VlDatastoreObject"},
    };
    // Registered, but their factories refuse to create.
    const VlRegistrationRow abstract[] = {
        {u"VlTestOp", u"VlTestOp"},
    };
    VlObjectManager& manager = VlObjectManager::instance();
    for (const VlRegistrationRow& c : datastore) {
        const VlObjectFactory& factory = manager.getFactory(c.name);
        EXPECT_EQ(factory.getType().getText(), c.chain) << wideToOsUtf8(c.name);
        const auto object = manager.createObject(c.chain);
        EXPECT_EQ(className(*object), wideToOsUtf8(c.name));
    }
    for (const VlRegistrationRow& c : abstract) {
        EXPECT_EQ(manager.getFactory(c.name).getType().getText(), c.chain) << wideToOsUtf8(c.name);
        try {
            manager.createObject(c.chain);
            ADD_FAILURE() << wideToOsUtf8(c.name);
        } catch (const VlRecordException& e) {
            EXPECT_EQ(e.getMessage(),
                      u"Cannot instantiate abstract class: " + std::u16string(c.name));
        }
    }
    // "VlObject", the framework's classes and the rows above; extend the tables as classes join.
    EXPECT_EQ(manager.registeredNameCount(),
              1 + std::size(kFrameworkRegistrations) + std::size(datastore) + std::size(abstract));
}
