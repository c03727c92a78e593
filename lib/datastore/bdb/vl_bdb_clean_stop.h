// VlBdbCleanStop: the marker an environment folder keeps of its last clean stop, which spares
// the next start a full check of its files.
#pragma once

#include <string>

// Berkeley DB finds a damaged page where it reads it (page checksums, and the walks' own checks
// of the keys they meet), so a full check of every file at a start can find only what a read
// would not: what an unclean stop, or damage found by a read, may have left. The marker says
// that neither happened since the folder's files were last closed. (A file made before the
// store had page checksums is checked at every start whatever the marker says, until a start
// gives it checksums: VlBdbDatabase::open.)
//
// The marker is the file kFileName in the folder, mode 0600: a first line kHeader, then one line
// per file of the folder as the stop left it (name, size, modification time in nanoseconds; by
// name), the region files, the process lock and the marker itself left out. A start takes it
// (take): it counts only while every file is still as it names it, so a run of another program
// on the folder (an older version, a db5.3 tool, a copy of other files put back) or a write to
// a file means a full check; and it is gone from then on, so that a process that dies leaves
// none.
class VlBdbCleanStop {
  public:
    static constexpr const char* kFileName = "vl.bdb.clean";
    static constexpr const char* kHeader = "vl.bdb clean stop 1";

    // Reads and removes the marker of `folder` (the folder's entry made durable, so that a
    // crash after this start's first write never finds it again). True when it was there, well
    // formed, and names exactly the folder's files as they are. Never throws; a failure to
    // remove it is logged and answers false.
    static bool take(const std::string& folder);
    // Writes the marker of `folder` for its files as they are now (a temporary file made
    // durable, then renamed into place). Called with the folder's process lock held, once every
    // handle on its files is closed. A failure is only logged: the next start checks the files.
    static void write(const std::string& folder);
    // The marker's text for the folder's files as they are now.
    static std::string describe(const std::string& folder);
};

namespace vl_bdb {

// Makes the folder's entries durable (a removal or a rename in it); false when they may not be.
bool syncFolder(const std::string& folder);

}  // namespace vl_bdb
