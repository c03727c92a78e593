// VlPhotosStatusManager: what the application is busy with (imports, exports, folder scans,
// uploads still pending, the connection and its speeds), turned into the main window's one-line
// status text.
//
// Every change rebuilds the line and hands it to MainFrameSink::setStatusText; when the set of
// web-optimized uploads drains to empty it posts 0x8013 to the frame. Every operation runs under
// one recursive lock and calls the frame with it held, so the frame must only post, never wait
// for the UI thread. The readers take no lock. Counters are not clamped: a decrement without its
// increment is shown with its sign. Logger "photos.status".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class MainFrameSink;
class VlFileGroup;
class VlFileInfo;
class VlPath;
class VlSyncStatus;

namespace photos_msg {
inline constexpr unsigned kUploadsFinished = 0x8013;  // WM_USER_UPLOADS_FINISHED
}

class VlPhotosStatusManager {
  public:
    static VlPhotosStatusManager& instance();

    // The frame that takes the status line (null for none); it must outlive its use here.
    void setMainFrame(MainFrameSink* frame);

    // Rebuilds the line and hands it to the frame now, so that the frame shows it from the
    // start rather than from the first change.
    void showStatusLine();

    // Sync's channel state. Once it reports connected, it alone decides the connected flag.
    void setSyncStatus(const VlSyncStatus& status);
    // Where a line being built takes the transfer speeds (the sync status's unit): their value
    // at that moment, so that a line built in the middle of an upload shows its speed rather
    // than the last second's. Called with the lock held; it must take no lock of its callers.
    // Without one, the speeds of sync's last status.
    using SpeedSource = std::function<void(int32_t& upload, int32_t& download)>;
    void setSpeedSource(SpeedSource source);
    // The login's result: true for a sign-in that just succeeded, false for any other result.
    // The service has then answered and taken the user, so the program shows as connected from
    // that moment, not only once sync's channel opens a few seconds later; sync's not-yet-open
    // reports (its bandwidth ticks) do not undo it, its first connected report takes over.
    void setSignedIn(bool signedIn);
    // What keeps the program from the service, told by three sources, each setting and clearing
    // only its own: one clearing its notice (a hello answered, a sign-in ended) leaves what the
    // others told. While offline the line says the first not empty, in this order, where it
    // would say "Offline" ("<text>.  Some photos not synced (...)", or the text alone with
    // nothing else to tell). A service out of reach comes first: nothing it said before is
    // then why work waits. A refused store id comes before a sign-in notice: it keeps the store
    // from opening whatever the sign-in does, while a sign-in notice is about one attempt and
    // ends with its outcome.
    enum class Notice {
        kConnection,  // "cannot reach <host>:<port>: <reason>", empty once the service answers
        kStoreId,     // the service refused the new store its id, in words
        kSignIn,      // the sign-in takes long, or too many attempts were made
    };
    void setNotice(Notice which, const std::u16string& text);
    // setNotice(Notice::kConnection, text).
    void setConnectionProblem(const std::u16string& text);
    // The notice the offline line shows ("" when none).
    std::u16string getConnectionProblem();
    // What `which` told last ("" when nothing).
    std::u16string getNotice(Notice which);
    void incrementImports();
    void decrementImports();
    // Imports and scans back to 0.
    void resetImports();
    void incrementExports();
    void decrementExports();
    void incrementScans();
    void decrementScans();
    // One photo of an import that was not stored, for `reason` ("disk full", "could not be
    // read", ...). Once imports and scans are back to 0, the line ends with the count and the
    // reasons ("<line>.  3 photos not stored (2 disk full, 1 could not be read)") until the next
    // import begins.
    void addNotStored(const std::u16string& reason);
    // Photos of the import not stored, by reason in the order first told.
    std::vector<std::pair<std::u16string, int32_t>> getNotStored();
    int32_t getNotStoredCount();
    // "3 photos not stored (2 disk full, 1 could not be read)", "" when none.
    std::u16string notStoredText();

    // Re-evaluates every member of the photo's file group; rebuilds when a set changed.
    void updatePhotoFiles(const VlFileGroup& photo);
    // Takes every member of the photo out of both sets; rebuilds when a set changed.
    void removePhotoFiles(const VlFileGroup& photo);
    // The service refused the upload of the photo's member: it is not counted as waiting any
    // more, however often the photo changes, until resetForTesting (the sync does not offer it
    // again while the process runs). Rebuilds when a set changed.
    void setUploadRefused(const VlPath& photo, const std::u16string& key);

