/*
 * Checks the way of a platform event from dispatch through its listeners to the events file.
 * dispatch takes ownership of the event and asks listeners whether they accept it; a delivery runs
 * on the listener's task pool, or within dispatch if the listener wants that. The event is deleted
 * once no delivery needs it. PlatformEventTest follows this with its own pool, EventsFileTest with
 * the configured appender on the default pool, and the record tests need neither. Because
 * deliveries run on other threads, tests wait for them before reading results.
 */
#include "framework/platform_event/vl_platform_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/platform_event/vl_file_event_appender.h"
#include "framework/platform_event/vl_platform_event_listener.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/platform_event/vl_user_event.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// An event that reports its deletion.
class TrackedEvent : public VlPlatformEvent {
  public:
    explicit TrackedEvent(std::atomic<bool>& deleted)
        : VlPlatformEvent(u"tracked"), m_deleted(deleted) {}
    ~TrackedEvent() override { m_deleted = true; }

  private:
    // Refers to a flag of the test, which must outlive the event; it is atomic because the last
    // delivery may delete the event on a pool thread.
    std::atomic<bool>& m_deleted;
};

// A gate that handleEvent may wait at until the test opens it.
class Gate {
  public:
    void open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition lets a thread through at once if the gate is already open, and guards
        // against spurious wake-ups. An opened gate stays open.
        m_changed.wait(lock, [this] { return m_open; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

class TestListener : public VlPlatformEventListener {
  public:
    explicit TestListener(VlTaskManager* manager) : VlPlatformEventListener(manager) {}
    // Has to happen in this destructor: once it ends, the handled vector is gone, and a delivery
    // still running on the pool would write to a destroyed member.
    ~TestListener() override { stopDeliveries(); }

    bool accepts(const VlPlatformEvent& event) override {
        if (acceptsThrows) {
            VL_THROW(nullptr, VlIoException(u"no opinion"));
        }
        return accept && event.getName() != u"ignored";
    }
    void handleEvent(VlPlatformEvent& event) override {
        // Waits before recording anything, so a held delivery is not yet visible in handled.
        if (gate != nullptr) {
            gate->pass();
        }
        // Recorded ahead of the throw, so that failed deliveries are counted too.
        handled.push_back(event.getName());
        if (handleThrows) {
            VL_THROW(nullptr, VlIoException(u"listener failed"));
        }
    }

    bool handlesOnDispatch() const override { return onDispatch; }

    bool accept = true;
    bool onDispatch = false;
    bool acceptsThrows = false;
    bool handleThrows = false;
    Gate* gate = nullptr;
    std::vector<std::u16string> handled;  // read after waitForDeliveries
};

class PlatformEventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // More than one thread, so a listener held at a gate does not keep another listener's
        // deliveries from running.
        m_pool.setNumThreads(3);
        m_pool.start();
    }
    // Runs after the test body, whose local listeners have by then been destroyed and no longer
    // use the pool.
    void TearDown() override { m_pool.stop(); }

    void dispatch(VlPlatformEvent* event) {
        VlPlatformEventManager::instance().dispatch(std::unique_ptr<VlPlatformEvent>(event), 0);
    }

    VlThreadTaskManager m_pool{u"test events"};
};

TEST_F(PlatformEventTest, EventNobodyAcceptsIsDeletedInDispatch) {
    std::atomic<bool> deleted{false};
    // There is no listener in this test yet, so the flag can be checked without waiting.
    dispatch(new TrackedEvent(deleted));
    EXPECT_TRUE(deleted);

    // Creating a listener is all a test does to have it asked about events; there is no separate
    // call to add it.
    TestListener refusing(&m_pool);
    refusing.accept = false;
    deleted = false;
    dispatch(new TrackedEvent(deleted));
    EXPECT_TRUE(deleted);
    refusing.waitForDeliveries();
    EXPECT_TRUE(refusing.handled.empty());
}

// A listener that handles events on dispatch has handled each before dispatch returns: its pool
// never runs, so a queued delivery could not have; and nothing holds the event afterwards.
TEST_F(PlatformEventTest, AListenerThatHandlesOnDispatchHasHandledTheEventWhenDispatchReturns) {
    VlThreadTaskManager idle{u"idle events"};
    TestListener onDispatch(&idle);
    onDispatch.onDispatch = true;
    std::atomic<bool> deleted{false};
    dispatch(new TrackedEvent(deleted));
    EXPECT_EQ(onDispatch.handled, std::vector<std::u16string>{u"tracked"});
    EXPECT_TRUE(deleted);
}

TEST_F(PlatformEventTest, EventLivesUntilEveryListenerHandledIt) {
    TestListener quick(&m_pool);
    TestListener slow(&m_pool);
    Gate gate;
    // The gate keeps this delivery, and with it the event, alive for as long as the test needs.
    slow.gate = &gate;

    std::atomic<bool> deleted{false};
    dispatch(new TrackedEvent(deleted));
    quick.waitForDeliveries();
    EXPECT_EQ(quick.handled.size(), 1u);
    // quick is finished, but the delivery to slow still needs the event.
    EXPECT_FALSE(deleted);

    // Must come before the wait for slow, which would otherwise never return.
    gate.open();
    slow.waitForDeliveries();
    EXPECT_EQ(slow.handled.size(), 1u);
    EXPECT_TRUE(deleted);
}

TEST_F(PlatformEventTest, ThrowingListenerStillReleasesTheEvent) {
    TestListener failing(&m_pool);
    failing.handleThrows = true;
    std::atomic<bool> first{false};
    std::atomic<bool> second{false};
    dispatch(new TrackedEvent(first));
    dispatch(new TrackedEvent(second));
    // Returns although both deliveries threw, and both events are recorded: the first failure did
    // not stop the second delivery.
    failing.waitForDeliveries();
    EXPECT_EQ(failing.handled.size(), 2u);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST_F(PlatformEventTest, AcceptsThatThrowsFailsTheDispatchButEarlierDeliveriesRun) {
    // Created before the throwing listener and expected to be asked first, so its delivery is
    // already queued when accepts throws.
    TestListener earlier(&m_pool);
    TestListener throwing(&m_pool);
    throwing.acceptsThrows = true;
    std::atomic<bool> deleted{false};
    EXPECT_THROW(dispatch(new TrackedEvent(deleted)), VlIoException);
    earlier.waitForDeliveries();
    EXPECT_EQ(earlier.handled, std::vector<std::u16string>{u"tracked"});
    // Checked only after the wait, because the queued delivery keeps the event alive beyond the
    // failed dispatch.
    EXPECT_TRUE(deleted);
}

TEST_F(PlatformEventTest, ListenerSeesItsEventsInDispatchOrder) {
    TestListener listener(&m_pool);
    std::vector<std::u16string> expected;
    // With three pool threads, two deliveries to the same listener could overtake each other if
    // they ran side by side; fifty events make a wrong order likely to show.
    for (int i = 0; i < 50; ++i) {
        const std::u16string name = u"e" + osUtf8ToWide(std::to_string(i));
        expected.push_back(name);
        dispatch(new VlPlatformEvent(name));
    }
    listener.waitForDeliveries();
    EXPECT_EQ(listener.handled, expected);
}

// The events file, configured by the document; the default pool runs the appender.
class EventsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Created before the document loads, so that it is configured (initManagers' job in
        // a program).
        VlPlatformEventManager::instance();
        VlThreadTaskManager::instance().start();
    }
    void TearDown() override {
        // The event manager stops while the pool that runs its appender is still working.
        VlPlatformEventManager::instance().stop();
        VlThreadTaskManager::instance().stop();
    }

    // Only the events named here, login and network, are logged. The file name goes into the XML
    // as it is, so it must not contain characters that XML would need escaped.
    static void configure(const std::string& fileName) {
        VlConfigManager::instance().parseString(osUtf8ToWide(
            "<vl_conf><events><logger filename=\"" + fileName +
            "\"><event name=\"login\"/><event name=\"network\"/></logger></events></vl_conf>"));
    }
    static void dispatch(VlPlatformEvent* event) {
        VlPlatformEventManager::instance().dispatch(std::unique_ptr<VlPlatformEvent>(event), 0);
    }
    static void waitForAppender() {
        // Asks for the appender on each call, since a new configuration puts another one in its
        // place.
        VlPlatformEventManager::instance().getAppender()->waitForDeliveries();
    }
    // Top-level records only: sub-records are indented.
    static size_t countRecords(const std::string& text) {
        // Tests whether the text begins with a record; that one has no line break before it, so
        // the loop below would miss it.
        size_t count = text.rfind("<record ", 0) == 0 ? 1 : 0;
        for (size_t at = text.find("\n<record "); at != std::string::npos;
             at = text.find("\n<record ", at + 1)) {
            ++count;
        }
        return count;
    }
    static bool wellFormed(const vl_test_process::TempDir& dir, const std::string& fileName) {
        const std::string wrapped = dir.file("wrapped.xml");
        // The events file is a row of records without a common root element, which alone is not a
        // well-formed document, so a copy is wrapped in one.
        std::ofstream(wrapped) << "<events>\n"
                               << vl_test_process::readFile(fileName) << "</events>\n";
        // Needs xmllint on the search path; if it is missing, the shell returns a non-zero status
        // and the check fails.
        return std::system(("xmllint --noout '" + wrapped + "'").c_str()) == 0;
    }
};

TEST_F(EventsFileTest, LogsTheConfiguredEventsAsXmlRecords) {
    vl_test_process::TempDir dir;
    const std::string events = dir.file("events.xml");
    configure(events);
    VlPlatformEventManager::instance().start();

    VlAuthToken token;
    token.setDomain(u"photos<test>");
    // The name holds all five characters that XML has predefined entities for, so one event covers
    // each replacement.
    dispatch(new VlLoginEvent(token, u"ann<&>\"'@example.com", 4));
    dispatch(new VlNetworkEvent(token, 1234, true));
    // Not among the configured events: of three dispatched, two may reach the file.
    dispatch(new VlSyncEvent());
    // The appender writes on a pool thread, so the file is complete only after this wait.
    waitForAppender();

    const std::string text = vl_test_process::readFile(events);
    EXPECT_EQ(countRecords(text), 2u) << text;
    EXPECT_NE(text.find("<record otype=\"VlLoginEvent"), std::string::npos) << text;
    EXPECT_NE(text.find("ann&lt;&amp;&gt;&quot;&apos;@example.com"), std::string::npos) << text;
    EXPECT_NE(text.find("<field name=\"bytes\""), std::string::npos) << text;
    // The acting identity, nested inside each user event.
    EXPECT_NE(text.find("\t\t<record otype=\"VlAuthToken\">"), std::string::npos) << text;
    EXPECT_NE(text.find(">photos&lt;test&gt;</value>"), std::string::npos) << text;
    EXPECT_EQ(text.find("sync"), std::string::npos) << text;
    EXPECT_TRUE(wellFormed(dir, events)) << text;
}

TEST_F(EventsFileTest, AppenderReplacedWhileRunningWritesToTheNewFileAtOnce) {
    vl_test_process::TempDir dir;
    const std::string first = dir.file("first.xml");
    const std::string second = dir.file("second.xml");
    configure(first);
    VlPlatformEventManager::instance().start();
    dispatch(new VlLoginEvent(VlAuthToken(), u"a", 4));
    // Lets the first record reach the first file before the appender is replaced.
    waitForAppender();

    // No stop or start follows: the running manager must use the new appender from the next
    // dispatch on. That gives one record in the first file and two in the second.
    configure(second);
    dispatch(new VlLoginEvent(VlAuthToken(), u"b", 4));
    dispatch(new VlNetworkEvent(VlAuthToken(), 1, false));
    waitForAppender();

    EXPECT_EQ(countRecords(vl_test_process::readFile(first)), 1u);
    EXPECT_EQ(countRecords(vl_test_process::readFile(second)), 2u);
}

TEST_F(EventsFileTest, MissingAttributesAreConfigurationErrors) {
    // The first document has a logger without a file name, the second an event without a name.
    for (const char16_t* document :
         {u"<vl_conf><events><logger/></events></vl_conf>",
          u"<vl_conf><events><logger filename=\"/tmp/x\"><event/></logger></events></vl_conf>"}) {
        EXPECT_THROW(VlConfigManager::instance().parseString(document), VlConfigElementException)
            << wideToOsUtf8(document);
    }
}

TEST(PlatformEventRecord, UserEventsCarryTheirTokenAsASubrecord) {
    VlAuthToken token;
    token.setDomain(u"vl");
    // A negative id, to show that the sign survives saving and loading.
    token.setUserId(-1);
    token.setAgentName(u"agent");
    VlRecord record;
    VlLoginEvent(token, u"ann", 6).save(record);
    record.serialize();

    VlRecord sub(VlRecord::kUnbound);
    // Ends the test on failure, since the type check below would mean nothing without a subrecord.
    ASSERT_TRUE(record.getField("authToken").getSubrecord(sub));
    EXPECT_EQ(sub.getObjectType().getText(), u"VlAuthToken");

    VlLoginEvent loaded;
    loaded.load(record);
    EXPECT_EQ(loaded.getUsername(), u"ann");
    EXPECT_EQ(loaded.getAuthResult(), 6u);
    EXPECT_EQ(loaded.getAuthToken().getDomain(), u"vl");
    EXPECT_EQ(loaded.getAuthToken().getUserId(), -1);
    EXPECT_EQ(loaded.getAuthToken().getAgentName(), u"agent");

    // The token is required: an event record without it cannot be loaded.
    VlRecord bare;
    VlRecordField name = bare.getOrCreateField("name");
    // The name is present, so the exception has to come from the absent token.
    name.setString(u"login");
    EXPECT_THROW(VlLoginEvent().load(bare), VlRecordException);
}

TEST(PlatformEventRecord, SyncEventCarriesItsStatusAsASubrecord) {
    VlRecord record;
    VlSyncEvent().save(record);
    EXPECT_EQ(record.getField("status").getType(), 6);
    VlSyncEvent loaded;
    loaded.load(record);
    EXPECT_EQ(loaded.getName(), u"sync");

    VlRecord withoutStatus;
    withoutStatus.getOrCreateField("name").setString(u"sync");
    // Caught by hand because the message is checked as well: it must name the field that failed.
    // Only name is set, so the load gets as far as status.
    try {
        VlSyncEvent().load(withoutStatus);
        ADD_FAILURE() << "load succeeded";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of status failed with status 2");
    }
}

}  // namespace
