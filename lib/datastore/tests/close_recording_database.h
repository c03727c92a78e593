// A store that holds nothing and notes lines (its closes, say) in a file with raw writes, so that
// nothing is buffered past the fast exit's end of the process: the fast-exit cases derive from it
// and read the file in the parent.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "datastore/db/vl_database.h"

class CloseRecordingDatabase : public VlDatabase {
  public:
    explicit CloseRecordingDatabase(std::string file) : m_file(std::move(file)) {}

    int32_t drop() override { return 0; }
    int32_t truncate() override { return 0; }
    int32_t getRecord(const VlPath&, VlBufChunk&, VlTxn*) override { return 1; }
    int32_t saveRecord(const VlPath&, const VlBufChunk&, VlTxn*) override { return 0; }
    int32_t remove(const VlPath&, VlTxn*) override { return 1; }
    int32_t executeQuery(VlQuery&, VlDatabaseListener&) override { return 0; }
    std::unique_ptr<VlTxn> createTxn() override { return nullptr; }

  protected:
    // Appends `line` and a line end to the file.
    void note(const std::string& line) const {
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        const std::string text = line + "\n";
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }

  private:
    std::string m_file;
};
