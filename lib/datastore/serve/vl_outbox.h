// VlOutbox: the folder the share service writes its mail messages to, one file each.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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
// nothing is written and every step succeeds.
//
// The messages wait in the outbox until a mail carrier takes them away, and what one user's wait
// there is bounded (setHeldLimits): the outbox counts each message it put in place for the user
// whose batch it was, until its file is gone, and at a start (scan) counts the messages found
// there for the users their senders' addresses name, so that the bound holds across a restart.
// Used from one thread at a time; logger "datastore.share_service".
class VlOutbox {
  public:
    static constexpr size_t kMaxPlainLeaf = 128;
    static constexpr int32_t kNoOwner = -1;
    // Five hours of the most mail the hourly bound lets a user send.
    static constexpr uint32_t kDefaultHeldMessages = 5000;
    static constexpr uint32_t kDefaultHeldMegabytes = 320;

    // An empty folder: no outbox.
    void setFolder(std::filesystem::path folder) { m_folder = std::move(folder); }
    // What one user's messages may hold in the outbox at once (megabytes of 10^6 octets).
    void setHeldLimits(uint32_t messages, uint32_t megabytes);

    // The name every file of the request at `request` starts with.
    static std::string stemFor(const VlPath& request);

    // Forgets what was counted, then counts every message in the folder for the user its
    // sender's address ("From" header) names (`userOf`: kNoOwner for none). `found`, when
    // given, hears each message counted, its user, size and the time it was written, oldest
    // first.
    using Found = std::function<void(int32_t user, uint64_t bytes,
                                     std::chrono::system_clock::time_point written)>;
    void scan(const std::function<int32_t(const std::u16string& address)>& userOf,
              const Found& found = {});
    // Whether `user` may put `messages` more messages of `bytes` in all beside what hers hold in
    // the outbox now (the messages gone from it no longer count).
    bool allowsHeld(int32_t user, uint64_t messages, uint64_t bytes);
    // The refusal's text, naming the bound.
    std::u16string heldRefusal() const;

    class Batch {
      public:
        // The messages count for `owner` once in place (kNoOwner: for nobody).
        explicit Batch(VlOutbox& outbox, int32_t owner = kNoOwner)
            : m_outbox(outbox), m_owner(owner) {}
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
        VlOutbox& m_outbox;
        int32_t m_owner;
        std::vector<std::filesystem::path> m_parts;
        std::vector<uint64_t> m_sizes;
    };

  private:
    // The messages of one user in the outbox: file name -> size.
    using Held = std::map<std::string, uint64_t>;

    std::filesystem::path m_folder;
    uint32_t m_iHeldMessages = kDefaultHeldMessages;
    uint32_t m_iHeldMegabytes = kDefaultHeldMegabytes;
    std::map<int32_t, Held> m_held;
};
