// The store mirror's side of originals that cannot be backed up: telling the person which
// photos' files went or changed since their import, and finding moved ones again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "datastore/file/vl_file_info.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/sync/vl_sync_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_retry_ticker.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "photo/image/vl_img.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/storage_trouble.h"
#include "ports/user_prompt.h"
#include "status/vl_photos_status_manager.h"

namespace {

constexpr const char16_t* kOriginalKey = u"orig";
// The message that names the originals not backed up.
constexpr ui::UINT kCannotBackUpId = 3974;
constexpr ui::UINT kFileMissingId = 3975;
constexpr ui::UINT kFileChangedId = 3976;
constexpr ui::UINT kHowToFindId = 3977;
constexpr ui::UINT kChangedWayOutId = 3461;
// Why Find Moved Originals did not find them all.
constexpr ui::UINT kCannotReadId = 3462;
constexpr ui::UINT kSelectTheFolderId = 3463;

VlLogger* originalsLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

// Where a file that was at `former` may be now that its folder moved into (or to) `folder`:
// the file's own name there, then under its last one, two, ... folders there.
std::vector<VlPath> movedFilePlaces(const VlPath& folder, const VlPath& former) {
    std::vector<std::u16string> names;
    for (VlPath rest = former; !rest.empty() && !rest.getLeaf().empty(); rest = rest.getParent())
        names.push_back(rest.getLeaf());
    std::vector<VlPath> places;
    std::u16string tail;
    for (const std::u16string& name : names) {
        tail = tail.empty() ? name : name + u"/" + tail;
        VlPath place = folder;
        place.append(VlPath(tail));
        places.push_back(place);
    }
    return places;
}

// The first place a search could not read, and why.
struct Unreadable {
    VlPath place;
    std::u16string why;
    void note(const VlPath& at, int error) {
        if (place.empty()) {
            place = at;
            why = systemErrorText(error);
        }
    }
};

// The file of these places that holds the bytes the original was imported with; a folder or
// file on the way that cannot be read is noted.
bool findImportedOriginal(const std::vector<VlPath>& places, uint32_t size,
                          const std::string& digest, VlPath& found, VlLocalFileIdentity& identity,
                          Unreadable& unreadable) {
    for (const VlPath& place : places) {
        struct ::stat info {};
        const std::string name = wideToOsUtf8(place.getText());
        if (::stat(name.c_str(), &info) != 0) {
            if (errno == EACCES)
                unreadable.note(place.getParent(), EACCES);
            continue;
        }
        if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != size)
            continue;
        if (const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ::close(fd);
        } else {
            unreadable.note(place, errno);
            continue;
        }
        if (!vl_local_file::readIdentity(place, true, identity) || identity.size != size)
            continue;
        // A photo imported before digests were kept has only its size and name to go by.
        if (!digest.empty() && identity.digest != digest)
            continue;
        found = place;
        return true;
    }
    return false;
}

}  // namespace

void DsCacheHost::listenToUnavailableUploads(VlUnavailableUploadListener* listener) {
    VlSyncManager::instance().setUnavailableUploadListener(listener);
}

void DsCache::uploadsUnavailable(const std::vector<VlUnavailableUpload>& uploads) {
    std::vector<UnavailableOriginal> originals;
    for (const VlUnavailableUpload& upload : uploads) {
        VL_LOG(originalsLog(), kLogInfo,
               u"cannot back up " << upload.groupPath.getText() << u":" << upload.key << u" ("
                                  << vl_local_file::describe(upload.state) << u"): "
                                  << upload.localPath.getText());
        if (upload.key == kOriginalKey)
            originals.push_back({upload.groupPath, upload.localPath, upload.state});
    }
    // All in one batch: they are told together.
    if (!originals.empty() && m_pendingUnavailable.add(std::move(originals)) && m_uiGroup)
        m_uiGroup->addTask(
            new VlInvokeFunctionTask(m_uiGroup.get(), [this] { tellUnavailableOriginals(); }));
}

void DsCache::uploadAvailableAgain(const VlUnavailableUpload& upload) {
    if (upload.key != kOriginalKey || !m_uiGroup)
        return;
    const VlPath photo = upload.groupPath;
    // After the telling of any batch queued before it: a file put back right after it was told
    // ends as whole.
    m_uiGroup->addTask(new VlInvokeFunctionTask(m_uiGroup.get(), [this, photo] {
        VL_LOG(originalsLog(), kLogInfo,
               u"the original of " << photo.getText() << u" is back as imported");
        m_unavailableOriginals.erase(photo.getText());
        VlPhotosStatusManager::instance().clearOriginalNotBackedUp(photo);
        if (VlPhoto* live = getPhotoByPath(photo))
            VlPhotosStatusManager::instance().updatePhotoFiles(*live);
    }));
}

