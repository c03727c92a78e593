// VlProtocolManager: what each configuration element sets, the texts of its lines and errors.
#include "framework/message/vl_protocol_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "test_support.h"

namespace {

// The manager and the logger are shared by the whole process, so both are put back before and
// after a test; otherwise settings and lines of one test would show up in the next.
class VlProtocolManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        manager().resetForTesting();
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The pointer is taken before the appender is moved into the logger, which owns it from
        // then on.
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        // The expected "Setting" and "Using" lines are informational, so the level has to let them
        // through.
        m_logger->setLevel(kLogInfo);
    }
    void TearDown() override {
        // m_lines must not be used after this, since the logger gives up the appender it points
        // to.
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
        manager().resetForTesting();
    }

    static VlProtocolManager& manager() { return VlProtocolManager::instance(); }
    static void load(const std::u16string& elements) {
        VlConfigManager::instance().parseString(u"<vl_conf>" + elements + u"</vl_conf>");
    }
    static std::string version(const std::u16string& name) {
        VlVersion found;
        if (!manager().findCapabilityVersion(name, found)) {
            // "none" tells a name that is not stored from one stored with version 0.0.
            return "none";
        }
        return std::to_string(found.getMajor()) + "." + std::to_string(found.getMinor());
    }

    VlLogger* m_logger = VlLogManager::instance().getLogger(u"framework.protochannel");
    vl_test::CaptureAppender* m_lines = nullptr;
};

TEST_F(VlProtocolManagerTest, DefaultsWithoutAnyElement) {
    // Loads a document without elements, so the values below are the manager's own defaults and
    // not the result of a configuration.
    load(u"");
    EXPECT_EQ(manager().getHeartbeatInterval(), 300);
    EXPECT_EQ(manager().getHashAlgorithm(), 2);
    EXPECT_EQ(manager().getAgentName(), u"(unknown agent)");
    EXPECT_EQ(manager().getAgentVersion().getMajor(), 0);
    manager().setAgentName(u"Photos");
    EXPECT_EQ(manager().getAgentName(), u"Photos");
}

