/*
 * Loads, saves, copies and describes the parameter objects of the photo edits; no pixels are
 * touched here. An object's values pass through exchange in both directions, while describe
 * appends a short code and the numbers to a text that the image hashes to notice that its edits
 * have changed. One table indexed by edit kind supplies the codes, and also the record keys for
 * the classes built from templates. Red eye is the special case: it holds a set of text keys,
 * which are checked on loading and on adding so that describe can cut them into numbers at fixed
 * positions.
 */
#include "photo/image/vl_photo_edits.h"

#include <cassert>

#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

// Sub-records are stored typed by their class, so these class names are part of the stored format:
// a record saved under another name would leave its slot empty on loading.
VL_REGISTER_OBJECT(VlPhotoEditCrop, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditRedEye, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditManualColor, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditAutoColor, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditAutoLightness, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditAutoLevels, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditAutoContrast, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditToGrayscale, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditManualShadows, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditManualHighlights, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditManualBrightness, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditManualContrast, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditManualSaturation, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditDeskew, VlObject);
VL_REGISTER_OBJECT(VlPhotoEditSharpen, VlObject);

namespace {

using X = VlRecordExchangeT;

// The logger is looked up on the first call rather than during static initialisation, and the
// language makes that first call safe between threads.
VlLogger* photoLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photo.vlphoto");
    return s_log;
}

// Per slot: the photo's sub-record key, the description code and the record keys of the
// values (in exchange order), for the edits whose classes share one template.
struct EditRow {
    const char* recordKey;
    const char* code;
    // Null when the class has no values or names its own keys in its exchange.
    const char* firstKey;
    const char* secondKey;
};

// Indexed by the numeric value of VlPhotoEditKind, so the rows must stay in enum order: kDeskew is
// 13 and must find "editDeskew" at index 13. A kind added without a row would get null pointers,
// which describe cannot append. Changing a code changes the edit hash of every photo that has the
// edit.
const EditRow kEditRows[kPhotoEditKindCount] = {
    {"editCrop", "cro", nullptr, nullptr},
    {"editRedEye", "red", nullptr, nullptr},
    {"editManualColor", "mco", nullptr, nullptr},
    {"editAutoColor", "aco", nullptr, nullptr},
    {"editAutoLightness", "ali", nullptr, nullptr},
    {"editAutoLevels", "ale", "pctClippingLow", "pctClippingHigh"},
    {"editAutoContrast", "acn", "pctClippingLow", "pctClippingHigh"},
    {"editToGrayscale", "tog", nullptr, nullptr},
    {"editManualShadows", "msh", "shadows", nullptr},
    {"editManualHighlights", "mhi", "highlights", nullptr},
    {"editManualBrightness", "mbr", "brightness", "curve"},
    {"editManualContrast", "mcn", "contrast", "curve"},
    {"editManualSaturation", "msn", "saturation", nullptr},
    {"editDeskew", "des", "angle", nullptr},
    {"editSharpen", "sha", "type", nullptr},
};

// There is no range check; kind must be one of the enum's fifteen values.
const EditRow& row(VlPhotoEditKind kind) {
    return kEditRows[static_cast<int>(kind)];
}

// Decimal numbers with no padding: unsigned values unsigned, signed ones with their sign.
void appendNumber(std::string& text, uint32_t value) {
    text += std::to_string(value);
}
// The overload follows the declared type of the field. Changing a field from signed to unsigned
// would therefore change its text and the hash: -5 would become 4294967291.
void appendNumber(std::string& text, int32_t value) {
    text += std::to_string(value);
}

// Tied to kMaxCoordinate, the largest number of five digits. With another width, keys already
// stored would fail isRegionKey and be skipped on loading.
constexpr size_t kRegionDigits = 5;
constexpr size_t kRegionKeyLength = 4 * kRegionDigits;
constexpr const char* kRegionsKey = "redEyeRegions";