void DsCache::tellUnavailableOriginals() {
    std::vector<UnavailableOriginal> arrived = m_pendingUnavailable.take();
    std::vector<UnavailableOriginal> told;
    for (UnavailableOriginal& original : arrived) {
        VlPhotosStatusManager::instance().setOriginalNotBackedUp(
            original.photo, original.state == vl_local_file::State::kMissing);
        auto [known, added] =
            m_unavailableOriginals.try_emplace(original.photo.getText(), original);
        // A later run of the sync finds the same again: the person hears of it once.
        if (!added && known->second.file == original.file && known->second.state == original.state)
            continue;
        known->second = original;
        told.push_back(original);
    }
    if (told.empty())
        return;
    if (m_importUi.originalsNotBackedUp) {
        m_importUi.originalsNotBackedUp(told);
        return;
    }
    UserPrompt* prompt = m_importUi.prompt;
    if (prompt == nullptr)
        return;
    prompt->message(unavailableOriginalsText(told), loadResString(res_id::kAppTitle),
                    UserPrompt::Icon::kWarning);
}

std::u16string DsCache::unavailableOriginalsText(
    const std::vector<UnavailableOriginal>& originals) {
    std::u16string text = loadResString(kCannotBackUpId) + u"\n";
    bool anyMissing = false;
    bool anyChanged = false;
    for (const UnavailableOriginal& original : originals) {
        const bool missing = original.state == vl_local_file::State::kMissing;
        (missing ? anyMissing : anyChanged) = true;
        text += u"\n" + loadResStringFilled(missing ? kFileMissingId : kFileChangedId,
                                            original.file.getText());
    }
    // Each kind has its own way out: a missing file is found where it went; a changed one is
    // put back, found as imported elsewhere, or taken as a new photo.
    if (anyMissing)
        text += u"\n\n" + loadResString(kHowToFindId);
    if (anyChanged)
        text += u"\n\n" + loadResString(kChangedWayOutId);
    return text;
}

std::u16string DsCache::foundOriginalsHint(const FoundOriginals& outcome) {
    // One found whose link waits for room was found all the same.
    const size_t located = outcome.found.size() + outcome.notSaved.size();
    if (located >= outcome.lookedFor)
        return u"";
    if (!outcome.unreadable.empty())
        return filledText(kCannotReadId, {outcome.unreadable.getText(), outcome.unreadableWhy});
    return located == 0 ? loadResString(kSelectTheFolderId) : u"";
}

std::vector<DsCache::UnavailableOriginal> DsCache::unavailableOriginals() const {
    std::vector<UnavailableOriginal> originals;
    for (const auto& entry : m_unavailableOriginals)
        originals.push_back(entry.second);
    return originals;
}

void DsCache::findMovedOriginals(const VlPath& folder,
                                 std::function<void(const FoundOriginals&)> done) {
    // What each one was at its import, read from the live photos here on the UI thread.
    struct Search {
        UnavailableOriginal held;
        uint32_t size = 0;
        std::string digest;
    };
    auto searches = std::make_shared<std::vector<Search>>();
    for (auto it = m_unavailableOriginals.begin(); it != m_unavailableOriginals.end();) {
        VlPhoto* photo = getPhotoByPath(it->second.photo);
        const VlFileInfo* original = photo != nullptr ? photo->getFileInfo(kOriginalKey) : nullptr;
        if (original == nullptr || original->isPresentOnServer()) {
            // Gone, or backed up after all: nothing left to look for.
            it = m_unavailableOriginals.erase(it);
            continue;
        }
        searches->push_back({it->second, original->getCbTotal(), original->getLocalFileDigest()});
        ++it;
    }
    FoundOriginals outcome;
    outcome.lookedFor = searches->size();
    if (searches->empty() || !m_generalGroup || !m_uiGroup) {
        done(outcome);
        return;
    }
    m_generalGroup->addTask(new VlInvokeFunctionTask(
        m_generalGroup.get(), [this, folder, searches, outcome, done]() mutable {
            auto found = std::make_shared<std::vector<std::pair<Search, VlLocalFileIdentity>>>();
            // A folder that cannot be listed hides all it holds; one further down, or a file,
            // is noted as the search meets it.
            Unreadable unreadable;
            if (DIR* listing = ::opendir(wideToOsUtf8(folder.getText()).c_str()))
                ::closedir(listing);
            else
                unreadable.note(folder, errno);
            for (Search& search : *searches) {
                VlPath place;
                VlLocalFileIdentity identity;
                if (findImportedOriginal(movedFilePlaces(folder, search.held.file), search.size,
                                         search.digest, place, identity, unreadable)) {
                    search.held.file = place;
                    found->emplace_back(search, identity);
                }
            }
            outcome.unreadable = unreadable.place;
            outcome.unreadableWhy = unreadable.why;
            m_uiGroup->addTask(
                new VlInvokeFunctionTask(m_uiGroup.get(), [this, found, outcome, done]() mutable {
                    // A store that refused one save refuses the others too (a full disk):
                    // once one is refused, the rest are held for the retry beat untried
                    // rather than each waiting for its own refusal here.
                    bool refused = false;
                    for (const auto& [search, identity] : *found) {
                        Relink relink = Relink::kNotSaved;
                        if (!refused)
                            relink = relinkOriginal(search.held, search.held.file, identity);
                        else if (!stillUnavailable(search.held))
                            relink = Relink::kChanged;
                        switch (relink) {
                            case Relink::kLinked:
                                outcome.found.push_back(search.held);
                                break;
                            case Relink::kNotSaved:
                                refused = true;
                                outcome.notSaved.push_back(search.held);
                                holdRelink(search.held, identity);
                                break;
                            case Relink::kChanged:
                                break;
                        }
                    }
                    if (!outcome.notSaved.empty())
                        outcome.why = storage_trouble::recent();
                    done(outcome);
                }));
        }));
}

