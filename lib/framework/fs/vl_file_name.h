// File-system operations on wide path texts.
//
// Every operation reports failure one of two ways, chosen by the caller through its status
// argument: pass an int of your own and it receives 0 on success or the system error code
// (errno); pass throwOnErrorSentinel instead and a failure throws VlFileException (or
// VlFileOpenException for opens, whose message ends with ": " and the path). Every operation
// first sets the status to 0.
//
// Paths are converted to standard UTF-8 for the system, so names outside the BMP round-trip.
// Files are created with mode 0600 and folders with mode 0700.
#pragma once

#include <sys/stat.h>

#include <string>

// Pass as the status to ask for an exception instead of a stored code; only its address is used.
extern int throwOnErrorSentinel;

class VlFileName {
  public:
    // The C library's stat of `path`.
    static void stat(int& status, struct ::stat& info, const std::u16string& path);

    // Whether stat succeeds. Never throws.
    static bool exists(const std::u16string& path);

    // Deletes the file.
    static void unlink(int& status, const std::u16string& path);

    // Creates the folder; with `recursive`, its missing ancestors first. A folder that already
    // exists is a failure (EEXIST); ancestors that exist are not.
    static void makeDirectory(const std::u16string& path, bool recursive, int& status);

    // Opens the file with the C library's open `flags` (e.g. O_WRONLY | O_APPEND | O_CREAT);
    // a created file gets mode 0600. On success `handle` is an open descriptor the caller owns
    // (close-on-exec); on failure it is -1.
    static void open(const std::u16string& path, int& handle, int& status, int flags);

    // Copies the whole file `source` to `destination`, creating the destination's folder when
    // missing. The copy is written under a temporary name and renamed into place, so a failed
    // copy leaves the destination as it was (a missing source creates nothing). Copying a file
    // onto itself succeeds without doing anything.
    static void copy(const std::u16string& destination, int& status, const std::u16string& source);
};
