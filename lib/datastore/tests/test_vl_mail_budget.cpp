// Each user's bound on the mail the share service writes: counted over a sliding hour, in
// messages and in octets, for each user alone.
#include <gtest/gtest.h>

#include <chrono>

#include "datastore/serve/vl_mail_budget.h"

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(MailBudget, EachUsersMailIsBoundedOverTheLastHour) {
    VlMailBudget budget;
    budget.setLimits(3, 1);  // 3 messages, 1,000,000 octets
    const VlMailBudget::Clock::time_point t0{};
    const int32_t alice = 10000;
    const int32_t carol = 10001;
    EXPECT_TRUE(budget.allows(alice, 3, 1000000, t0));
    EXPECT_FALSE(budget.allows(alice, 4, 10, t0));
    EXPECT_FALSE(budget.allows(alice, 1, 1000001, t0));

    budget.charge(alice, 2, 600000, t0);
    budget.charge(alice, 1, 100, t0 + minutes(30));
    struct Case {
        VlMailBudget::Clock::time_point at;
        int32_t user;
        uint64_t messages;
        uint64_t bytes;
        bool allowed;
    };
    const Case cases[] = {
        {t0 + minutes(30), alice, 1, 1, false},       // three sent
        {t0 + minutes(30), carol, 3, 1000000, true},  // carol's own bound
        {t0 + minutes(59), alice, 1, 1, false},       // still within the hour
        {t0 + minutes(60), alice, 2, 999900, true},   // the first two left the window
        {t0 + minutes(60), alice, 3, 1, false},       // the third is still counted
        {t0 + minutes(60), alice, 1, 999901, false},  // and so are its octets
        {t0 + minutes(90), alice, 3, 1000000, true},  // all left
    };
    for (const Case& c : cases) {
        EXPECT_EQ(budget.allows(c.user, c.messages, c.bytes, c.at), c.allowed)
            << std::chrono::duration_cast<seconds>(c.at - t0).count() << " s, user " << c.user
            << ": " << c.messages << " messages, " << c.bytes << " octets";
    }
    budget.clear();
    EXPECT_TRUE(budget.allows(alice, 3, 1000000, t0));
    EXPECT_EQ(budget.refusal(),
              u"The mail of this request would pass what one user may send in an hour (at most 3 "
              u"messages and 1 MB, the last hour's mail included): nothing was sent.");
}

}  // namespace
