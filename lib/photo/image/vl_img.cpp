/*
 * Holds a picture's fields, EXIF data and edits, and derives from them its display texts, edited
 * sizes and edit hash. Edits sit in one slot per kind inside an EditState, which is created on
 * demand and dropped when it holds nothing but defaults. Edits and rotation are written as a text
 * in a fixed order, and its digest becomes masterEditHash; code that changes either has to refresh
 * that hash before the picture is saved. VlImg exchanges the plain fields, and VlPhoto adds the
 * nested EXIF and edit records.
 */
#include "photo/image/vl_img.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "datastore/result_set/vl_result_set.h"
#include "framework/auth/vl_hash.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

VL_REGISTER_OBJECT(VlImg, VlFileGroup);
VL_REGISTER_OBJECT(VlPhoto, VlImg);

namespace {

using X = VlRecordExchangeT;
using vl_record::kFlagCarried;
using vl_record::kFlagLocal;
using vl_record::kKeepFlags;

VlLogger* imgLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photo.vlphoto");
    return s_log;
}

constexpr const char* kExifKey = "Exif";

// The order of the description text; the rotation ("rot") follows the last of them.
constexpr VlPhotoEditKind kDescriptionOrder[] = {
    VlPhotoEditKind::kRedEye,
    VlPhotoEditKind::kAutoColor,
    VlPhotoEditKind::kAutoLightness,
    VlPhotoEditKind::kAutoLevels,
    VlPhotoEditKind::kAutoContrast,
    VlPhotoEditKind::kManualColor,
    VlPhotoEditKind::kManualShadows,
    VlPhotoEditKind::kManualHighlights,
    VlPhotoEditKind::kManualBrightness,
    VlPhotoEditKind::kManualContrast,
    VlPhotoEditKind::kManualSaturation,
    VlPhotoEditKind::kSharpen,
    VlPhotoEditKind::kCrop,
    VlPhotoEditKind::kDeskew,
    VlPhotoEditKind::kToGrayscale,
};
// Stops the build when a kind is added without a place in the description; without it, such an
// edit would not affect the edit hash.
static_assert(std::size(kDescriptionOrder) == kPhotoEditKindCount);

