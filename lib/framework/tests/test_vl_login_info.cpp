/*
 * Checks how a login keeps its five values, moves them through a VlRecord and prints itself for a
 * log. The tests share no state, and every filled-in login comes from one helper that builds a new
 * one per call. save() fills a record and load() reads it back, so the record tests save first and
 * then load or inspect the result.
 */
#include "framework/auth/vl_login_info.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/log/vl_log_msg.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_field.h"
#include "framework/record/vl_record_field_iterator.h"
#include "framework/value/vl_value.h"

namespace {

VlLoginInfo sampleLogin() {
    VlLoginInfo login;
    login.setDomain(u"velmorant");
    login.setUsername(u"ann@example.net");
    login.setPassword(u"p\u00e9 secret");
    login.setDisplayName(u"Ann");
    login.setUid(10007);
    return login;
}

TEST(VlLoginInfo, StartsEmptyWithoutAUser) {
    const VlLoginInfo login;
    EXPECT_EQ(login.getDomain(), u"");
    EXPECT_EQ(login.getUsername(), u"");
    EXPECT_EQ(login.getPassword(), u"");
    EXPECT_EQ(login.getDisplayName(), u"");
    EXPECT_EQ(login.getUid(), -1);
}

TEST(VlLoginInfo, RoundTripsThroughItsRecordWithTheUidAsUInt) {
    VlLoginInfo none;
    VlRecord record;
    none.save(record);
    uint64_t uid = 0;
    ASSERT_TRUE(record.getField("uid").getUInt64(uid));
    // The unset uid of -1 is stored as its 32-bit unsigned pattern, 4294967295, and is not widened
    // to 64 one bits although it is read here as 64 bits.
    EXPECT_EQ(uid, 0xFFFFFFFFu);
    EXPECT_EQ(record.fieldCount(), 5u);

    VlRecord saved;
    VlLoginInfo(sampleLogin()).save(saved);
    saved.serialize();
    VlLoginInfo loaded;
    loaded.load(saved);
    EXPECT_EQ(loaded, sampleLogin());
    VlLoginInfo other = sampleLogin();
    // Only the uid differs now, 1 against 10007, so equality has to look at it.
    other.setUid(1);
    EXPECT_FALSE(other == sampleLogin());
}

TEST(VlLoginInfo, EveryFieldIsRequiredOnLoad) {
    for (const char* left : {"domain", "usr", "pwd", "displayName", "uid"}) {
        SCOPED_TRACE(left);
        VlRecord source;
        VlLoginInfo(sampleLogin()).save(source);
        // Rebuilds the record without one field: each of the five rounds copies the other four, so
        // the one named by the trace is all that is missing.
        VlRecord broken;
        for (VlRecordFieldIterator it = source.fieldsBegin(); it.isValid(); ++it) {
            const VlRecordField& field = it.loadCurrent();
            if (std::string(field.getName()) != left) {
                VlValue value;
                field.getValue(value);
                broken.getOrCreateField(field.getName()).setValue(value);
            }
        }
        VlLoginInfo login;
        EXPECT_THROW(login.load(broken), VlRecordException);
    }
}

TEST(VlLoginInfo, TheTextFormNeverShowsThePassword) {
    VlLogMsg line;
    line << sampleLogin();
    EXPECT_EQ(line.str(),
              u"(VlLoginInfo: domain='velmorant' username='ann@example.net' "
              u"password='<not shown>' displayname='Ann')");
}

}  // namespace
