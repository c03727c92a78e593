// The store mirror's side of originals that cannot be backed up: telling the person which
// photos' files went or changed since their import, and finding moved ones again.
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "datastore/file/vl_file_info.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/sync/vl_sync_manager.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "photo/image/vl_img.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "ports/user_prompt.h"
#include "status/vl_photos_status_manager.h"

namespace {

constexpr const char16_t* kOriginalKey = u"orig";
// The message that names the originals not backed up.
constexpr ui::UINT kCannotBackUpId = 3974;
constexpr ui::UINT kFileMissingId = 3975;
constexpr ui::UINT kFileChangedId = 3976;
constexpr ui::UINT kHowToFindId = 3977;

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

// The file of these places that holds the bytes the original was imported with.
bool findImportedOriginal(const std::vector<VlPath>& places, uint32_t size,
                          const std::string& digest, VlPath& found, VlLocalFileIdentity& identity) {
    for (const VlPath& place : places) {
        struct ::stat info {};
        const std::string name = wideToOsUtf8(place.getText());
        if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<uint64_t>(info.st_size) != size)
            continue;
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

void DsCache::uploadUnavailable(const VlUnavailableUpload& upload) {
    VL_LOG(originalsLog(), kLogInfo,
           u"cannot back up " << upload.groupPath.getText() << u":" << upload.key << u" ("
                              << vl_local_file::describe(upload.state) << u"): "
                              << upload.localPath.getText());
    if (upload.key != kOriginalKey)
        return;
    if (m_pendingUnavailable.add({{upload.groupPath, upload.localPath, upload.state}}) && m_uiGroup)
        m_uiGroup->addTask(
            new VlInvokeFunctionTask(m_uiGroup.get(), [this] { tellUnavailableOriginals(); }));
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
    std::u16string text = loadResString(kCannotBackUpId) + u"\n";
    for (const UnavailableOriginal& original : told) {
        const bool missing = original.state == vl_local_file::State::kMissing;
        text += u"\n" + loadResStringFilled(missing ? kFileMissingId : kFileChangedId,
                                            original.file.getText());
    }
    text += u"\n\n" + loadResString(kHowToFindId);
    prompt->message(text, loadResString(res_id::kAppTitle), UserPrompt::Icon::kWarning);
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
    m_generalGroup->addTask(
        new VlInvokeFunctionTask(m_generalGroup.get(), [this, folder, searches, outcome, done] {
            auto found = std::make_shared<std::vector<std::pair<Search, VlLocalFileIdentity>>>();
            for (Search& search : *searches) {
                VlPath place;
                VlLocalFileIdentity identity;
                if (findImportedOriginal(movedFilePlaces(folder, search.held.file), search.size,
                                         search.digest, place, identity)) {
                    search.held.file = place;
                    found->emplace_back(search, identity);
                }
            }
            m_uiGroup->addTask(
                new VlInvokeFunctionTask(m_uiGroup.get(), [this, found, outcome, done]() mutable {
                    for (const auto& [search, identity] : *found) {
                        if (relinkOriginal(search.held, search.held.file, identity))
                            outcome.found.push_back(search.held);
                    }
                    done(outcome);
                }));
        }));
}

bool DsCache::relinkOriginal(const UnavailableOriginal& held, const VlPath& file,
                             const VlLocalFileIdentity& identity) {
    const auto known = m_unavailableOriginals.find(held.photo.getText());
    VlPhoto* photo = getPhotoByPath(held.photo);
    VlFileInfo* original = photo != nullptr ? photo->getFileInfo(kOriginalKey) : nullptr;
    if (known == m_unavailableOriginals.end() || original == nullptr ||
        original->isPresentOnServer() || m_resultSet == nullptr)
        return false;
    VL_LOG(originalsLog(), kLogInfo,
           u"found the original of " << held.photo.getText() << u" at " << file.getText());
    original->setLocalPath(file);
    original->setCbLocal(static_cast<uint32_t>(identity.size));
    original->setHaveLocalCopy(true);
    original->keepLocalIdentity(identity.modifiedNs, identity.digest);
    photo->setImportPath(file);
    m_unavailableOriginals.erase(known);
    // Waiting for its upload again from now on, not only once the save's update arrives.
    VlPhotosStatusManager::instance().clearOriginalNotBackedUp(held.photo);
    VlPhotosStatusManager::instance().updatePhotoFiles(*photo);
    VlResultSet::saveObjectAsync(m_resultSet->getOwnerHandle(), *photo);
    return true;
}