// A float truncated toward zero into int32, saturating; NaN gives 0 (a size from a record
// synced from elsewhere must never make the conversion undefined).
int32_t truncateToInt(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The limit is 2^31, which a float holds exactly; the largest int32, 2147483647, has no exact
    // float and would round up to it.
    if (value >= 2147483648.0f) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// `part` / `whole` in single precision; 0 for an empty whole.
float ratio(int32_t part, int32_t whole) {
    // With an unknown source size of 0, getEditedSize thus gives 0 for a cropped picture instead
    // of dividing by zero.
    return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

bool isOdd(int32_t rotation) {
    // Compared with 0 and not with 1, because a remainder keeps its sign: -3 % 2 is -1. exchange
    // loads the rotation as stored, without the reduction that setRotation applies.
    return rotation % 2 != 0;
}

// Loads the object of a sub-record field, or nothing for a field that holds none. An object of
// a registered class that fails its load throws out of here.
std::unique_ptr<VlObject> loadSubobject(const VlRecord& record, const char* key) {
    const VlRecordField field = record.getField(key);
    // A missing field is treated like one that holds null.
    const int kind = field.isValid() ? field.getType() : vl_record::kKindNull;
    if (kind != vl_record::kKindRecord && kind != vl_record::kKindBinary) {
        return nullptr;
    }
    VlRecord sub(VlRecord::kUnbound);
    try {
        if (!field.getSubrecord(sub)) {
            return nullptr;
        }
    } catch (const VlException&) {
        // Logged where it was raised: an embedded record that does not parse holds no object.
        return nullptr;
    }
    // The record decides which class is created, so callers check the type before they keep the
    // object.
    return VlObjectManager::instance().createObject(sub);
}

// A filled slot as a nested record, an empty one as null where the field exists.
void saveSubobject(VlRecord& record, const char* key, VlObject* object) {
    VlRecordField field = record.getField(key);
    if (object == nullptr) {
        // Writing null over the old value keeps a removed edit from coming back at the next load.
        // Where there was no field, none is created.
        if (field.isValid()) {
            field.setValue(VlValue(), kFlagCarried);
        }
        return;
    }
    // A nested record of another class (which the load left out) would keep its type and
    // fields under ours, and the next load would drop our object: start a fresh one.
    VlRecord existing(VlRecord::kUnbound);
    if (field.isValid() && field.getType() == vl_record::kKindRecord &&
        field.openSubrecord(existing) &&
        existing.getObjectType().getText() != object->getObjectType().getText()) {
        field.setValue(VlValue(), kFlagCarried);
    }
    // The field is fetched again because `field` is not valid when the record did not have the key
    // yet.
    record.getOrCreateField(key).setObject(*object, kFlagCarried);
}

}  // namespace

VlImg::VlImg() {
    // Without edits and rotation the hash is empty, and setMasterEditHash then creates no edit
    // state.
    updateMasterEditHash();
}

VlImg::~VlImg() = default;

void VlImg::exchange(VlRecordExchange& ex) {
    VlFileGroup::exchange(ex);
    X::exchangeString("VariantRoot", m_strVariantRoot, ex);
    X::exchangeString("Caption", m_strCaption, ex);
    X::exchange("Rotation", m_iRotation, ex);
    X::exchange("SourceWidth", m_iSourceWidth, ex);
    X::exchange("SourceHeight", m_iSourceHeight, ex);
    X::exchange("SourceFileSize", m_iSourceFileSize, ex);
    X::exchangeOptionalBool("ImportInProgress", m_bImportInProgress, false, kFlagLocal, ex);
    // The hashes live in the edit state, made only for values other than the defaults; each
    // is kept as soon as it is read, as a member exchanged in place would be.
    std::u16string hash = getLocalEditHash();
    X::exchangeWithDefault("localEditHash", hash, u"", kFlagLocal, ex);
    if (ex.isLoading()) {
        // The three hashes share one local: it is filled with the current value for saving and
        // passed to the setter after loading. It has to be refilled before each exchange, or one
        // hash would be written under another's key.
        setLocalEditHash(hash);
    }
    hash = getMasterEditHash();
    X::exchangeString("masterEditHash", hash, ex);
    if (ex.isLoading()) {
        // The hash is taken as stored and not recomputed from the edits, which a photo loads later
        // in exchangeSubrecords.
        setMasterEditHash(std::move(hash));
    }
    hash = getIceEditHash();
    X::exchangeString("iceEditHash", hash, ex);
    if (ex.isLoading()) {
        setIceEditHash(hash);
    }
    X::exchangeWithDefault("PreferredVariant", m_strPreferredVariant, kVariantOriginal, kKeepFlags,
                           ex);
    X::exchangeWithDefault("Contributor", m_strContributor, u"", kKeepFlags, ex);
    if (ex.isLoading()) {
        // Reloading can set the hashes back to their defaults; the edit state is then freed,
        // unless it still holds an edit.
        dropDefaultEditState();
    }
}

// Saving visits every slot, including the empty ones, so that removed edits are cleared from the
// record as well. Loading empties the slots first and then fills those for which the record has a
// fitting object.
void VlImg::exchangeSubrecords(VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        saveSubobject(*ex.record, kExifKey, m_exif.get());
        for (int i = 0; i < kPhotoEditKindCount; ++i) {
            const auto kind = static_cast<VlPhotoEditKind>(i);
            saveSubobject(*ex.record, photoEditRecordKey(kind), getEdit(kind));
        }
        return;
    }
    // Without this, a reload would keep EXIF data and edits that the record no longer has.
    m_exif.reset();
    if (m_editState) {
        for (auto& edit : m_editState->edits) {
            edit.reset();
        }
    }
    std::unique_ptr<VlObject> exif = loadSubobject(*ex.record, kExifKey);
    // An object of another class is not taken over and is destroyed with `exif`.
    if (dynamic_cast<VlExifData*>(exif.get()) != nullptr) {
        m_exif.reset(static_cast<VlExifData*>(exif.release()));
    }
    for (int i = 0; i < kPhotoEditKindCount; ++i) {
        const auto kind = static_cast<VlPhotoEditKind>(i);
        std::unique_ptr<VlObject> object = loadSubobject(*ex.record, photoEditRecordKey(kind));
        auto* edit = dynamic_cast<VlPhotoEdit*>(object.get());
        // An edit's slot must match its kind, since getEdit finds it by that index. An edit stored
        // under another kind's key is dropped.
        if (edit != nullptr && edit->kind() == kind) {
            // `edit` points to the same object, so ownership has to leave `object` before the slot
            // takes it; otherwise both would delete it.
            object.release();
            editState().edits[i].reset(edit);
        }
    }
    dropDefaultEditState();
}