    // The photo's original cannot be backed up: its file is `missing`, or changed since it was
    // imported. It no longer counts as waiting for its upload; the line ends with the originals
    // not backed up ("<line>.  2 originals not backed up (1 missing, 1 changed since import)")
    // until the photo is cleared, leaves, or its original reaches the server. Rebuilds when
    // anything changed. UI thread.
    void setOriginalNotBackedUp(const VlPath& photo, bool missing);
    // The photo's original was found again: it counts as waiting for its upload at the photo's
    // next update. Rebuilds when anything changed. UI thread.
    void clearOriginalNotBackedUp(const VlPath& photo);
    int32_t getOriginalsNotBackedUp() const { return m_notBackedUpCount; }

    bool isOnline() const { return m_online; }
    int32_t getImports() const { return m_imports; }
    int32_t getExports() const { return m_exports; }
    int32_t getScans() const { return m_scans; }
    int32_t getPendingWebOptimized() const { return m_webCount; }
    int32_t getPendingOriginals() const { return m_origCount; }

    // The last line built ("" before the first).
    std::u16string getStatusLine();

    // v / 8 as "<n> KB/s" up to 1024, else n / 1024 with two significant digits ("%.2g")
    // and " MB/s".
    static std::u16string formatSpeed(uint32_t bandwidth);

    // Back to the state at creation, without a frame.
    void resetForTesting();

  private:
    VlPhotosStatusManager() = default;

    static constexpr uint8_t kPendingWeb = 1;       // the member "jpg1600x1200"
    static constexpr uint8_t kPendingOriginal = 2;  // the member "orig"
    static constexpr const char16_t* kNoSpeed = u"0 KB/s";

    // The member's bit in m_pending (0 for a member whose upload is not counted).
    static uint8_t pendingBit(const std::u16string& key);
    bool updatePendingUpload(const std::string& photo, const std::u16string& key,
                             const VlFileInfo& info);
    // Sets or clears `bit` of `photo`, dropping a photo left with none; true when it changed.
    bool setPending(const std::string& photo, uint8_t bit, bool pending);
    void refreshStatusLine();
    std::u16string buildText(int32_t web, int32_t originals) const;
    void publishSizes();
    // A new import begins when imports or scans leave 0: the last one's tally goes.
    void beginImportTally();
    // Forgets the photo's original as not backed up; true when it was.
    bool forgetNotBackedUp(const std::string& photo);
    void rebuildNotBackedUpText();

    std::recursive_mutex m_lock;
    MainFrameSink* m_frame = nullptr;
    SpeedSource m_speedSource;
    std::array<std::u16string, 3> m_notices;  // by Notice
    const std::u16string& shownNotice() const;
    // Nothing has moved before sync's first figure: a line shown sooner (after a sign-in) reads
    // 0 rather than nothing.
    std::u16string m_uploadSpeed = kNoSpeed;
    std::u16string m_downloadSpeed = kNoSpeed;
    std::u16string m_line;
    // Photos with an upload still to go, by the UTF-8 text of the photo's path: a bit for its
    // web-optimized copy and one for its original. A large store offline lists every photo here,
    // so a photo has one short entry rather than a path per member and set.
    std::map<std::string, uint8_t> m_pending;
    // The members whose upload the service refused, as the bits of m_pending.
    std::map<std::string, uint8_t> m_refused;
    // Photos whose original cannot be backed up, with whether its file is missing (else
    // changed), and the words the line ends with while there are any (made when it changes).
    std::map<std::string, bool> m_notBackedUp;
    std::u16string m_notBackedUpText;
    std::atomic<int32_t> m_notBackedUpCount{0};
    int32_t m_pendingWebCount = 0;
    int32_t m_pendingOriginalCount = 0;
    int32_t m_lastWebCount = 0;
    std::vector<std::pair<std::u16string, int32_t>> m_notStored;
    // What sync's last status said, and whether a sign-in succeeded that sync has not yet
    // confirmed with a connected report; m_online is either of them.
    bool m_syncConnected = false;
    bool m_signedInBeforeSync = false;
    std::atomic<bool> m_online{false};
    std::atomic<int32_t> m_imports{0};
    std::atomic<int32_t> m_exports{0};
    std::atomic<int32_t> m_scans{0};
    std::atomic<int32_t> m_webCount{0};
    std::atomic<int32_t> m_origCount{0};
};
