// VlFileEventAppender: writes the configured kinds of platform event to the events file.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include "framework/log/vl_log_manager.h"
#include "framework/platform_event/vl_platform_event_listener.h"

// Accepts every event; an event whose name is in the set is saved into a record whose XML dump
// is appended to the file, one dump per event. The file is opened by open() (the event
// manager's start) and closed by close(); events handled while it is closed are dropped.
// Thread-safe: one lock guards the names and the file.
class VlFileEventAppender : public VlPlatformEventListener {
  public:
    // Registers with the event manager; the deliveries run on `manager`.
    VlFileEventAppender(std::u16string fileName, VlTaskManager* manager);
    ~VlFileEventAppender() override;

    void addEventName(const std::u16string& name);

    // Opens the file for appending, created (mode 0600) when missing; throws
    // VlFileOpenException. Harmless when already open.
    void open();
    void close();

    void handleEvent(VlPlatformEvent& event) override;

    const std::u16string& getFileName() const { return m_fileName; }

  private:
    std::mutex m_lock;
    int m_fd = -1;
    const std::u16string m_fileName;
    std::unordered_set<std::u16string, VlU16Hash> m_names;
};