void VlImg::setRotation(int32_t quarterTurns, bool notify) {
    // The second modulo brings negative turns into 0 to 3: -1 becomes 3, and 5 becomes 1.
    m_iRotation = (quarterTurns % 4 + 4) % 4;
    VL_LOG(imgLog(), kLogDebug2, u"setRotation " << m_iRotation);
    // The hash is refreshed before notifyChanged, so the saved record has a hash that fits the new
    // rotation.
    updateMasterEditHash();
    if (notify) {
        notifyChanged();
    }
}

void VlImg::notifyChanged() {
    VlResultSet** const handle = getResultSetHandle();
    if (handle == nullptr || *handle == nullptr) {
        return;  // unbound images are saved by their owner through a session
    }
    if (m_bAsyncSave) {
        VlResultSet::saveObjectAsync(handle, *this);
    } else {
        VlResultSet::saveObject(handle, *this);
    }
}

// The fixed order makes the text depend on which edits exist and not on when they were made. A
// picture with no edits and a rotation of 3 gives "rot3".
std::string VlImg::computeEditDescription() const {
    std::string text;
    for (VlPhotoEditKind kind : kDescriptionOrder) {
        if (const VlPhotoEdit* edit = getEdit(kind)) {
            edit->describe(text);
        }
    }
    if (m_iRotation != 0) {
        text += "rot" + std::to_string(m_iRotation);
    }
    return text;
}

std::u16string VlImg::computeEditHash() const {
    const std::string text = computeEditDescription();
    // No edits and no rotation give an empty hash instead of the digest of an empty text, so
    // emptiness alone tells that the picture is unedited.
    if (text.empty()) {
        return {};
    }
    uint8_t digest[VlHash::kMaxDigestLength];
    if (!VlHash::instance().hashString(VlHash::kMd5, nullptr, 0, ansiToWide(text), digest)) {
        // Only a crypto library without MD5 fails here; an empty hash would claim "no edits".
        VL_THROW(imgLog(), VlIoException(u"computeEditHash: the MD5 digest failed"));
    }
    // The buffer has room for the longest digest; just MD5's 16 bytes are converted, which gives
    // 32 hex digits.
    return VlHash::toHex(digest, VlHash::digestLength(VlHash::kMd5));
}

