// The store mirror's word to the person about what the service refused of her changes: the
// uploads the sync took back, refused share requests among them, and refused files.
#include <memory>
#include <utility>

#include "datastore/collection/vl_share_requests.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"
#include "mirror/ds_cache.h"
#include "photo/album/vl_album.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "ports/user_prompt.h"
#include "status/vl_photos_status_manager.h"

namespace {

// The share wizard's caption and the texts of refused share and unshare requests.
constexpr ui::UINT kShareCaptionId = 257;
constexpr ui::UINT kShareNotDoneId = 3910;
constexpr ui::UINT kUnshareNotDoneId = 3921;
// What was refused, and why.
constexpr ui::UINT kChangeNotSavedId = 3920;
constexpr ui::UINT kCommentNotPostedId = 3922;
constexpr ui::UINT kNamedChangeNotSavedId = 3923;
constexpr ui::UINT kFileNotUploadedId = 3924;
constexpr ui::UINT kTakenBackId = 3925;
constexpr ui::UINT kNotAllowedId = 3926;
constexpr ui::UINT kRefusedInAllId = 3927;
// A refused photo: by its file's name and the album it was to be in.
constexpr ui::UINT kPhotoInAlbumNotSavedId = 4000;
constexpr ui::UINT kPhotoNotSavedId = 4001;
// Changes past what the service keeps of one person's records, or past the quota of the owner of
// their files (the service answers both alike).
constexpr ui::UINT kOverBoundId = 4020;
constexpr ui::UINT kOverQuotaId = 4021;

VlLogger* refusalsLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

std::u16string textField(const VlRecord& record, const char* name) {
    VlValue value;
    std::u16string text;
    if (record.getField(name).getValue(value))
        value.getString(text);
    return text;
}

// A refused photo by its imported file's name, the name the person knows it by, and the album it
// was to be in as this computer shows it; empty when the record names no file.
std::u16string refusedPhotoText(const VlRecord& record, const DsCache& mirror) {
    VlPath imported;
    if (!record.getField("import_path").getPath(imported))
        return {};
    std::u16string name = imported.getText();
    const size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos)
        name.erase(0, slash + 1);
    if (name.empty())
        return {};
    VlDatastoreObject::MembershipFilter inAlbums;
    inAlbums.vn = VlAlbum::kFiles;
    VlDatastoreObject::MembershipIterator memberships =
        VlDatastoreObject::membershipLookup(record, inAlbums);
    const VlRefVectorMembership* membership = nullptr;
    while (memberships.getNext(membership)) {
        const VlAlbum* album = mirror.getAlbum(membership->getVectorPath());
        if (album != nullptr && !album->getDisplayName().empty())
            return filledText(kPhotoInAlbumNotSavedId, {name, album->getDisplayName()});
    }
    return loadResStringFilled(kPhotoNotSavedId, name);
}

}  // namespace

void DsCache::syncRefused(std::vector<VlSyncRefusal> refusals) {
    for (const VlSyncRefusal& refusal : refusals) {
        VL_LOG(refusalsLog(), kLogInfo,
               u"the service refused " << refusal.path.getText() << u" " << refusal.member);
    }
    // One message for what arrives before the first is shown: a change that touched many
    // records is one refusal for the person.
    if (m_pendingRefusals.add(std::move(refusals)) && m_uiGroup)
        m_uiGroup->addTask(
            new VlInvokeFunctionTask(m_uiGroup.get(), [this] { tellSyncRefusals(); }));
}

void DsCache::tellSyncRefusals() {
    std::vector<VlSyncRefusal> refusals = m_pendingRefusals.take();
    std::u16string text;
    std::u16string caption;
    // "Undone" is said only when every refused change was: a file refused is not undone, and
    // a change whose take-back failed still shows here.
    bool allUndone = true;
    bool overBound = false;
    bool overQuota = false;
    int told = 0;
    for (const VlSyncRefusal& refusal : refusals) {
        if (refusal.kind == VlSyncRefusal::Kind::kOverBound) {
            overBound = true;
            continue;
        }
        if (refusal.kind == VlSyncRefusal::Kind::kOverQuota) {
            overQuota = true;
            continue;
        }
        if (refusal.kind == VlSyncRefusal::Kind::kFile) {
            // The status line no longer waits for it.
            VlPhotosStatusManager::instance().setUploadRefused(refusal.path, refusal.member);
            allUndone = false;
        } else if (!refusal.takenBack) {
            allUndone = false;
        }
        std::u16string itsCaption;
        const std::u16string what = describeRefusal(refusal, itsCaption);
        if (what.empty())
            continue;
        if (told++ == 0) {
            text = what;
            caption = itsCaption;
        }
    }
    UserPrompt* prompt = m_importUi.prompt;
    // Nothing was undone: the changes stay here and are offered again in the next run.
    const auto tellOnce = [prompt](bool refused, bool& toldAlready, ui::UINT textId) {
        if (!refused || toldAlready)
            return;
        toldAlready = true;
        if (prompt != nullptr)
            prompt->message(loadResString(textId), loadResString(res_id::kAppTitle),
                            UserPrompt::Icon::kError);
    };
    tellOnce(overBound, m_bToldOverBound, kOverBoundId);
    tellOnce(overQuota, m_bToldOverQuota, kOverQuotaId);
    if (told == 0)
        return;
    text += u"\n\n" + loadResString(allUndone ? kTakenBackId : kNotAllowedId);
    if (told > 1)
        text += u"\n\n" + loadResStringFilled(kRefusedInAllId, osUtf8ToWide(std::to_string(told)));
    if (prompt != nullptr)
        prompt->message(text, caption, UserPrompt::Icon::kError);
}

std::u16string DsCache::shareRefusalText(bool add, const std::u16string& recipient,
                                         std::u16string& caption) {
    caption = loadResString(kShareCaptionId);
    return loadResStringFilled(add ? kShareNotDoneId : kUnshareNotDoneId, recipient);
}

std::u16string DsCache::describeRefusal(const VlSyncRefusal& refusal, std::u16string& caption) {
    caption = loadResString(res_id::kAppTitle);
    if (refusal.kind == VlSyncRefusal::Kind::kFile)
        return loadResString(kFileNotUploadedId);
    const VlRecord* record = refusal.record.get();
    const VlObjectType type = record != nullptr ? record->getObjectType() : VlObjectType();
    const bool add = type.isA(u"VlShareListAddRequest");
    if (add || type.isA(u"VlShareListRmvRequest")) {
        // Told once per request, whether the service's answer or this refusal came first.
        if (!m_refusedRequests.insert(refusal.path.getText()).second)
            return {};
        const std::u16string recipient = textField(*record, "recip_name");
        if (add)
            forgetShareRecipient(recipient, refusal.path);
        return shareRefusalText(add, recipient, caption);
    }
    if (type.isA(u"VlComment"))
        return loadResString(kCommentNotPostedId);
    if (type.isA(u"VlPhoto")) {
        const std::u16string described = refusedPhotoText(*record, *this);
        if (!described.empty())
            return described;
    }
    const std::u16string name = record != nullptr ? textField(*record, "dn") : u"";
    return name.empty() ? loadResString(kChangeNotSavedId)
                        : loadResStringFilled(kNamedChangeNotSavedId, name);
}
