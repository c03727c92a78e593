// The object types the datastore registers, each with its completed chain. Shared by the
// registration tests of the libraries above, whose counts include the datastore's.
#pragma once

#include "framework/tests/test_framework_registrations.h"

// Pairs the name of each datastore class whose factory can create objects with its type chain: the
// class itself first, then its bases outward, joined by dots, as in VlMemberOp.VlMapOp.VlTestOp.
// The registration test looks up the factory by name, compares its chain, creates an object from
// that chain and compares the object's demangled class name, so a nested class needs its full
// spelling, as in VlQuery::TestSpec. The row counts also go into the expected total of registered
// names, so a newly registered class needs exactly one row. A class whose factory refuses to
// create belongs in the abstract table, because creation here must succeed.
inline constexpr VlRegistrationRow kDatastoreRegistrations[] = {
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
    {u"VlCollectionObject", u"VlCollectionObject.VlDatastoreObject"},
    {u"VlShareListElem", u"VlShareListElem.VlDatastoreObject"},
    {u"VlReceivedShareInfo", u"VlReceivedShareInfo.VlDatastoreObject"},
    {u"VlShareRequestBase", u"VlShareRequestBase.VlDatastoreObject"},
    {u"VlShareListAddRequest", u"VlShareListAddRequest.VlShareRequestBase.VlDatastoreObject"},
    {u"VlShareListRmvRequest", u"VlShareListRmvRequest.VlShareRequestBase.VlDatastoreObject"},
    {u"VlPermSetUpdateRequest", u"VlPermSetUpdateRequest.VlShareRequestBase.VlDatastoreObject"},
    {u"VlShareUpdateNotificationRequest",
     u"VlShareUpdateNotificationRequest.VlShareRequestBase.VlDatastoreObject"},
    {u"VlUnresolvedShare", u"VlUnresolvedShare.VlDatastoreObject"},
    {u"VlContactGroup", u"VlContactGroup.VlCollectionObject.VlDatastoreObject"},
    {u"VlContact", u"VlContact.VlDatastoreObject"},
    {u"VlUnresolvedContact", u"VlUnresolvedContact.VlDatastoreObject"},
    {u"VlLocalVolumeInfo", u"VlLocalVolumeInfo.VlDatastoreObject"},
    {u"VlDatastoreLoginInfo", u"VlDatastoreLoginInfo.VlDatastoreObject"},
    {u"VlFileInfo", u"VlFileInfo"},
    {u"VlFileGroup", u"VlFileGroup.VlDatastoreObject"},
    {u"VlResourceMetrics", u"VlResourceMetrics.VlDatastoreObject"},
    {u"VlQuotaUpdateRecord", u"VlQuotaUpdateRecord.VlDatastoreObject"},
    {u"VlCacheLimit", u"VlCacheLimit.VlDatastoreObject"},
};

// Registered, but their factories refuse to create.
inline constexpr VlRegistrationRow kDatastoreAbstractRegistrations[] = {
    {u"VlTestOp", u"VlTestOp"},
};
