// Berkeley DB's check of a whole file (Db::verify), and the copy that gives a file page
// checksums, each run in a child process. Both read every page as the disk holds it, and some
// damage makes the library crash (a page whose header names another access method has it divide
// by zero or free a block twice; an overflow page written over has it read past its buffers).
// They are what is meant to find damage: a crash is damage found, never the end of the program.
#pragma once

#include <functional>
#include <string>

namespace vl_bdb_verifier {

// Db::verify of the file at `path` (outside any environment, so that a page failing its
// checksum panics none of the store's): 0 when the file is whole, else Berkeley DB's code
// (DB_VERIFY_BAD for damage).
//
// The check runs in a forked child that does nothing of this process's but the check: its
// error messages go to a pipe by write(2) alone (no logger or lock of the parent), it keeps no
// descriptor of the parent but that pipe, it leaves no core file when it crashes, it does not
// outlive this process, and it ends with _exit (no atexit handler, no stdio buffer of the parent
// flushed). The caller logs the messages on the store's logger as they come, as the
// environment's own are ("Bdb ErrCallBack: ..."), and reads the pipe to its end before it reaps
// the child, so that a check with much to say never blocks. A child that dies by a signal, or
// ends without its code, is logged (naming the signal) and answers DB_VERIFY_BAD. When no child
// can be made (no pipe, no fork) the check runs in this process, as it did before it had one.
//
// Blocks the calling thread until the check ends; any thread.
int verifyFile(const std::string& path);

// Whether the file at `path` carries a checksum on every page, as its meta page says (read as
// bytes, without Berkeley DB). False for a file that cannot be read or has no B-tree's meta page.
bool hasPageChecksums(const std::string& path);

// Copies every database the file at `from` holds, record by record in key order, into a new
// file at `to` (which must not exist) made with page checksums and otherwise the same settings
// (page size, byte order, duplicates), outside any environment, and makes the copy durable
// (fsync). Runs in a child process as verifyFile does; `meanwhile`, when set, is called in this
// process once the child runs. 0 when the copy is whole and on the disk; else Berkeley DB's code
// or an errno (ENOSPC, say; ENOMEM or EAGAIN when no child could be made), DB_VERIFY_BAD for a
// child that crashed on the file. A failed copy may leave part of `to` behind.
int copyWithChecksums(const std::string& from, const std::string& to,
                      const std::function<void()>& meanwhile = {});

}  // namespace vl_bdb_verifier
