// VlPhotosDesktopGlobalPreferences: the preferences that follow the user from computer to
// computer.
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"

// Registered as "VlPhotosDesktopGlobalPreferences" (parent "VlDatastoreObject"); stored in the
// user's bucket at VlDsIdManager::getGlobalPhotosPrefsDsId and synced like any record.
//
// Record fields after the datastore object's, in this order, each optional (absent or of
// another kind loads as its default; a field is created on save only when its value differs
// from the default):
//   index  key                             kind  default
//   0      "PREF_SHOWALLCONTACTS"          bool  true
//   1      "PREF_CREATEDFIRSTALBUM"        bool  false
//   2      "PREF_LOOP_SLIDESHOW"           bool  true
//   3      "PREF_DELAY_IN_SLIDESHOW"       int   3 (seconds; written with a new field's flags)
//   4      "PREF_MAKE_NEW_ALBUMS_PUBLIC"   bool  false
//   6      "PREF_IGNORE_RAW"               bool  false
//   5      "PREF_UPLOAD_ORIGINALS"         bool  false
//   7      "PREF_SHOW_CAPTIONS"            bool  true
//   8      "PREF_SHOW_COMMENT_ICONS"       bool  true
// The booleans keep the flags of an existing field.
class VlPhotosDesktopGlobalPreferences : public VlDatastoreObject {
  public:
    static constexpr int kPrefCount = 9;
    static constexpr int kDelayIndex = 3;
    static constexpr int32_t kDefaultDelay = 3;

    VlPhotosDesktopGlobalPreferences();
    ~VlPhotosDesktopGlobalPreferences() override;

    void exchange(VlRecordExchange& ex) override;

    // The boolean preference of `index`; the delay's index and indexes outside 0..8 read false.
    bool getPref(int index) const;
    // Sets the boolean preference of `index`; the delay's index and indexes outside 0..8 are
    // ignored.
    void setPref(int index, bool value);

    int32_t getDelayInSlideshow() const { return m_iDelay; }
    void setDelayInSlideshow(int32_t seconds) { m_iDelay = seconds; }

  private:
    // By index; the delay's slot is unused.
    bool m_prefs[kPrefCount];
    int32_t m_iDelay = kDefaultDelay;
};
