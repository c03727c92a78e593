// DsCache: the store mirror. It follows the user's store through one live result set, keeps the
// preference records and the account's quota, and tells the main frame once the first complete
// picture of the store has arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datastore/filechannel/vl_unavailable_upload.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set_listener.h"
#include "datastore/sync/vl_sync_refusal.h"
#include "framework/path/vl_path.h"
#include "import/import_journal.h"
#include "mirror/ui_batch.h"
#include "ports/user_prompt.h"

class CAlbum;
class CAlbumSet;
class CImportTask;
class CPhoto;
class MainFrameSink;
class VlRetryTicker;
class UserPrompt;
class VlAlbum;
class VlComment;
class VlCommentStatus;
class VlContact;
class VlContactGroup;
class VlDatastoreSession;
class VlReceivedShareInfo;
class VlShareListElem;
class VlShareRequestBase;
class VlFileRefListener;
class VlQuery;
class VlQueryListener;
class VlPhoto;
class VlPhotosDesktopGlobalPreferences;
class VlPhotosDesktopPreferences;
class VlResourceMetrics;
class VlResultSet;
class VlTaskGroup;
class VlTaskManager;
class VlThreadTaskManager;

// What the mirror needs from the rest of the application: the main frame and its views, the sync
// manager and the store. The program wires these to the real objects; tests
// record the calls.
class DsCacheHost {
  public:
    virtual ~DsCacheHost() = default;

    // Posts the readiness message (0x8017) to the main frame.
    virtual void postReady() = 0;
    // Hands the sync manager's current status to the status manager.
    virtual void forwardSyncStatus() = 0;
    // Asks the sync manager to start manually.
    virtual void startSyncManually() = 0;
    // Tells the thumbnail view and the single-photo view to reload.
    virtual void reloadViews() = 0;
    // The main frame's reactions to the account's quota and to the preference records.
    virtual void checkAccountLevelChange() = 0;
    virtual void applyGlobalPreferences(VlPhotosDesktopPreferences& desktop,
                                        VlPhotosDesktopGlobalPreferences& global) = 0;
    // Saves the global preferences through the application session.
    virtual void saveGlobalPreferences(VlPhotosDesktopGlobalPreferences& global) = 0;

    // The user's desktop preferences record: loaded, or created when the store has none.
    virtual std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() = 0;

    // A photo changed; called once per shown tile.
    virtual void photoChanged(VlPhoto& photo) = 0;

    // Milliseconds of a monotonic clock.
    virtual uint32_t nowMs() const = 0;

    // Adds a bucket to sync, so that what another user shares with the user comes down. The
    // default reaches the process's sync manager.
    virtual void addSyncPath(const VlPath& path);
    // Makes `listener` (none: nobody) the one that hears what the service refused of the
    // user's changes. The default reaches the process's sync manager.
    virtual void listenToSyncRefusals(VlSyncRefusalListener* listener);
    // Makes `listener` (none: nobody) the one that hears of the files the sync did not upload
    // because they changed or went since they were linked. The default reaches the process's
    // sync manager.
    virtual void listenToUnavailableUploads(VlUnavailableUploadListener* listener);
    // Asks the thumbnail cache to load the photo's thumbnail at `width` x `height` in the
    // background. The program's hosts keep this; tests record the request instead.
    virtual void prefetchThumbnail(VlPhoto& photo, int32_t width, int32_t height);
};