// Accepts only '0' to '9' and exactly 20 characters, which guarantees getRegionValue four complete
// slots for any key that passes.
bool isRegionKey(const std::u16string& key) {
    if (key.size() != kRegionKeyLength) {
        return false;
    }
    for (char16_t c : key) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// The pointer refers to a string literal and stays valid for the whole run.
const char* photoEditRecordKey(VlPhotoEditKind kind) {
    return row(kind).recordKey;
}

// Crop.

void VlPhotoEditCrop::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    // The same calls serve loading and saving. When loading, a missing key throws at its own line,
    // so the fields after it keep their previous values.
    X::exchange("left", m_left, ex);
    X::exchange("top", m_top, ex);
    X::exchange("right", m_right, ex);
    X::exchange("bottom", m_bottom, ex);
}

std::unique_ptr<VlPhotoEdit> VlPhotoEditCrop::copy() const {
    return std::make_unique<VlPhotoEditCrop>(*this);
}

// The order left, top, right, bottom is part of the hashed text: 10, 20, 630, 460 give
// "cro1020630460".
void VlPhotoEditCrop::describe(std::string& text) const {
    text += row(kKind).code;
    appendNumber(text, m_left);
    appendNumber(text, m_top);
    appendNumber(text, m_right);
    appendNumber(text, m_bottom);
}

// Red eye.

VlPhotoEditRedEye::VlPhotoEditRedEye(const VlPhotoEditRedEye& other)
    : VlPhotoEdit(),
      m_method(other.m_method),
      m_glare(other.m_glare),
      m_darkness(other.m_darkness),
      m_regions(other.m_regions) {}

void VlPhotoEditRedEye::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("method", m_method, ex);
    X::exchange("glare", m_glare, ex);
    X::exchange("darkness", m_darkness, ex);
    if (ex.isLoading()) {
        // Loading replaces the regions instead of merging them, and drops the selection, which
        // could name a region no longer in the set.
        m_regions.clear();
        m_selected.reset();
        const VlRecordField field = ex.record->getField(kRegionsKey);
        // Read into a separate set, so that a read failing halfway adds nothing to m_regions and
        // each key can be checked first.
        std::set<std::u16string> read;
        try {
            if (field.isValid()) {
                field.readStringSet(read);
            }
        } catch (const VlException&) {
            // Logged where it was raised; an unreadable set loads as no regions.
            read.clear();
        }
        for (const std::u16string& key : read) {
            if (isRegionKey(key)) {
                m_regions.insert(key);
            } else {
                // One malformed key costs only that region; the others still load.
                VL_LOG(photoLog(), kLogWarning, u"skipping red-eye region key " << key);
            }
        }
        return;
    }
    VlRecordField field = ex.record->getField(kRegionsKey);
    // An existing field is written even when the set is empty, otherwise regions removed since the
    // last save would come back on the next load.
    if (field.isValid() || !m_regions.empty()) {
        ex.record->getOrCreateField(kRegionsKey).writeStringSet(m_regions);
    }
}

std::unique_ptr<VlPhotoEdit> VlPhotoEditRedEye::copy() const {
    // Uses the copy constructor above, so removeSelectedRegion does nothing on the copy until
    // addRegion has been called on it.
    return std::make_unique<VlPhotoEditRedEye>(*this);
}

void VlPhotoEditRedEye::describe(std::string& text) const {
    text += row(kKind).code;
    appendNumber(text, m_method);
    appendNumber(text, m_glare);
    appendNumber(text, m_darkness);
    // The set is sorted, so the text does not depend on the order in which regions were added.
    // Method 1, glare 2, darkness 3 and the region "00012000050004000033" give "red1231254033":
    // the padding is lost because each slot is turned into a number first.
    for (const std::u16string& key : m_regions) {
        for (int i = 0; i < 4; ++i) {
            appendNumber(text, getRegionValue(key, i));
        }
    }
}

std::u16string VlPhotoEditRedEye::makeRegionKey(uint32_t left, uint32_t top, uint32_t right,
                                                uint32_t bottom) {
    // The caller must have checked the range, as addRegion does; the assert disappears when NDEBUG
    // is defined.
    assert(left <= kMaxCoordinate && top <= kMaxCoordinate && right <= kMaxCoordinate &&
           bottom <= kMaxCoordinate);
    // Room for the 20 digits and the terminating null.
    char key[kRegionKeyLength + 1];
    std::snprintf(key, sizeof key, "%05u%05u%05u%05u", left, top, right, bottom);
    return ansiToWide(key);
}

