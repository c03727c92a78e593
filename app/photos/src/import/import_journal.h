// The list of files an import has queued and not yet finished, kept on disk until the import is
// done, so that a start after a crash can say which files of the cut import were not stored.
//
// The file holds one line per event, UTF-8: "+<path>" when a file is queued, "-<path>" when its
// store has ended (stored, refused or cancelled). Once every queued file has ended, the file
// goes. Appends are single writes to a file opened for appending, so a process killed at any
// moment leaves whole lines (a last line cut short is ignored). Nothing here re-imports: the
// list is only read to be told.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class ImportJournal {
  public:
    // No path: the journal keeps nothing.
    void setPath(std::string path);
    const std::string& path() const { return m_path; }

    void queued(const std::u16string& source);
    // The file's photo is committed: an end line now, before its task is done.
    void stored(const std::u16string& source);
    void ended(const std::u16string& source);

    // The files queued and never ended by an earlier run, in the order queued; the journal
    // is then removed. Call before this run queues anything.
    std::vector<std::u16string> takeUnfinished();

  private:
    void append(char mark, const std::u16string& source);

    std::mutex m_lock;
    std::string m_path;
    size_t m_open = 0;  // files queued by this run and not yet ended
};
