/*
 * Holds a fixed set of preferences in memory and maps them to optional record fields. The kFields
 * table drives both the constructor's defaults and exchange, which loads or saves according to the
 * exchange it is given. The booleans are reached by index, while the delay is an integer with its
 * own path.
 */
#include "photo/prefs/vl_photos_desktop_global_preferences.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"

VL_REGISTER_OBJECT(VlPhotosDesktopGlobalPreferences, VlDatastoreObject);

namespace {

struct PrefField {
    int index;
    const char* key;
    bool def;  // unused for the delay
};

// In record order: the store and the other clients see the fields in this order.
constexpr PrefField kFields[] = {
    {0, "PREF_SHOWALLCONTACTS", true},         {1, "PREF_CREATEDFIRSTALBUM", false},
    {2, "PREF_LOOP_SLIDESHOW", true},          {3, "PREF_DELAY_IN_SLIDESHOW", false},
    {4, "PREF_MAKE_NEW_ALBUMS_PUBLIC", false}, {6, "PREF_IGNORE_RAW", false},
    {5, "PREF_UPLOAD_ORIGINALS", false},       {7, "PREF_SHOW_CAPTIONS", true},
    {8, "PREF_SHOW_COMMENT_ICONS", true},
};

// Guards the array access in getPref and setPref: 3 is refused as the delay, -1 and 9 as out of
// range.
bool isBooleanIndex(int index) {
    return index >= 0 && index < VlPhotosDesktopGlobalPreferences::kPrefCount &&
           index != VlPhotosDesktopGlobalPreferences::kDelayIndex;
}

}  // namespace

VlPhotosDesktopGlobalPreferences::VlPhotosDesktopGlobalPreferences() {
    for (const PrefField& field : kFields) {
        // The class gives m_prefs no initialiser, so an index without a row in kFields would stay
        // uninitialised. Rows are not in index order (6 precedes 5), hence field.index and not the
        // row's position.
        m_prefs[field.index] = field.def;
    }
}

VlPhotosDesktopGlobalPreferences::~VlPhotosDesktopGlobalPreferences() = default;

void VlPhotosDesktopGlobalPreferences::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    for (const PrefField& field : kFields) {
        if (field.index != kDelayIndex) {
            VlRecordExchangeT::exchangeOptionalBool(field.key, m_prefs[field.index], field.def,
                                                    vl_record::kKeepFlags, ex);
        } else if (ex.isLoading()) {
            // Any result but kRead resets the delay, so loading into a used object cannot leave
            // its earlier value behind.
            if (VlRecordExchangeT::read(*ex.record, field.key, m_iDelay) !=
                VlRecordExchangeT::kRead) {
                m_iDelay = kDefaultDelay;
            }
        } else {
            VlRecordExchangeT::writeIntWithDefault(*ex.record, field.key, m_iDelay, kDefaultDelay,
                                                   0);
        }
    }
}

bool VlPhotosDesktopGlobalPreferences::getPref(int index) const {
    return isBooleanIndex(index) && m_prefs[index];
}

void VlPhotosDesktopGlobalPreferences::setPref(int index, bool value) {
    if (isBooleanIndex(index)) {
        m_prefs[index] = value;
    }
}