bool VlPhotoEditRedEye::addRegion(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    // A wider number would shift every slot after it: the key could no longer be read back.
    if (left > kMaxCoordinate || top > kMaxCoordinate || right > kMaxCoordinate ||
        bottom > kMaxCoordinate) {
        VL_LOG_AT(photoLog(), kLogError,
                  u"addRegion: region " << left << u"," << top << u"," << right << u"," << bottom
                                        << u" exceeds " << kMaxCoordinate << u", not added");
        return false;
    }
    std::u16string key = makeRegionKey(left, top, right, bottom);
    // The set takes its own copy before key is moved into the selection. Adding a rectangle
    // already present leaves the set as it is but still selects it, so removeSelectedRegion then
    // erases that earlier entry.
    m_regions.insert(key);
    m_selected = std::move(key);
    return true;
}

void VlPhotoEditRedEye::removeSelectedRegion() {
    if (m_selected) {
        // The erase must come before the reset, since it reads the key from m_selected.
        m_regions.erase(*m_selected);
        m_selected.reset();
    }
}

int32_t VlPhotoEditRedEye::getRegionValue(const std::u16string& key, int i) {
    // Slot i needs (i + 1) * 5 characters, so slot 2 needs at least 15; a shorter key gives 0
    // instead of a read past its end.
    if (i < 0 || i > 3 || key.size() < (static_cast<size_t>(i) + 1) * kRegionDigits) {
        return 0;
    }
    int32_t value = 0;
    bool negative = false;
    // For "00012000050004000033", slot 2 covers characters 10 to 14, "00040", and gives 40.
    for (size_t k = i * kRegionDigits; k < (i + 1) * kRegionDigits; ++k) {
        const char16_t c = key[k];
        // A minus sign counts only as the first character of the slot. Keys held in m_regions
        // contain digits only, so this and the early stop below matter just for keys passed in
        // from elsewhere.
        if (c == u'-' && k == i * kRegionDigits) {
            negative = true;
        } else if (c >= u'0' && c <= u'9') {
            value = value * 10 + (c - u'0');
        } else {
            break;
        }
    }
    return negative ? -value : value;
}

// Manual colour.

void VlPhotoEditManualColor::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("color", m_color, ex);
    X::exchange("red", m_red, ex);
    X::exchange("green", m_green, ex);
    X::exchange("blue", m_blue, ex);
}

std::unique_ptr<VlPhotoEdit> VlPhotoEditManualColor::copy() const {
    return std::make_unique<VlPhotoEditManualColor>(*this);
}

// Negative offsets keep their sign: color 1, red -5, green 0, blue 10 give "mco1-5010".
void VlPhotoEditManualColor::describe(std::string& text) const {
    text += row(kKind).code;
    appendNumber(text, m_color);
    appendNumber(text, m_red);
    appendNumber(text, m_green);
    appendNumber(text, m_blue);
}

// The families that share a template.

