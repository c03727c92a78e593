// VlDataProtocolManager: the process-wide table of data protocols.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "graphics/format/vl_data_protocol.h"

// Maps protocol names (exact text) to their handlers, which it owns. Created on first use with
// the built-in protocols, "file" then "db", and never destroyed, so handler pointers stay valid
// for the life of the process. Creating it needs a configured thumbnail database: without one
// instance throws VlConfigElementException "Thumbnail database not configured" (also for a
// "file" locator) and the next call tries again.
//
// Thread-safety: every operation may be called from any thread at once. Lookups never change the
// table: a locator whose protocol is not registered gets no reader, no writer and no removal.
class VlDataProtocolManager {
  public:
    static VlDataProtocolManager& instance();

    // Registers `handler` under its name, replacing (and deleting) one of the same name. Meant
    // for start-up, before readers of that protocol exist: a replaced handler must not be in use.
    void registerHandler(std::unique_ptr<VlDataProtocolHandler> handler);

    // The handler of the locator's protocol, owned by the manager; null when none is registered.
    VlDataProtocolHandler* handlerFor(const VlDataLocator& locator) const;

    // A new, unopened reader (writer) from the protocol's handler, owned by the caller; null when
    // the protocol is not registered.
    std::unique_ptr<VlDataProtocolReader> openReader(const VlDataLocator& locator) const;
    std::unique_ptr<VlDataProtocolWriter> openWriter(const VlDataLocator& locator) const;

    // The handler's remove; nothing for a protocol that is not registered.
    void remove(const VlDataLocator& locator) const;

    // Test hook: back to the built-in protocols alone. No reader or writer may be in use. Throws
    // as instance does without a thumbnail database, leaving the table as it was.
    void resetForTesting();

  private:
    VlDataProtocolManager();
    // "file", then `db` (the "db" handler, made by the caller so that a missing thumbnail
    // database throws before the table changes).
    void registerBuiltIns(std::unique_ptr<VlDataProtocolHandler> db);

    mutable std::shared_mutex m_lock;  // guards m_handlers
    std::map<std::u16string, std::unique_ptr<VlDataProtocolHandler>> m_handlers;
};
