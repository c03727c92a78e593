/*
 * Builds the two store queries on the root path that select photos, albums and contacts for a
 * listener. photoVariantQuery just fills a query that its caller owns and runs, while albumQuery
 * creates, runs and drops its own.
 */
#include "photo/comment/vl_photo_queries.h"

#include <memory>

#include "datastore/file/vl_file_group.h"
#include "datastore/query/vl_bool_op.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_query.h"
#include "framework/object/vl_object_type.h"
#include "framework/value/vl_value.h"

namespace {

constexpr const char16_t* kOriginal = u"orig";
constexpr const char16_t* kDownsized = u"jpg1600x1200";
constexpr const char16_t* kSmall = u"jpg400x400";

std::unique_ptr<VlTestOp> either(std::unique_ptr<VlTestOp> left, std::unique_ptr<VlTestOp> right) {
    return std::make_unique<VlOrOp>(std::move(left), std::move(right));
}

std::unique_ptr<VlTestOp> both(std::unique_ptr<VlTestOp> left, std::unique_ptr<VlTestOp> right) {
    return std::make_unique<VlAndOp>(std::move(left), std::move(right));
}

// With `absent` true, a record that lacks the field passes too; by default it does not.
std::unique_ptr<VlTestOp> equal(const char* field, VlValue value, bool absent = false) {
    return std::make_unique<VlEqualOp>(field, std::move(value), absent);
}

}  // namespace

void photoVariantQuery(VlQuery& query) {
    query.setName(u"dscache-full");
    query.setPath(VlPath(u"/"));
    // The branches are alternatives, but the server branch needs both sizes: a photo with nothing
    // local and just "jpg400x400" on the server is left out. A local original counts only while it
    // is the preferred variant.
    std::unique_ptr<VlTestOp> showable =
        either(either(both(VlFileGroup::makeMemberLocalCopyTest(kOriginal),
                           // A photo writes no field while it prefers its original.
                           equal("PreferredVariant", VlValue(std::u16string(kOriginal)), true)),
                      VlFileGroup::makeMemberLocalCopyTest(kDownsized)),
               either(both(VlFileGroup::makeMemberOnServerTest(kDownsized),
                           VlFileGroup::makeMemberOnServerTest(kSmall)),
                      equal("local_replica", VlValue(true))));
    query.setTests(VlObjectType(u"VlPhoto"), std::move(showable), VlQuery::TestSpec::kNoLimit, 0);
    // The null test lets every album through. This call adds a second type to the query and leaves
    // the photo test in place.
    query.setTests(VlObjectType(u"VlAlbum"), nullptr, VlQuery::TestSpec::kNoLimit, 0);
}

void albumQuery(VlDatastoreSession& session, VlQueryListener* listener) {
    VlQuery query(&session);
    query.setName(u"dscache-albums");
    query.setPath(VlPath(u"/"));
    query.setTests(VlObjectType(u"VlAlbum"), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    query.setTests(VlObjectType(u"VlContact"), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    query.executeQuery(listener, VlQuery::kDefaultNotifyMask);
}