template <class Self, VlPhotoEditKind Kind>
std::unique_ptr<VlPhotoEdit> VlPhotoEditPlain<Self, Kind>::copy() const {
    // The downcast is valid because Self derives from this template with itself as the argument.
    // It makes the copy a complete Self rather than only its base part; the same holds for the
    // other template copies below.
    return std::make_unique<Self>(static_cast<const Self&>(*this));
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditPlain<Self, Kind>::describe(std::string& text) const {
    // With no values to add, the code alone makes the presence of the edit change the hash.
    text += row(kKind).code;
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditClipping<Self, Kind>::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    // kKind selects the table row. Auto levels and auto contrast use the same two key names
    // without clashing because each edit has its own sub-record.
    X::exchange(row(kKind).firstKey, m_pctClippingLow, ex);
    X::exchange(row(kKind).secondKey, m_pctClippingHigh, ex);
}

template <class Self, VlPhotoEditKind Kind>
std::unique_ptr<VlPhotoEdit> VlPhotoEditClipping<Self, Kind>::copy() const {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditClipping<Self, Kind>::describe(std::string& text) const {
    text += row(kKind).code;
    appendNumber(text, m_pctClippingLow);
    appendNumber(text, m_pctClippingHigh);
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditAmount<Self, Kind>::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange(row(kKind).firstKey, m_amount, ex);
}

template <class Self, VlPhotoEditKind Kind>
std::unique_ptr<VlPhotoEdit> VlPhotoEditAmount<Self, Kind>::copy() const {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditAmount<Self, Kind>::describe(std::string& text) const {
    // Shadows of 30 give "msh30", highlights of 30 give "mhi30".
    text += row(kKind).code;
    appendNumber(text, m_amount);
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditCurve<Self, Kind>::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange(row(kKind).firstKey, m_amount, ex);
    X::exchange(row(kKind).secondKey, m_curve, ex);
}

template <class Self, VlPhotoEditKind Kind>
std::unique_ptr<VlPhotoEdit> VlPhotoEditCurve<Self, Kind>::copy() const {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditCurve<Self, Kind>::describe(std::string& text) const {
    // The amount is signed and the curve unsigned: brightness -20 with curve 1 gives "mbr-201".
    text += row(kKind).code;
    appendNumber(text, m_amount);
    appendNumber(text, m_curve);
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditSigned<Self, Kind>::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    // The key comes from the row: "saturation" or "angle".
    X::exchange(row(kKind).firstKey, m_value, ex);
}

template <class Self, VlPhotoEditKind Kind>
std::unique_ptr<VlPhotoEdit> VlPhotoEditSigned<Self, Kind>::copy() const {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
}

template <class Self, VlPhotoEditKind Kind>
void VlPhotoEditSigned<Self, Kind>::describe(std::string& text) const {
    // A zero value is written too, so a deskew with angle 0 adds "des0" to the text although
    // hasDeskewOrRedEye does not count it.
    text += row(kKind).code;
    appendNumber(text, m_value);
}

// The template bodies are defined in this source file, so they are instantiated here for the other
// files to link against. A new class based on one of these templates needs its own line, with the
// same arguments as in its declaration.
template class VlPhotoEditPlain<VlPhotoEditAutoColor, VlPhotoEditKind::kAutoColor>;
template class VlPhotoEditPlain<VlPhotoEditAutoLightness, VlPhotoEditKind::kAutoLightness>;
template class VlPhotoEditPlain<VlPhotoEditToGrayscale, VlPhotoEditKind::kToGrayscale>;
template class VlPhotoEditClipping<VlPhotoEditAutoLevels, VlPhotoEditKind::kAutoLevels>;
template class VlPhotoEditClipping<VlPhotoEditAutoContrast, VlPhotoEditKind::kAutoContrast>;
template class VlPhotoEditAmount<VlPhotoEditManualShadows, VlPhotoEditKind::kManualShadows>;
template class VlPhotoEditAmount<VlPhotoEditManualHighlights, VlPhotoEditKind::kManualHighlights>;
template class VlPhotoEditCurve<VlPhotoEditManualBrightness, VlPhotoEditKind::kManualBrightness>;
template class VlPhotoEditCurve<VlPhotoEditManualContrast, VlPhotoEditKind::kManualContrast>;
template class VlPhotoEditSigned<VlPhotoEditManualSaturation, VlPhotoEditKind::kManualSaturation>;
template class VlPhotoEditSigned<VlPhotoEditDeskew, VlPhotoEditKind::kDeskew>;

// Sharpen.

void VlPhotoEditSharpen::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("type", m_type, ex);
}

std::unique_ptr<VlPhotoEdit> VlPhotoEditSharpen::copy() const {
    return std::make_unique<VlPhotoEditSharpen>(*this);
}

// Type 2 gives "sha2".
void VlPhotoEditSharpen::describe(std::string& text) const {
    text += row(kKind).code;
    appendNumber(text, m_type);
}