class DsCache : public VlResultSetListener,
                public VlSyncRefusalListener,
                public VlUnavailableUploadListener {
  public:
    // Photo-change notifications to the views are at most one per this many milliseconds until
    // the live query's initial results are complete.
    static constexpr uint32_t kThrottleMs = 1001;
    // The resource type whose quota and usage the mirror keeps: permanent original JPEG storage.
    static constexpr int32_t kQuotaResourceType = 3;
    // The originals quota kind before the account's resource metrics have arrived.
    static constexpr int kOriginalsQuotaUnknown = -1;
    // Index of "PREF_CREATEDFIRSTALBUM" in the global preferences.
    static constexpr int kPrefCreatedFirstAlbum = 1;
    // Album type of the user's root album and of an ordinary album.
    static constexpr int32_t kRootAlbumType = 2;
    static constexpr int32_t kOrdinaryAlbumType = 6;

    // `basePath` is the application session's base path, the user's own bucket. The background
    // bitmap loader's pools take the mirror's thread initializer from now on.
    DsCache(DsCacheHost& host, VlPath basePath);
    ~DsCache() override;

    // The process-wide mirror, or none.
    static DsCache* instance();

    // Registers the interface album set; once per process. Starts the pool "DsCache" with one
    // worker per processor and its store and general groups, and opens the thumbnail database
    // on a thread of its own. A second call throws the wide text
    // "Already registered an AlbumSet!" and leaves the first in force.
    void registerAlbumSet(CAlbumSet* albumSet);
    CAlbumSet* albumSet() const { return m_albumSet; }

    void handleAdd(VlDatastoreObject* object, bool flag) override;
    void handleUpdate(VlDatastoreObject* object, bool flag) override;
    void handleRemove(VlDatastoreObject* object, bool flag) override;
    void refVectorChange(VlDatastoreObject* owner, const std::u16string& vectorName,
                         VlDatastoreObject* member, int32_t changeType, const VlRankedRef& newKey,
                         const VlRankedRef& oldKey, bool flag) override;
    void updatesComplete() override;

    // Once per completed query run.
    void onInitialResults();
    // Set by the query starter just before the live query is opened.
    void setQueryOpen() { m_queryOpen = true; }

    // Starts the mirror's queries into `listener` (the result set's query listener): the one-shot
    // "dscache-recvshare" over received shares, global preferences and contact groups, then the
    // album query, then `live` filled with the photo-variant tests and every type the mirror
    // follows, opened as a live query once the flag that it is open has been set.
    void executeMyAlbumQuery(VlDatastoreSession& session, VlQueryListener* listener, VlQuery& live);
    // The mirror's queries in their order into `listener`: the received shares, preferences and
    // contact groups once, the albums, then `live` over the photos and the social records, opened
    // after `beforeLiveOpens` ran.
    static void issueQueries(VlDatastoreSession& session, VlQueryListener* listener, VlQuery& live,
                             const std::function<void()>& beforeLiveOpens = {});

    // Follows `resultSet` (borrowed; it must outlive the mirror): the mirror becomes one of its
    // listeners and answers its look-ups from it. Starts the UI group on the task manager that
    // runs the session's callbacks, the UI thread, and from then on hears the sync's refusals.
    void attachResultSet(VlResultSet* resultSet);

    // What the service refused of the user's changes (the sync manager's worker): told to the
    // person on the UI thread, as one message for what arrives before it is shown. A refused
    // share or unshare request is told as the service's refusal of it (once per request), and a
    // recipient the refused share added to the contacts leaves them again.
    void syncRefused(std::vector<VlSyncRefusal> refusals) override;

    // Look-ups in the result set: the live album or photo of a path, or none; the album whose
    // "collections" vector holds `album` (its first such membership), or none.
    VlAlbum* getAlbum(const VlPath& path) const;
    VlPhoto* getPhotoByPath(const VlPath& path) const;
    VlAlbum* getParentAlbum(const VlAlbum& album) const;

    // Opens the thumbnail database when the "db" data protocol is the thumbnail database's and
    // the thumbnail manager has a database that is not open yet; true when it opened it. What
    // fails is logged. A store that cannot be opened, recovery included, is moved aside (to
    // "<folder>.damaged", never deleted; a line on standard error says where) and a new one is
    // opened in its place, which fills again as thumbnails are stored.
    // registerAlbumSet runs it on a thread of its own.
    static bool openThumbnailDatabase();

    // Waits until the opening registerAlbumSet started has ended (at once without one): a photo
    // stored before would find no database for its thumbnail and be reported not saved.
    void waitThumbnailDatabase();

    // Starts the queries on a thread of their own, on the session of the attached result set;
    // their results arrive later as callbacks. Once per mirror. What the thread catches is
    // logged.
    void startQueries();

    // Whether the user's own bucket contains `path`.
    bool isMine(const VlPath& path) const;

    // The user's desktop preferences; never none after the first call (the host creates a missing
    // record). A record read for the first time here, after the global preferences came, is
    // applied with them, and readiness is checked again.
    VlPhotosDesktopPreferences* getDesktopPreferences();
    // Where the user's desktop preferences for a volume are kept: the leaf
    // "<volid>_desktop_photos_prefs" in the user's bucket.
    static VlPath desktopPreferencesDsId(int32_t bucket, int32_t volumeId);
    // The desktop preferences record at `dsid`, created with its defaults and saved when the
    // store has none; none when the stored object is of another type or the save fails.
    static std::unique_ptr<VlPhotosDesktopPreferences> loadOrCreateDesktopPreferences(
        VlDatastoreSession& session, const VlPath& dsid);

    VlPhotosDesktopGlobalPreferences* globalPreferences() const { return m_globalPrefs; }
    VlResourceMetrics* resourceMetrics() const { return m_resourceMetrics; }
    int64_t quota() const { return m_quota; }
    int64_t usage() const { return m_usage; }

    // The mirror's pool and its groups: photo stores go to the store group, other background
    // work to the general group. Both run their tasks concurrently.
    VlThreadTaskManager& pool() { return *m_pool; }
    VlTaskGroup* storeGroup() const { return m_storeGroup.get(); }
    VlTaskGroup* generalGroup() const { return m_generalGroup.get(); }
    // Results of the pool's work for the UI thread, run there one at a time in posting order;
    // none before a result set is attached.
    VlTaskGroup* uiGroup() const { return m_uiGroup.get(); }

    bool initialResultsComplete() const { return m_initialResultsComplete; }
    bool readyPosted() const { return m_readyPosted; }

    // A photo changed: its tiles are told, throttled until the live query's initial results.
    void notifyPhotoChanged(VlPhoto& photo, int tileCount);

    // ---- Albums in the interface model (UI thread) ----

    // Whether the registered album set holds the user's root album.
    bool albumSetHasRoot() const;
    // Gives the album to the album set as its root unless it has one (binding it once the
    // initial results are complete); returns the root's album. Only an album of the user's own
    // bucket becomes the root: another user's answers none while the set has no root.
    VlAlbum* initAlbumRoot(VlAlbum& album);
    // Binds the album to the result set and opens the vectors whose members the interface
    // shows; opening delivers an insert per present member. The user's own albums also get
    // "collections" and "Pending Access Updates".
    void bindAlbum(VlAlbum& album);
    // Closes "files", "comments" and "ShareList" where they are open.
    void unbindAlbum(VlAlbum& album);
    // Dispatches a member change of an opened vector by owner, member type and vector name.
    void onRefVectorChanged(VlDatastoreObject* owner, const std::u16string& vectorName,
                            VlDatastoreObject* member, int32_t changeType,
                            const VlRankedRef& position);
    // A change of the parent's "collections": the child's node appears, moves or goes.
    void onAlbumChildrenChanged(VlAlbum& parent, VlAlbum& child, int32_t changeType);
    // Moves the node of an updated ordinary album under the node of its present parent.
    void reparentAlbum(VlAlbum& album);
    // Creates an ordinary album named `name` at the end of the parent's "collections", made a
    // group album and public when asked; returns its path, or an empty path (nothing created)
    // when the parent is not alive. UI thread only: it changes the live result set and the model.
    VlPath createAlbum(const std::u16string& name, bool isPublic, bool isGroup,
                       const VlPath& parent);
    // Removes the first entry of the created-paths list that equals `pathText` ignoring case;
    // false when there is none.
    bool takeCreatedName(const std::u16string& pathText);
    // The application session the result set serves, or none before one is attached.
    VlDatastoreSession* applicationSession() const;

    // Set at the start of an import; the first album created after it is selected when its node
    // appears.
    void setImportStarting(bool starting);
    bool importStarting() const { return importState().importStarting; }
    VlPath albumToSelect() const { return importState().albumToSelect; }
    VlPath photoToSelect() const { return importState().photoToSelect; }

    // ---- Importing photos, originals and quitting ----

    // A photo whose original cannot be backed up: the file it was imported from, and why.
    struct UnavailableOriginal {
        VlPath photo;
        VlPath file;
        vl_local_file::State state = vl_local_file::State::kMissing;
    };

    // What the import needs from the interface, set by the program: the main frame (brought
    // forward, asked whether the program quits), the user prompt, and three seams to the views:
    // whether imported originals are to be kept, the account-full dialog (run on the UI thread)
    // and a word that an album received new photos (on the UI thread, after its node marked
    // them unannounced).
    struct ImportInterface {
        MainFrameSink* mainFrame = nullptr;
        UserPrompt* prompt = nullptr;
        std::function<bool()> isBackupOriginalsOn;
        std::function<void()> showAccountFullDialog;
        std::function<void(const VlPath& album)> markUnannounced;
        // Told of every file an import looked at, from the thread that decided: an empty reason
        // when it became a photo, else why not ("not importable" for a file a folder walk
        // passed over, "the album is gone", or the reason given to notStored).
        std::function<void(const VlPath& source, const std::u16string& reason)> fileDone;
        // Told (UI thread) of the originals newly found not backed up; without one, the prompt
        // shows them in a message.
        std::function<void(const std::vector<UnavailableOriginal>& originals)> originalsNotBackedUp;
    };
    void setImportInterface(ImportInterface ui) { m_importUi = std::move(ui); }
    const ImportInterface& importInterface() const { return m_importUi; }
    // The UI thread's task manager, on which the UI group runs; attaching a result set sets its
    // session's callback task manager unless one was set before.
    void setUiTaskManager(VlTaskManager* manager);
    VlTaskManager* uiTaskManager() const { return m_uiManager; }
    // The logged-in user's name, the contributor of photos put into other users' albums.
    void setLoginUserName(std::u16string name) { m_loginUserName = std::move(name); }
    const std::u16string& loginUserName() const { return m_loginUserName; }
    // The signed-in user's address: the login user name when one was set, else the login
    // manager's cached login (empty before sign-in).
    std::u16string signedInUserName() const;
    int32_t loginBucket() const;
    const VlPath& basePath() const { return m_basePath; }
    VlResultSet* resultSet() const { return m_resultSet; }
    // The session whose user owns the photos' local files: the result set's, else none (the
    // file store's default folder).
    VlDatastoreSession* fileSession() const;
    // Shows `text` with the exclamation icon on the UI thread; returns at once.
    void tellUser(const std::u16string& text);

    // An album for imported photos under `parent` (empty: the root album): public when the
    // user's preference says so, never a group album. From any thread: a worker waits while the
    // UI thread creates it, and gets an empty path when the UI group dropped the request or the
    // worker's task was cancelled meanwhile.
    VlPath createImportAlbum(const std::u16string& name, const VlPath& parent);

    // Queues `source` to become a photo of `album` (empty: the import's album, made on the first
    // such file from the file's folder name) before `insertBefore` (empty: at the end). UI thread
    // or a folder walk's thread.
    void queueStoreNewPhoto(const VlPath& source, const VlPath& album, const VlPath& insertBefore);
    // The work of one queued file, on a pool thread.
    // `order` (0: none) is the file's place among the plain imports queued (see
    // savePhotoIntoAlbum).
    void storeNewPhoto(const VlPath& source, const VlPath& album, const VlPath& insertBefore,
                       bool keepOriginal, uint64_t order = 0);
    // Whether the login may keep `size` more bytes of originals; a refusal shows the account-full
    // dialog once per import.
    bool checkOriginalsQuota(int64_t size);
    // Whether the album exists and, when it is the user's own, hangs from the root album.
    bool isAlbumAlive(const VlPath& album) const;
    // Starts an import: clears its state and may offer the choice about originals. True.
    bool beginImport(bool ask, bool show);
    // Forgets that the account was reported full, so that the next refusal of an action the user
    // starts (backing up originals) is reported again.
    void clearAccountFull();
    // Whether a refusal for quota has been reported since the last clearAccountFull.
    bool accountReportedFull() const;
    // Drops the queued stores and walks, tells running walks to stop and, once the running tasks
    // have ended, restarts the store group and resets the import count. Returns at once.
    void cancelImport();
    // Queues a walk over `folder` (UI thread). True.
    bool startFolderImport(const VlPath& folder, bool recursive, bool albumPerFolder,
                           const VlPath& targetAlbum);

    // 0 unlimited, 1 limited, 2 none; kOriginalsQuotaUnknown until the account's resource
    // metrics arrive (the first sync brings them): a plan not yet known is neither told as
    // unlimited nor decides about originals as one, and the person's own choice decides.
    int getOriginalsQuotaKind() const;
    bool markOriginalTemporary(VlPhoto& photo);
    // Makes the photo's original permanent again: relinked to its source and saved. False, with
    // the photo left as it was (nothing saved), when it has no original, the quota refuses the
    // original (reported as the account being full) or the source file is gone.
    bool keepOriginal(VlPhoto& photo);
    // Asks before quitting while imports, uploads or exports are pending; true to quit.
    bool confirmQuit();
    // Store tasks and walks queued or running.
    int pendingStoreTasks() const { return m_pendingStores.load(); }

    // ---- Originals that cannot be backed up (ds_cache_originals.cpp) ----

    // The sync did not upload a member because its file is missing or changed since it was
    // linked (the sync manager's worker). An original is told to the person on the UI thread,
    // one telling for what arrives together (or before it is shown) and each photo once while
    // it stays so, and the status line counts it as not backed up until it is found. Other
    // members are only logged.
    void uploadsUnavailable(const std::vector<VlUnavailableUpload>& uploads) override;
    // An original told as not backed up holds the bytes imported again (put back as it was):
    // on the UI thread it is no longer told, and the status line counts it as waiting for its
    // upload, which goes now.
    void uploadAvailableAgain(const VlUnavailableUpload& upload) override;
    // The message naming `originals`, each as missing or changed, with what the person can do
    // about the kinds there are.
    static std::u16string unavailableOriginalsText(
        const std::vector<UnavailableOriginal>& originals);
    // The originals not backed up now, by photo path (UI thread).
    std::vector<UnavailableOriginal> unavailableOriginals() const;
    // What findMovedOriginals did: the originals found and linked there (`file` is where they
    // are now), those found whose link could not be saved (`why`: the store's failure in words,
    // "No space left on device"; they stay not backed up, and their link is saved again every
    // kRelinkRetry until it holds), and how many were looked for.
    struct FoundOriginals {
        std::vector<UnavailableOriginal> found;
        std::vector<UnavailableOriginal> notSaved;
        std::u16string why;
        size_t lookedFor = 0;
        // The first folder or file the search could not read, and why ("" when none).
        VlPath unreadable;
        std::u16string unreadableWhy;
    };
    // Why the search did not find them all, for the person: the place it could not read, or
    // (with none found in a folder it could read) which folder to select instead; "" when all
    // were found.
    static std::u16string foundOriginalsHint(const FoundOriginals& outcome);
    static constexpr std::chrono::milliseconds kRelinkRetry{5000};
    // Looks for each original not backed up in `folder`: the file of its own name in the folder
    // or under the last folders of its former path there (a moved folder, or the folder above
    // it). A file found must hold the bytes imported (the digest kept at import; the size alone
    // for a photo imported before digests were kept). Each one found is linked there again, the
    // photo saved and its original uploaded by the sync; `done` hears the outcome on the UI
    // thread. The files are read on the general group. UI thread.
    void findMovedOriginals(const VlPath& folder, std::function<void(const FoundOriginals&)> done);
    // Folder walks running now.
    size_t runningWalks() const;

    // What one import made, read by the album model.
    struct ImportState {
        std::vector<std::u16string> createdPaths;
        VlPath albumToSelect;
        VlPath photoToSelect;
        VlPath importAlbum;
        bool importStarting = false;
        bool accountFull = false;
        // The album whose node the import created selected: the first photo stored into it
        // becomes the photo to select, so that its tile is selected too.
        VlPath firstPhotoAlbum;
    };
    ImportState importState() const;

    // ---- Photos of albums in the interface model (UI thread) ----

    // Removes the album and every album below it from the store, then their comments, then the
    // photos shown only in them that no album outside them holds in its "files" (the store's
    // memberships decide, so a photo also filed in an album without a node stays). Nothing
    // when the album has no node in the album set.
    void deleteAlbum(VlAlbum& album);

    // Shows a photo this program just filed in the album: its tile is made as the store's
    // insert would make it (the result set does not echo its own changes). Nothing when the
    // tile exists or the album's "files" does not hold the photo. UI thread.
    void showStoredPhoto(const VlPath& album, const VlPath& photo);

    // Asks the file cache "Photos" to fetch the photo's downsized copy when it is only on the
    // server and fits in the cache's free room beside what was precached before; the album model
    // calls this for a photo's first tile. True when a download was requested.
    bool precachePhoto(const VlPhoto& photo);
    int64_t precachedBytes() const { return m_precachedBytes; }

    // Test hooks, run on the store task's thread: after the files of a photo were written (before
    // the album is checked again and the photo goes to the result set), and before the variants
    // are linked.
    std::function<void(const VlPath& source)> beforeAddObjectHook;
    std::function<void(const VlPath& source)> beforeLinkHook;

    // Saves a new photo (not yet in the result set) with its entry in the album's "files"
    // before `insertBefore` (empty: at the end) as one record, then hands it to the result set.
    // False, nothing stored and nothing shown, when the save fails. A pool thread.
    // A photo with an `order` (queued without `insertBefore`) goes before the photos of the
    // album stored already that were queued after it, so the album keeps the order the files
    // were queued in (a folder's name order) whatever order the pool finishes them in.
    bool savePhotoIntoAlbum(std::unique_ptr<VlPhoto> photo, const VlPath& album,
                            const VlPath& insertBefore, uint64_t order = 0);
    // Takes a created album out again (its node not made yet): unbound, removed from the store
    // with its pending access update, and the import's note of it undone back to `before`.
    void withdrawCreatedAlbum(VlAlbum& album, const ImportState& before);
    // Gives `member` (not yet saved) a free rank in the vector of `owner` just before `before`,
    // as a membership of its own, so that the member's one save stores it with its place; the
    // members renumbered to make room (only those `mayRenumber` allows, all when empty) are
    // saved without waiting.
    void reservePlace(VlRefVector& vector, const VlRefVector::iterator& before, const VlPath& owner,
                      VlDatastoreObject& member, const VlRefVector::MayRenumber& mayRenumber);
    // A queued file that did not become a photo, for `reason` ("could not be read", "disk
    // full", "could not be saved"): the log names the file, and the status line counts it once
    // the import has ended. From any thread.
    void notStored(const VlPath& source, const std::u16string& reason);
    // As notStored for a file that was never to be stored (not a picture the import takes):
    // reported and counted, not logged as a failure.
    void countNotStored(const VlPath& source, const std::u16string& reason);
    // Tells the interface's fileDone, when one is set, what became of `source`.
    void reportImportedFile(const VlPath& source, const std::u16string& reason);
    // Why writing a photo's files or record failed: "disk full" when the file system holding
    // `folder` (or its nearest existing parent) or an open store's folder has less than 1 MiB
    // left, else "could not be saved".
    static std::u16string saveFailureReason(const VlPath& folder);
    // The files an import queued and has not finished, kept on disk until it is done.
    ImportJournal& importJournal() { return m_importJournal; }
    // Tells (log and status line) the files of an import that an earlier run queued and never
    // finished; called once the mirror is ready, before anything is queued.
    void reportUnfinishedImport();
    // Whether the store holds a photo imported from `source`.
    bool isImportedPhotoStored(const VlPath& source);

    // Bookkeeping of the tasks themselves.
    void storeTaskQueued() { ++m_pendingStores; }
    void storeTaskDone();
    void storeTaskRunning(bool running);
    void walkStarted(CImportTask* walk);
    void walkEnded(CImportTask* walk);

    // ---- Contacts, shares and comments (UI thread) ----

    // A share's recipient becomes a contact, as the share wizard does it (addContact): none when
    // the address is refused. A contact made here for the share leaves the contacts again when
    // the service refuses the share and the address is still no user's and shared nowhere else.
    VlContact* addShareRecipient(const std::u16string& address);
    // Adds a contact to the accepted group: the address trimmed and lower-cased. An invalid
    // address or the user's own is refused with a message and creates nothing (none). An
    // address already known takes the given non-empty names and is accepted when it was pending
    // or blocked; that contact is returned. Else the new live contact.
    VlContact* addContact(const std::u16string& firstName, const std::u16string& lastName,
                          const std::u16string& email);
    // Moves the contact from its share group to the end of the accepted group (accept) or of
    // the blocked group, blocking after unsharing every album of the user shared with it.
    // False (logged) when a group is missing or the contact is not in its group.
    bool setContactAccepted(VlContact& contact, bool accept);
    // Unshares the user's albums from the contact, then removes it from the store.
    void deleteContact(VlContact& contact);
    // A new user contact group, saved, live and listed by the contact set at once; none when
    // the save fails.
    VlContactGroup* createContactGroup(const std::u16string& name);
    // Creates and saves the user's received-share record of another user's album.
    void addReceivedShareInfo(VlAlbum& album);
    // Places, hides or refreshes another user's album after its received-share record changed.
    void updateReceivedAlbum(VlReceivedShareInfo& record, VlAlbum& album);
    // The user's own received-share record of another user's album: the member of its open
    // "ShareRecvInfo" that lies in the user's bucket (a record another user put there is not
    // hers), or none.
    VlReceivedShareInfo* receivedShareOf(VlAlbum& album) const;
    // The album header's "Send new photo notification": saves the request that the service send
    // the album's members a notice of its new photos, and clears the album's mark. What came of
    // it is told once, when the service answers: that it was sent, or why it was not (never
    // both). False, with nothing to wait for, when the request could not be saved.
    bool sendNewPhotoNotice(VlAlbum& album);
    // Saves a comment by the login on the photo of the album, ranked after the album's last.
    void postComment(VlPhoto& photo, VlAlbum& album, const std::u16string& text);
    // Saves a fresh read position of the user for the photo of the album.
    void saveCommentStatus(VlPhoto& photo, VlAlbum& album);
    // Feeds the album's comments on the photo to the photo's tile (its first tile was made).
    void loadPhotoComments(VlAlbum& album, VlPhoto& photo);
    // A comment added or removed, or a read position, reaches the tile of the photo in the album
    // (looked up by `albumPath` without `album`); dropped when the interface shows no such tile.
    void handleCommentUpdate(VlAlbum* album, VlComment* comment, const VlPath& albumPath,
                             const VlPath& photoPath, VlCommentStatus* status, bool removed);
    // "PREF_SHOWALLCONTACTS"; true (its default) before the global preferences arrive.
    bool showAllContacts() const;
    // The login's display name for the comments it writes; empty: the cached login's.
    void setLoginDisplayName(std::u16string name) { m_loginDisplayName = std::move(name); }
    std::u16string loginDisplayName() const;
    // The login's own address, lower-case: the user name set here, else the cached login's.
    std::u16string selfAddress() const;
    // Index of "PREF_SHOWALLCONTACTS" in the global preferences.
    static constexpr int kPrefShowAllContacts = 0;

    // ---- Copies of stored photos (UI thread) ----

    // Copies another user's photo into one of the user's albums: the originals decision (keep
    // unless the account has no originals quota) applies to the copy's original, then as
    // replicatePhoto. The source photo is not changed.
    void copyPhotoToAlbum(VlPhoto& photo, VlAlbum& album, VlDatastoreObject* before);
    // Puts a new photo replicating the source's record, "orig" and "jpg1600x1200" into the
    // album before `before` (none: at the end), in the bucket of the album's owner. The store
    // side runs on the store group; its tile appears once it is filed.
    void replicatePhoto(VlAlbum& album, VlPhoto& photo, VlDatastoreObject* before);

  private:
    // replicatePhoto with the keep decision for the copy's original, when there is one.
    void replicatePhotoInto(VlAlbum& album, VlPhoto& source, VlDatastoreObject* before,
                            const bool* keepOriginal);

    // The held desktop preferences, read through the host when there are none yet.
    VlPhotosDesktopPreferences* loadDesktopPreferences();
    void checkReady();
    // The user's own resource metrics arrived or changed: the quota is read again.
    void takeResourceMetrics(VlResourceMetrics& metrics);
    void readQuota();
    // The registered album set's node of the album, or none when the set does not hold one.
    CAlbum* nodeInSet(VlAlbum& album) const;
    // A child erased from a "collections" vector keeps its node until the next callback: when
    // that is its insert into another album (a move), the node moves with its subtree; anything
    // else removes it.
    void settleDetachedAlbum(const VlAlbum* reinserted);

    // Hooks for contacts, shares and comments, and for the photos of an album; they do nothing
    // until those parts of the model exist.
    void onForeignAlbumAdded(VlAlbum& album);
    void onForeignAlbumRemoved(VlAlbum& album);
    void onContactGroupAdded(VlDatastoreObject& group);
    void onContactGroupRemoved(VlDatastoreObject& group);
    void onContactUpdated(VlDatastoreObject& contact);
    void onContactRemoved(VlDatastoreObject& contact);
    void onCommentStatusChanged(VlDatastoreObject& status);
    void onReceivedShareInfoUpdated(VlDatastoreObject& info);
    // A share request of the user's that the service refused (status 3): logged, and the person
    // told once that the album was not shared, and why.
    void onShareAddRequestUpdated(VlDatastoreObject& request);
    // A notification request of the user's that the service answered: the person told once
    // that it was sent (status 2), or that it was not, and why (status 3; logged too).
    void onShareNotificationUpdated(VlDatastoreObject& request);
    // An unshare request of the user's that the service refused (status 3): logged, and the
    // person told once that the album was not unshared, and why.
    void onShareRemoveRequestUpdated(VlDatastoreObject& request);
    // A share (`add`) or unshare request with `recipient` the service refused: logged, told
    // once with the service's reason, and a share's contact made for it alone forgotten.
    void shareRequestFailed(const VlShareRequestBase& request, const std::u16string& recipient,
                            bool add);
    // The text telling that a share or unshare with `recipient` was refused; `caption` is set.
    static std::u16string shareRefusalText(bool add, const std::u16string& recipient,
                                           std::u16string& caption);
    // Shows `text`, followed by the service's reason when it gave one, once per request, as a
    // UI task: never inside the store callback that brought the refusal.
    void tellRefusal(const VlShareRequestBase& request, std::u16string text,
                     const std::u16string& caption);
    // Posts a message box (an error, unless said otherwise) to the UI group.
    void postMessage(std::u16string text, std::u16string caption,
                     UserPrompt::Icon icon = UserPrompt::Icon::kError);
    // The refusals gathered since the last message, told in one (UI thread).
    void tellSyncRefusals();
    // What the message says of one refusal; empty for a share request told already. `caption`
    // is set to the message's caption.
    std::u16string describeRefusal(const VlSyncRefusal& refusal, std::u16string& caption);
    // The service refused the share of the album with `recipient` (request `request`): a contact
    // made for that share alone leaves the contacts (see addShareRecipient).
    void forgetShareRecipient(const std::u16string& recipient, const VlPath& request);
    // Whether one of the user's albums is shared with `address`, or has a share of it waiting
    // other than `except`.
    bool sharedWithAnywhere(const std::u16string& address, const VlPath& except) const;
    // A contact of the user whose address the service has not matched to a user yet takes the
    // user id that a share-list element of the user's (written by the service) names for it.
    void resolveShareRecipient(const VlShareListElem& element);
    // The same for one contact, from the share lists of the user's albums.
    void resolveFromShareLists(VlContact& contact);
    void onReceivedShareInfoChanged(VlAlbum& album, VlDatastoreObject& info, int32_t changeType);
    void onAlbumPhotosChanged(VlAlbum& album, VlPhoto& photo, int32_t changeType,
                              const VlRankedRef& position);
    void onAlbumCommentsChanged(VlAlbum& album, VlDatastoreObject& comment, int32_t changeType);
    void onPendingShareRequestChanged(VlAlbum& album, VlDatastoreObject& request,
                                      int32_t changeType);
    void onContactGroupMembersChanged(VlDatastoreObject& group, VlDatastoreObject& contact,
                                      int32_t changeType);

    // Contacts: the address check with its message, and the look-up of a known address.
    bool validateContactEmail(const std::u16string& email);
    bool prepareContact(const std::u16string& firstName, const std::u16string& lastName,
                        const std::u16string& email);
    void notifyShareListChanged(VlAlbum& album, VlDatastoreObject& request);
    std::u16string m_loginDisplayName;

    DsCacheHost& m_host;
    VlPath m_basePath;
    VlResultSet* m_resultSet = nullptr;
    std::unique_ptr<VlQuery> m_liveQuery;
    std::thread m_queryStarter;
    std::thread m_thumbnailOpener;
    std::shared_future<void> m_thumbnailOpened;
    VlResourceMetrics* m_resourceMetrics = nullptr;
    CAlbumSet* m_albumSet = nullptr;
    bool m_initialResultsComplete = false;
    bool m_notifyWithoutThrottle = false;
    bool m_readyPosted = false;
    uint32_t m_lastViewNotification = 0;
    int64_t m_usage = 0;
    // Both -1 (nothing known) until the account's resource metrics arrive; m_quotaKnown is set
    // once m_quota holds their quota.
    int64_t m_quota = -1;
    std::atomic<bool> m_quotaKnown{false};
    bool m_queryOpen = false;
    VlPhotosDesktopGlobalPreferences* m_globalPrefs = nullptr;
    std::unique_ptr<VlPhotosDesktopPreferences> m_desktopPrefs;
    std::unique_ptr<VlThreadTaskManager> m_pool;
    std::unique_ptr<VlTaskGroup> m_storeGroup;
    std::unique_ptr<VlTaskGroup> m_generalGroup;
    // The node of a child just erased from its parent's "collections", until the next callback.
    CAlbum* m_detachedAlbum = nullptr;

    // Tells running walks to stop and waits for a cancellation under way; from the destructor.
    void stopImports();

    // ---- Photos of album nodes ----
    // What deleteAlbum removes.
    struct AlbumTreeContents {
        std::vector<VlPath> albums;
        std::vector<VlPath> comments;
        std::vector<VlPath> photos;
    };
    // Tiles made, dropped and moved as an album's "files" changes.
    void addPhotoTile(VlAlbum& album, CAlbum& node, VlPhoto& photo, const VlRankedRef& position);
    // `album` is the node's stored album, or none when it has gone.
    void removePhotoTile(VlAlbum* album, CAlbum& node, VlPhoto& photo);
    // Drops every tile of a photo that leaves the store.
    void removePhotoTiles(VlPhoto& photo);
    void movePhotoTile(CAlbum& node, VlPhoto& photo, const VlRankedRef& position);
    // The first tile of a photo fetches its thumbnail and, room permitting, its downsized copy.
    void prepareFirstTile(VlPhoto& photo);
    // Whether the selection of an import asks for this photo's tile; takes the album to select.
    bool takePhotoToSelect(const VlPath& album, const VlPath& photo);
    // The albums, comments and photos deleteAlbum removes, albums depth first.
    void collectAlbumTree(CAlbum& node, AlbumTreeContents& out);
    // Whether the store files the photo in an album that is not among `albums`.
    static bool filedOutside(const VlPhoto& photo, const std::vector<VlPath>& albums);
    // Until the live query's initial results, one view notification per kThrottleMs: false
    // when this one is to be dropped.
    bool passViewThrottle();
    // Tells the views of every tile of the photo, throttled.
    void notifyTilesChanged(VlPhoto& photo);

    // Import state. m_importLock guards m_import, m_runningWalks, m_runningStores and
    // m_stopping.
    ImportInterface m_importUi;
    VlTaskManager* m_uiManager = nullptr;
    std::unique_ptr<VlTaskGroup> m_uiGroup;
    std::u16string m_loginUserName;
    // Paths of the share and notification requests whose refusal (or, for a notification,
    // whose outcome) the person has been told of.
    std::set<std::u16string> m_refusedRequests;
    // Addresses that became contacts for a share in this run (addShareRecipient).
    std::set<std::u16string> m_shareMadeContacts;
    // The sync's refusals waiting for their message.
    UiBatch<VlSyncRefusal> m_pendingRefusals;
    // Originals the sync held back, waiting to be told, and those told, by photo path text (UI
    // thread).
    UiBatch<UnavailableOriginal> m_pendingUnavailable;
    std::map<std::u16string, UnavailableOriginal> m_unavailableOriginals;
    // Tells the originals gathered since the last telling (UI thread).
    void tellUnavailableOriginals();
    // Links the photo's original to `file` (found by findMovedOriginals): the photo is saved
    // with it, and only once that save holds does the photo show it and its upload wait. UI
    // thread.
    enum class Relink { kLinked, kChanged, kNotSaved };
    // Whether the photo's original is still one told as not backed up, with a store to save its
    // link in (kChanged otherwise).
    bool stillUnavailable(const UnavailableOriginal& held) const;
    Relink relinkOriginal(const UnavailableOriginal& held, const VlPath& file,
                          const VlLocalFileIdentity& identity);
    // Links found whose save failed for the moment, by photo path text, tried again on the
    // retry beat (UI thread).
    struct HeldRelink {
        UnavailableOriginal original;  // `file`: where it was found
        VlLocalFileIdentity identity;
    };
    std::map<std::u16string, HeldRelink> m_heldRelinks;
    void holdRelink(const UnavailableOriginal& original, const VlLocalFileIdentity& identity);
    void retryHeldRelinks();
    std::unique_ptr<VlRetryTicker> m_relinkRetry;
    // The person was told that the service keeps no more of her records, or that the quota
    // her photos use is full (each once a run: each sync run offers those changes again). UI
    // thread.
    bool m_bToldOverBound = false;
    bool m_bToldOverQuota = false;
    mutable std::mutex m_importLock;
    ImportState m_import;
    std::set<CImportTask*> m_runningWalks;
    std::atomic<int> m_pendingStores{0};
    // The places of the plain imports queued, and per album the photos stored with theirs;
    // guarded by m_newPhotoLock and forgotten once no store is pending.
    std::atomic<uint64_t> m_nextStoreOrder{0};
    std::map<std::u16string, std::map<uint64_t, VlPath>> m_storedOrder;
    int m_runningStores = 0;
    std::condition_variable m_storesIdle;
    std::thread m_canceller;
    // Set by the teardown: the canceller no longer restarts the store group.
    bool m_stopping = false;
    ImportJournal m_importJournal;
    // Held from choosing a new photo's rank in its album to handing the saved photo to the result
    // set, so that two stores into one album never take the same rank.
    std::mutex m_newPhotoLock;
    int64_t m_precachedBytes = 0;
    std::vector<std::unique_ptr<VlFileRefListener>> m_precacheListeners;
};