namespace {

// The original found at `file` with the identity read there, in `photo`.
void linkOriginal(VlPhoto& photo, VlFileInfo& original, const VlPath& file,
                  const VlLocalFileIdentity& identity) {
    original.setLocalPath(file);
    original.setCbLocal(static_cast<uint32_t>(identity.size));
    original.setHaveLocalCopy(true);
    original.keepLocalIdentity(identity.modifiedNs, identity.digest);
    photo.setImportPath(file);
}

}  // namespace

bool DsCache::stillUnavailable(const UnavailableOriginal& held) const {
    VlPhoto* photo = getPhotoByPath(held.photo);
    const VlFileInfo* original = photo != nullptr ? photo->getFileInfo(kOriginalKey) : nullptr;
    return m_unavailableOriginals.count(held.photo.getText()) != 0 && original != nullptr &&
           !original->isPresentOnServer() && m_resultSet != nullptr;
}

DsCache::Relink DsCache::relinkOriginal(const UnavailableOriginal& held, const VlPath& file,
                                        const VlLocalFileIdentity& identity) {
    if (!stillUnavailable(held))
        return Relink::kChanged;
    const auto known = m_unavailableOriginals.find(held.photo.getText());
    VlPhoto* photo = getPhotoByPath(held.photo);
    VlFileInfo* original = photo->getFileInfo(kOriginalKey);
    // Saved first, on a copy: a save the store refuses (a full disk) leaves the photo as it
    // was, still not backed up, rather than showing a link that a restart would not find and
    // an upload that nothing will send.
    VlResultSet** handle = m_resultSet->getOwnerHandle();
    std::unique_ptr<VlDatastoreObject> object = VlResultSet::getObjectCopy(handle, held.photo);
    auto* copy = dynamic_cast<VlPhoto*>(object.get());
    VlFileInfo* copied = copy != nullptr ? copy->getFileInfo(kOriginalKey) : nullptr;
    if (copied == nullptr)
        return Relink::kChanged;
    linkOriginal(*copy, *copied, file, identity);
    if (VlResultSet::saveObject(handle, *copy) != 0) {
        VL_LOG(originalsLog(), kLogError,
               u"the original of " << held.photo.getText() << u" found at " << file.getText()
                                   << u" could not be saved there");
        return Relink::kNotSaved;
    }
    VL_LOG(originalsLog(), kLogInfo,
           u"found the original of " << held.photo.getText() << u" at " << file.getText());
    linkOriginal(*photo, *original, file, identity);
    m_unavailableOriginals.erase(known);
    // Waiting for its upload again from now on, not only once the save's update arrives.
    VlPhotosStatusManager::instance().clearOriginalNotBackedUp(held.photo);
    VlPhotosStatusManager::instance().updatePhotoFiles(*photo);
    return Relink::kLinked;
}

void DsCache::holdRelink(const UnavailableOriginal& original, const VlLocalFileIdentity& identity) {
    m_heldRelinks[original.photo.getText()] = {original, identity};
    if (!m_relinkRetry) {
        // One beat posts one retry; the retry arms the next while links are still held.
        m_relinkRetry = std::make_unique<VlRetryTicker>(kRelinkRetry, [this] {
            if (m_uiGroup)
                m_uiGroup->addTask(
                    new VlInvokeFunctionTask(m_uiGroup.get(), [this] { retryHeldRelinks(); }));
            return false;
        });
    }
    m_relinkRetry->arm();
}

void DsCache::retryHeldRelinks() {
    // While the store still refuses the first, it refuses the others too: one save a beat, and
    // all the rest once one holds.
    for (auto it = m_heldRelinks.begin(); it != m_heldRelinks.end();) {
        const HeldRelink& held = it->second;
        if (relinkOriginal(held.original, held.original.file, held.identity) == Relink::kNotSaved)
            break;
        it = m_heldRelinks.erase(it);
    }
    // A retry that runs while the mirror goes finds the beat stopped already.
    if (!m_heldRelinks.empty() && m_relinkRetry)
        m_relinkRetry->arm();
}
