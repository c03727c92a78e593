// Berkeley DB's check of a whole file (Db::verify), run in a child process. The check reads
// every page as the disk holds it, and some damage makes the library's own check crash (a page
// whose header names another access method has it divide by zero or free a block twice). The
// check is what is meant to find damage: its crash is damage found, never the end of the
// program.
#pragma once

#include <string>

namespace vl_bdb_verifier {

// Db::verify of the file at `path` (outside any environment, so that a page failing its
// checksum panics none of the store's): 0 when the file is whole, else Berkeley DB's code
// (DB_VERIFY_BAD for damage).
//
// The check runs in a forked child that does nothing of this process's but the check: its
// error messages go to a pipe by write(2) alone (no logger or lock of the parent), it keeps no
// descriptor of the parent but that pipe, it leaves no core file when it crashes, and it ends
// with _exit (no atexit handler, no stdio buffer of the parent flushed). The caller logs the
// messages on the store's logger as they come, as the environment's own are ("Bdb ErrCallBack:
// ..."), and reads the pipe to its end before it reaps the child, so that a check with much to say
// never blocks. A child that dies by a signal, or ends without its code, is logged (naming the
// signal) and answers DB_VERIFY_BAD. When no child can be made (no pipe, no fork) the check runs in
// this process, as it did before it had one.
//
// Blocks the calling thread until the check ends; any thread.
int verifyFile(const std::string& path);

}  // namespace vl_bdb_verifier
