// VlOutbox: the folder the share service writes its mail messages to, one file each.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class VlPath;

// The files of a request are named by its whole path, so that no user's request replaces the
// mail of another's: "<bucket>_<leaf>" for a DsId whose leaf is at most kMaxPlainLeaf long
// ("10000_inv1"), else "sha256-" and the hexadecimal SHA-256 of the path's UTF-8 text (a form
// the first never takes). A request's own files keep their names when it is carried out again,
// so a request cut short by a crash replaces what it wrote before.
//
// A message is written to "<name>.part" (mode 0600, synced) as soon as it is made, so that no
// more than one message is held in memory, and renamed into place with the others of its batch
// only when every one was written: a batch given up half-way leaves nothing in the outbox (its
// parts are removed), and so does a batch whose renaming fails half-way (the messages already
// renamed are removed again). The folder is made (mode 0700) at the first message. Without a folder
// nothing is written and every step succeeds. Used from one thread at a time; logger
// "datastore.share_service".
class VlOutbox {
  public:
    static constexpr size_t kMaxPlainLeaf = 128;

    // An empty folder: no outbox.
    void setFolder(std::filesystem::path folder) { m_folder = std::move(folder); }

    // The name every file of the request at `request` starts with.
    static std::string stemFor(const VlPath& request);

    class Batch {
      public:
        explicit Batch(const VlOutbox& outbox) : m_outbox(outbox) {}
        // Removes the parts of a batch that was not committed.
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // Writes the message `name` of the batch; false (logged) when it could not be written.
        bool add(const std::string& name, const std::string& bytes);
        // Puts every message of the batch in place; false (logged), and none of them in place,
        // when one could not be.
        bool commit();

      private:
        const VlOutbox& m_outbox;
        std::vector<std::filesystem::path> m_parts;
    };

  private:
    std::filesystem::path m_folder;
};