TEST_F(VlProtocolManagerTest, ProtocolElementSetsIntervalAndAlgorithm) {
    struct Case {
        const char16_t* element;
        int32_t interval;
        int32_t algorithm;
        const char16_t* algorithmLine;
    };
    const Case cases[] = {
        {u"<protocol heartbeat_interval='45' hash_algorithm='NONE'/>", 45, 1,
         u"[Using password hash algorithm: NONE]"},
        {u"<protocol hash_algorithm='MD_5'/>", 300, 2, u"[Using password hash algorithm: MD_5]"},
        {u"<protocol heartbeat_interval='60'/>", 60, 2, u"[Using password hash algorithm: MD_5]"},
        {u"<protocol hash_algorithm='SIMPLE'/>", 300, 2, u"[Using password hash algorithm: MD_5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.element));
        manager().resetForTesting();
        // Starts each case from values that differ from the defaults. This shows that an attribute
        // left out goes back to its default and does not keep the earlier value: with
        // hash_algorithm='MD_5' alone, the interval goes from 10 to 300.
        load(u"<protocol heartbeat_interval='10' hash_algorithm='NONE'/>");
        load(c.element);
        EXPECT_EQ(manager().getHeartbeatInterval(), c.interval);
        EXPECT_EQ(manager().getHashAlgorithm(), c.algorithm);
        EXPECT_TRUE(m_lines->contains(c.algorithmLine));
    }
    EXPECT_TRUE(m_lines->contains(u"[Setting heartbeat interval to 45 seconds]"));
    // The retired name is reported as an error line with its source position.
    EXPECT_TRUE(m_lines->contains(u"[error] [framework.protochannel] [vl_protocol_manager.cpp:"));
    // SIMPLE is a known name that is no longer served: it logs an error and falls back to
    // algorithm 2, and loading goes on. An unknown name, as in the next test, throws.
    EXPECT_TRUE(
        m_lines->contains(u" 'SIMPLE' hash algorithm no longer supported - defaulting to MD5]"));
}

TEST_F(VlProtocolManagerTest, UnknownAlgorithmStopsConfigurationAfterTheInterval) {
    load(u"<protocol heartbeat_interval='10' hash_algorithm='NONE'/>");
    try {
        // The known spelling is MD_5, so MD5 is unknown. The interval is read and set before the
        // algorithm is looked at, and the throw does not undo it: the interval becomes 20, while
        // the algorithm stays 1 from the first load.
        load(u"<protocol heartbeat_interval='20' hash_algorithm='MD5'/>");
        // A try block is used in place of EXPECT_THROW because the text of the exception is
        // checked too.
        ADD_FAILURE() << "MD5 accepted";
    } catch (const VlInvalidConfigException& e) {
        EXPECT_EQ(e.getMessage(), u"bad hash algorithm (for context 'default')");
    }
    EXPECT_TRUE(m_lines->contains(u" Bad has algorithm: MD5]"));
    EXPECT_EQ(manager().getHeartbeatInterval(), 20) << "what was read before stays";
    EXPECT_EQ(manager().getHashAlgorithm(), 1);
}

TEST_F(VlProtocolManagerTest, ShippedAgentAndCapabilities) {
    VlConfigManager::instance().load(osUtf8ToWide(
        std::string(VL_SOURCE_DIR) + "/lib/framework/tests/data/config/photos_conf.xml"));
    EXPECT_EQ(manager().getAgentName(), u"velmorant/apps/photos/desktop");
    EXPECT_EQ(manager().getAgentVersion().getMajor(), 3);
    EXPECT_EQ(manager().getAgentVersion().getMinor(), 0);
    EXPECT_EQ(manager().getAgentVersion().getRevision(), 0) << "revisionVersion is not read";
    EXPECT_EQ(manager().getHeartbeatInterval(), 300);
    EXPECT_EQ(manager().getHashAlgorithm(), 2);
    EXPECT_EQ(version(u"velmorant/servers"), "0.1");
    // "*" is an ordinary stored name here, with version 0.0. It does not stand for other names, as
    // the lookup of "x" shows.
    EXPECT_EQ(version(u"*"), "0.0");
    EXPECT_EQ(version(u"x"), "none") << "names match exactly";
    EXPECT_TRUE(m_lines->contains(u"[Using agent name: velmorant/apps/photos/desktop]"));
    EXPECT_TRUE(m_lines->contains(u"[Using agent major version: 3]"));
    EXPECT_TRUE(m_lines->contains(u"[Using agent minor version: 0]"));
    EXPECT_TRUE(m_lines->contains(
        u"[Adding capability key=velmorant.agent|velmorant/servers name=velmorant/servers "
        u"version=0.1]"));
}

TEST_F(VlProtocolManagerTest, CapabilitiesAreKeptByNameAndTheProtocolKeyIsSkipped) {
    // The lookup goes by name alone. Both "desk" entries share one place though their keys differ,
    // so 7.9 replaces 1.2. The entry with the protocol key is not stored under its name at all.
    load(
        u"<capabilities>"
        u"<capability key='velmorant.protocol' name='proto' majorVersion='5'/>"
        u"<capability key='velmorant.agent' name='desk' majorVersion='1' minorVersion='2'/>"
        u"<capability key='other.key' name='desk' majorVersion='7' minorVersion='9'/>"
        u"</capabilities>");
    EXPECT_EQ(version(u"proto"), "none");
    EXPECT_EQ(version(u"desk"), "7.9") << "the later of one name is kept";
    // Entries of an earlier load remain; one of the same name is replaced.
    load(
        u"<capabilities><capability key='velmorant.agent' name='tool'/>"
        u"<capability key='velmorant.agent' name='desk' majorVersion='2'/></capabilities>");
    EXPECT_EQ(version(u"tool"), "0.0");
    // An entry is replaced as a whole: the missing minorVersion reads as 0 and the 9 of the
    // earlier entry does not survive. In the same way "tool", with neither number, is 0.0.
    EXPECT_EQ(version(u"desk"), "2.0");
}

TEST_F(VlProtocolManagerTest, MissingOrBadAttributesAreConfigurationErrors) {
    // The first three loads leave out one required attribute each: the agent's name, then the
    // capability's key, then its name. The last has them all but gives a major version that is out
    // of range.
    EXPECT_THROW(load(u"<agent majorVersion='3'/>"), VlConfigElementException);
    EXPECT_THROW(load(u"<capabilities><capability name='n'/></capabilities>"),
                 VlConfigElementException);
    EXPECT_THROW(load(u"<capabilities><capability key='k'/></capabilities>"),
                 VlConfigElementException);
    EXPECT_THROW(load(u"<agent name='a' majorVersion='256'/>"), VlConfigElementException);
    // The agent element with the bad version had a usable name, 'a', but nothing of it is kept.
    EXPECT_EQ(manager().getAgentName(), u"(unknown agent)");
}

}  // namespace