std::u16string VlImg::getImportFileName() const {
    const std::u16string path = getImportPath().getText();
    // Both separators count, so "a\b/c.jpg" gives "c.jpg". A path without one is returned whole.
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string VlImg::formatFileSize() const {
    const uint32_t size = m_iSourceFileSize;
    if (size == 0) {
        return u"unknown";
    }
    // Below 1 MB the size is cut to whole kilobytes: 1535 bytes give "1 KB", and 1048575 bytes
    // give "1023 KB".
    if (size < 1048576) {
        return ansiToWide(std::to_string(size >> 10)) + u" KB";
    }
    // The size is cut to kilobytes first: 2621440 bytes are 2560 KB and give "2.5 MB".
    const float megabytes = static_cast<float>(size >> 10) / 1024.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", megabytes);
    return ansiToWide(text) + u" MB";
}

std::u16string VlImg::formatDimensions() const {
    int32_t first = m_iSourceWidth;
    int32_t second = m_iSourceHeight;
    // An odd number of quarter turns lays the picture on its side: 3000 by 2000 is shown as "2000
    // X 3000".
    if (isOdd(m_iRotation)) {
        std::swap(first, second);
    }
    return ansiToWide(std::to_string(first)) + u" X " + ansiToWide(std::to_string(second));
}

VlTimestamp VlImg::getPhotoTime() const {
    // The capture time wins over the object's creation time, and its sub-second goes with it.
    if (m_exif && m_exif->values().m_origDate != 0) {
        return VlTimestamp{m_exif->values().m_origDate, m_exif->values().m_subSec};
    }
    return getCreationTime();
}

bool VlImg::hasEdits() const {
    for (int i = 0; i < kPhotoEditKindCount; ++i) {
        const auto kind = static_cast<VlPhotoEditKind>(i);
        // Red-eye and deskew are left out here; hasDeskewOrRedEye reports them.
        if (kind != VlPhotoEditKind::kRedEye && kind != VlPhotoEditKind::kDeskew &&
            getEdit(kind) != nullptr) {
            return true;
        }
    }
    return m_iRotation != 0;
}

bool VlImg::hasDeskewOrRedEye() const {
    const VlPhotoEditDeskew* deskew = getEdit<VlPhotoEditDeskew>();
    // A deskew with value 0 changes nothing and does not count, while a red-eye edit counts by
    // being there.
    return (deskew != nullptr && deskew->m_value != 0) || getEdit<VlPhotoEditRedEye>() != nullptr;
}

// Takes the size of an uncropped, unrotated rendition and changes it to the size after the edits.
// With a 4000 by 3000 source, a crop from 1000 to 2999 across and 0 to 1499 down keeps 2000 by
// 1500 pixels, as both edges are included. A 1600 by 1200 rendition has the ratio 0.4 and becomes
// 800 by 600. The crop is in source coordinates, so the swap for a quarter turn comes last.
void VlImg::getEditedSize(int32_t& width, int32_t& height) const {
    if (const VlPhotoEditCrop* crop = getEdit<VlPhotoEditCrop>()) {
        const auto cropWidth = static_cast<int32_t>(crop->m_right - crop->m_left + 1);
        const auto cropHeight = static_cast<int32_t>(crop->m_bottom - crop->m_top + 1);
        width = truncateToInt(static_cast<float>(cropWidth) * ratio(width, m_iSourceWidth));
        height = truncateToInt(static_cast<float>(cropHeight) * ratio(height, m_iSourceHeight));
    }
    if (m_iRotation == 1 || m_iRotation == 3) {
        std::swap(width, height);
    }
}

// The reverse of getEditedSize, so the rotation is undone before the crop. With the same crop and
// one quarter turn, 600 by 800 is swapped to 800 by 600; 800 / 2000 and 600 / 1500 give 0.4, and
// the source size needed is 1600 by 1200.
void VlImg::getSourceSizeForEdited(int32_t& width, int32_t& height) const {
    if (m_iRotation == 1 || m_iRotation == 3) {
        std::swap(width, height);
    }
    if (const VlPhotoEditCrop* crop = getEdit<VlPhotoEditCrop>()) {
        const uint32_t cropWidth = crop->m_right - crop->m_left + 1;
        const uint32_t cropHeight = crop->m_bottom - crop->m_top + 1;
        // An empty extent gives an infinite ratio, which the cap turns into the whole source.
        const float rw = std::min(static_cast<float>(width) / static_cast<float>(cropWidth), 1.0f);
        const float rh =
            std::min(static_cast<float>(height) / static_cast<float>(cropHeight), 1.0f);
        width = truncateToInt(static_cast<float>(m_iSourceWidth) * rw);
        height = truncateToInt(static_cast<float>(m_iSourceHeight) * rh);
    }
}

// Replaces an earlier edit of the same kind and ignores null. The master hash is not touched, so
// updateMasterEditHash has to follow, or the hash still describes the edits as they were.
void VlImg::setEdit(std::unique_ptr<VlPhotoEdit> edit) {
    if (edit) {
        const int slot = static_cast<int>(edit->kind());
        editState().edits[slot] = std::move(edit);
    }
}

void VlImg::updateMasterEditHash() {
    setMasterEditHash(computeEditHash());
}

void VlImg::setMasterEditHash(std::u16string hash) {
    // An empty hash is the default and needs no edit state. Where a state exists it must be stored
    // all the same, to overwrite the earlier hash.
    if (m_editState || !hash.empty()) {
        editState().masterEditHash = std::move(hash);
    }
}

const std::u16string& VlImg::getLocalEditHash() const {
    static const std::u16string s_none;
    // The reference may point into the edit state and then ends with it, so do not hold it across
    // a call that can drop the state.
    return m_editState ? m_editState->localEditHash : s_none;
}

void VlImg::setLocalEditHash(const std::u16string& hash) {
    if (m_editState || !hash.empty()) {
        editState().localEditHash = hash;
    }
}

const std::u16string& VlImg::getMasterEditHash() const {
    static const std::u16string s_none;
    return m_editState ? m_editState->masterEditHash : s_none;
}

const std::u16string& VlImg::getIceEditHash() const {
    // Unlike the other two hashes, this one defaults to kIceEditHashNone and not to empty text.
    static const std::u16string s_none = kIceEditHashNone;
    return m_editState ? m_editState->iceEditHash : s_none;
}

void VlImg::setIceEditHash(const std::u16string& hash) {
    if (m_editState || hash != kIceEditHashNone) {
        editState().iceEditHash = hash;
    }
}

// Creates the state when there is none, so it is meant for writing; readers test m_editState
// instead and create nothing.
VlImg::EditState& VlImg::editState() {
    if (!m_editState) {
        m_editState = std::make_unique<EditState>();
    }
    return *m_editState;
}

// Frees the state only when the three hashes have their default values and no slot is filled, so
// no information is lost.
void VlImg::dropDefaultEditState() {
    if (!m_editState || !m_editState->localEditHash.empty() ||
        !m_editState->masterEditHash.empty() || m_editState->iceEditHash != kIceEditHashNone) {
        return;
    }
    for (const auto& edit : m_editState->edits) {
        if (edit) {
            return;
        }
    }
    m_editState.reset();
}

void VlImg::clearEdits() {
    if (m_editState) {
        for (auto& edit : m_editState->edits) {
            edit.reset();
        }
    }
    // The rotation survives clearEdits, so the hash is recomputed instead of emptied: a picture
    // turned twice keeps the hash of "rot2". The order matters, since an outdated hash would keep
    // the state from being dropped.
    updateMasterEditHash();
    dropDefaultEditState();
}

void VlImg::copyEditsFrom(const VlImg& other) {
    // `other` has to be a different picture, because this one's edits are gone before the copying
    // starts.
    clearEdits();
    for (int i = 0; i < kPhotoEditKindCount; ++i) {
        if (const VlPhotoEdit* edit = other.getEdit(static_cast<VlPhotoEditKind>(i))) {
            // The edits are cloned, so each picture owns its own and can change them
            // independently.
            editState().edits[i] = edit->copy();
        }
    }
    m_iRotation = other.m_iRotation;
    m_iSourceWidth = other.m_iSourceWidth;
    m_iSourceHeight = other.m_iSourceHeight;
    setLocalEditHash(other.getLocalEditHash());
    m_strPreferredVariant = other.m_strPreferredVariant;
    // Computed last, from the copied edits and rotation. iceEditHash is not copied and stays this
    // picture's own, and nothing is saved here, so the caller has to do that.
    updateMasterEditHash();
}

void VlPhoto::exchange(VlRecordExchange& ex) {
    VlImg::exchange(ex);
    // VlImg::exchange alone leaves out the EXIF data and the edits; another class derived from
    // VlImg needs this second call to keep them.
    exchangeSubrecords(ex);
}
