/*
 * Exercises the states of `VlLifecycleManager` and the order in which it calls its listeners. A
 * successful `initialize` leads from UNINITIALIZED to INITIALIZED and a successful `start` on to
 * STARTED, while a listener that throws leads to FAILED. Both steps return 0 on success, 1 when
 * the state does not allow the call and 2 when a listener threw. `Recorder` writes each call to a
 * journal shared by the listeners of a test, so one comparison covers order, repetition and where
 * a step stopped.
 */
#include "framework/lifecycle/vl_lifecycle_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/base/vl_exception.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

namespace {

// Records every call in a shared journal; may be told to throw in one step.
class Recorder : public VlLifecycleListener {
  public:
    enum class Throw { kNothing, kVlException, kStdException };

    // The tag narrows the name unit by unit, which is right for the ASCII names used here.
    Recorder(std::u16string name, std::vector<std::string>& journal)
        : VlLifecycleListener(name), m_journal(journal), m_tag(name.begin(), name.end()) {}

    void initialize() override { step("initialize", m_throwInInitialize); }
    void start() override { step("start", m_throwInStart); }
    void stop() override { m_journal.push_back(m_tag + ".stop"); }
    void cleanup() override { m_journal.push_back(m_tag + ".cleanup"); }

    // Set before the manager runs; `step` reads these when the listener is called.
    Throw m_throwInInitialize = Throw::kNothing;
    Throw m_throwInStart = Throw::kNothing;

  private:
    void step(const std::string& what, Throw how) {
        // Written before the throw, so the call that fails is the last entry: "b.start" ends the
        // expected list of a failing start.
        m_journal.push_back(m_tag + "." + what);
        if (how == Throw::kVlException) {
            throw VlIoException(u"broken");
        }
        if (how == Throw::kStdException) {
            throw std::runtime_error("broken");
        }
    }

    std::vector<std::string>& m_journal;
    std::string m_tag;
};

}  // namespace

TEST(VlLifecycleManager, CallsListenersInOrderOfEntryOnce) {
    std::vector<std::string> journal;
    Recorder a(u"a", journal), b(u"b", journal);
    VlLifecycleManager manager;
    manager.add(&a);
    manager.add(&b);
    manager.add(&a);  // entered twice, called twice

    // A refused call returns 1, leaves the state alone and calls no listener, as the journal at
    // the end confirms.
    EXPECT_EQ(manager.start(), 1) << "start before initialize";
    EXPECT_EQ(manager.getState(), VlLifecycleManager::UNINITIALIZED);
    EXPECT_EQ(manager.initialize(), 0);
    EXPECT_EQ(manager.getState(), VlLifecycleManager::INITIALIZED);
    EXPECT_EQ(manager.initialize(), 1) << "second initialize";
    EXPECT_EQ(manager.start(), 0);
    EXPECT_EQ(manager.getState(), VlLifecycleManager::STARTED);
    EXPECT_EQ(manager.start(), 1) << "start when started";

    EXPECT_EQ(journal, (std::vector<std::string>{"a.initialize", "b.initialize", "a.initialize",
                                                 "a.start", "b.start", "a.start"}));
}

TEST(VlLifecycleManager, WithNoListenersBothStepsSucceed) {
    VlLifecycleManager manager;
    EXPECT_EQ(manager.initialize(), 0);
    EXPECT_EQ(manager.start(), 0);
    EXPECT_EQ(manager.getState(), VlLifecycleManager::STARTED);
}

TEST(VlLifecycleManager, AThrowingListenerFailsTheStepAndStopsIt) {
    struct Case {
        const char* name;
        bool inStart;
        Recorder::Throw how;
        std::vector<std::string> expected;
    };
    // The listener that throws is always the second of three. Whatever the exception type, it must
    // come back as a return value and not leave the manager.
    const std::vector<Case> cases = {
        {"VlException in start",
         true,
         Recorder::Throw::kVlException,
         {"a.initialize", "b.initialize", "c.initialize", "a.start", "b.start"}},
        {"other exception in start",
         true,
         Recorder::Throw::kStdException,
         {"a.initialize", "b.initialize", "c.initialize", "a.start", "b.start"}},
        {"VlException in initialize",
         false,
         Recorder::Throw::kVlException,
         {"a.initialize", "b.initialize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> journal;
        // "c" is entered after the one that throws. Its "c.start", or its "c.initialize" when the
        // first step fails, must be missing from the journal.
        Recorder a(u"a", journal), b(u"b", journal), later(u"c", journal);
        (c.inStart ? b.m_throwInStart : b.m_throwInInitialize) = c.how;
        VlLifecycleManager manager;
        manager.add(&a);
        manager.add(&b);
        manager.add(&later);

        const int initialized = manager.initialize();
        if (c.inStart) {
            EXPECT_EQ(initialized, 0);
            EXPECT_EQ(manager.start(), 2);
        } else {
            EXPECT_EQ(initialized, 2);
        }
        EXPECT_EQ(manager.getState(), VlLifecycleManager::FAILED);
        EXPECT_EQ(manager.start(), 1) << "FAILED refuses a further start";
        EXPECT_EQ(manager.initialize(), 1);
        // Compared after the two refused calls, so it also shows that FAILED calls nobody again
        // and that "a", which had already succeeded, gets no stop or cleanup.
        EXPECT_EQ(journal, c.expected);
    }
}
