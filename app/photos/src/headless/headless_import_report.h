// HeadlessImportReport: what the imports since the last report did with each file they looked
// at, told once their work has ended: one line per file that was not stored, "skipped <file>:
// <why>" in file-name order, then "import ended: <n> stored, <m> skipped". The import's own
// rules decide what is stored; the report only explains each refusal, looking at the file once
// more to tell an unreadable file, a damaged picture and a file that is no picture apart.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class HeadlessConsole;

class HeadlessImportReport {
  public:
    // The console is not owned and must outlive the report.
    explicit HeadlessImportReport(HeadlessConsole& console) : m_console(console) {}

    // One file's outcome: an empty reason when it was stored, else the import's reason ("not
    // importable" from a folder walk, "could not be read", "disk full", ...). Any thread.
    void fileDone(const std::u16string& file, const std::u16string& reason);
    // An import was asked for: its closing line is due even when it finds no file at all.
    void expect();
    // Whether an import was asked for or a file was counted since the last report.
    bool pending() const;
    // Prints the report when one is pending and starts afresh; any thread. The lines are
    // written under the report's lock, so a line another thread writes after calling this
    // follows them.
    void print();

    // The report's words for a file the import did not store for `reason`.
    static std::string explain(const std::string& file, const std::u16string& reason);
    // Whether the file opens and its first bytes read, looked at as the report looks (without
    // blocking on a pipe named like a picture).
    static bool readable(const std::string& file);

  private:
    HeadlessConsole& m_console;
    mutable std::mutex m_lock;
    bool m_expected = false;
    int m_stored = 0;
    std::vector<std::pair<std::string, std::string>> m_skipped;  // file, why
};
