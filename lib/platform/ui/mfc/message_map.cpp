/*
 * Searches a map's entries in order, then its bases; the entry returned points into that map's own
 * vector.
 */
#include "platform/ui/mfc/message_map.h"

namespace ui {

const MessageMapEntry* FindMessageEntry(const MessageMap* map, MapEntryKind kind, UINT message) {
    for (; map != nullptr; map = map->base) {
        for (const MessageMapEntry& e : map->entries) {
            if (e.kind != kind) {
                continue;
            }
            // A registered number still 0 matches nothing, not even message 0; the entry's range
            // fields are then ignored.
            const bool match = e.registered != nullptr
                                   ? *e.registered != 0 && *e.registered == message
                                   : message >= e.firstMessage && message <= e.lastMessage;
            if (match) {
                return &e;
            }
        }
    }
    return nullptr;
}

const MessageMapEntry* FindCommandEntry(const MessageMap* map, MapEntryKind kind, UINT id,
                                        UINT code) {
    for (; map != nullptr; map = map->base) {
        for (const MessageMapEntry& e : map->entries) {
            // Code 0x20300 finds an entry for 0x0300; reflected entries span ids 0 to 0xFFFFFFFF,
            // so every id fits.
            if (e.kind == kind && LOWORD(e.code) == LOWORD(code) && id >= e.firstId &&
                id <= e.lastId) {
                return &e;
            }
        }
    }
    return nullptr;
}

}  // namespace ui
