// VlImg and VlPhoto: the stored records of an image and of a photo of an album.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "datastore/file/vl_file_group.h"
#include "framework/value/vl_timestamp.h"
#include "photo/exif/vl_exif_data.h"
#include "photo/image/vl_photo_edits.h"

// An image is a file group whose members are its variants:
//   "orig"          the original file as imported; global (synced and uploaded)
//   "jpg1600x1200"  the downsized JPEG copy made at import; global
//   "jpg400x400"    read when present, never made here
//   "edited"        the local rendering of the edits; local, made by the imaging code, stale
//                   when "localEditHash" differs from "masterEditHash"
//
// Registered as "VlImg" (parent "VlFileGroup"). Record fields after the file group's:
//   "VariantRoot", "Caption"                  text, strict (carried, not read here)
//   "Rotation", "SourceWidth", "SourceHeight" int, strict
//   "SourceFileSize"                          uint, strict
//   "ImportInProgress"                        bool, optional (default false), local (flag 1)
//   "localEditHash"                           text, lenient, local (flag 1)
//   "masterEditHash", "iceEditHash"           text, strict ("iceEditHash" is "NONE" when new)
//   "PreferredVariant"                        text, "orig" when absent or of another kind; a
//                                             field is created only for another variant
//   "Contributor"                             text, lenient
// A strict field absent or of another kind fails the load with VlRecordException "exchange of
// <key> failed with status <1|2>". Lenient fields are not created while they hold their
// default. The two local fields and the local member map are what a photo never sends.
//
// The image owns sixteen sub-object slots, the EXIF data and one per edit kind; only VlPhoto
// exchanges them. Every change of the edits or the rotation is followed by
// updateMasterEditHash, so "masterEditHash" always describes them.
//
// Not shared between threads: each user (UI thread, store mirror, bitmap loader) keeps its own
// copy. Logger "photo.vlphoto".
class VlImg : public VlFileGroup {
  public:
    static constexpr const char16_t* kVariantOriginal = u"orig";
    static constexpr const char16_t* kVariantDownsized = u"jpg1600x1200";
    static constexpr const char16_t* kVariantSmall = u"jpg400x400";
    static constexpr const char16_t* kVariantEdited = u"edited";

    VlImg();
    ~VlImg() override;

    void exchange(VlRecordExchange& ex) override;

    // "PreferredVariant" = "jpg1600x1200".
    void setPreferredVariantDownsized() { m_strPreferredVariant = kVariantDownsized; }
    void setContributor(const std::u16string& contributor) { m_strContributor = contributor; }
    // Stores n brought into 0..3 (-1 gives 3, 7 gives 3), logs "setRotation <n>" at level 8,
    // updates the master edit hash and, with `notify`, calls notifyChanged.
    void setRotation(int32_t quarterTurns, bool notify);
    void updateMasterEditHash();
    // Saves the image through the result set it is bound to: on the result set's worker when
    // the asynchronous-save flag is set (every image), else at once. Nothing when unbound: an
    // unbound image is saved by its owner through a session.
    void notifyChanged();

    // The edit hash of the current edits and rotation: empty without them, else the MD5 of
    // the description text (computeEditDescription) as 32 upper-case hex digits. EXIF data
    // never contributes.
    std::u16string computeEditHash() const;
    // The description text: per present edit, in a fixed order independent of the order the
    // edits were made, its code and numbers ("cro1020630460rot1").
    std::string computeEditDescription() const;

    // The import path's file name: the text after the last '/' or '\' (the whole text without
    // either).
    std::u16string getImportFileName() const;
    // "unknown" for 0; below 1 MiB the whole KiB and " KB"; else the MiB with 3 significant
    // digits and " MB" ("1.5 MB").
    std::u16string formatFileSize() const;
    // "<width> X <height>" of the source, swapped for an odd rotation.
    std::u16string formatDimensions() const;
    // The time that orders photos: the EXIF capture time with the EXIF sub-second when the
    // EXIF data has one, else the creation time. The sub-second part is in the source's own
    // unit (EXIF "SubSec" as the file gives it, or microseconds).
    VlTimestamp getPhotoTime() const;

    // True for any edit but red-eye and deskew, or a rotation.
    bool hasEdits() const;
    // True for a deskew with a non-zero angle, or a red-eye edit.
    bool hasDeskewOrRedEye() const;
    // Maps a size at some scale of the source to the edited image's size (crop, then
    // rotation), and back. Ratios are single precision as the imaging code computes them.
    void getEditedSize(int32_t& width, int32_t& height) const;
    void getSourceSizeForEdited(int32_t& width, int32_t& height) const;

    // Deletes the fifteen edits (the EXIF data stays) and updates the master edit hash.
    void clearEdits();
    // Clears the edits, copies the other's edits, rotation, source size, local edit hash and
    // preferred variant (not its EXIF data), and updates the master edit hash.
    void copyEditsFrom(const VlImg& other);

    // The edit of a class, or null. setEdit puts an edit into its slot (replacing the one
    // there) and removeEdit empties a slot; the caller then updates the master edit hash.
    template <class Edit>
    Edit* getEdit() const {
        return static_cast<Edit*>(getEdit(Edit::kKind));
    }
    VlPhotoEdit* getEdit(VlPhotoEditKind kind) const {
        return m_editState ? m_editState->edits[static_cast<int>(kind)].get() : nullptr;
    }
    void setEdit(std::unique_ptr<VlPhotoEdit> edit);
    void removeEdit(VlPhotoEditKind kind) {
        if (m_editState) {
            m_editState->edits[static_cast<int>(kind)].reset();
        }
    }

    VlExifData* getExif() const { return m_exif.get(); }
    void setExif(std::unique_ptr<VlExifData> exif) { m_exif = std::move(exif); }

    const std::u16string& getVariantRoot() const { return m_strVariantRoot; }
    const std::u16string& getCaption() const { return m_strCaption; }
    void setCaption(const std::u16string& caption) { m_strCaption = caption; }
    int32_t getRotation() const { return m_iRotation; }
    int32_t getSourceWidth() const { return m_iSourceWidth; }
    int32_t getSourceHeight() const { return m_iSourceHeight; }
    void setSourceSize(int32_t width, int32_t height) {
        m_iSourceWidth = width;
        m_iSourceHeight = height;
    }
    uint32_t getSourceFileSize() const { return m_iSourceFileSize; }
    void setSourceFileSize(uint32_t size) { m_iSourceFileSize = size; }
    bool isImportInProgress() const { return m_bImportInProgress; }
    void setImportInProgress(bool inProgress) { m_bImportInProgress = inProgress; }
    // The edit hashes; a reference stays valid until the next change of the edits or hashes.
    const std::u16string& getLocalEditHash() const;
    void setLocalEditHash(const std::u16string& hash);
    const std::u16string& getMasterEditHash() const;
    const std::u16string& getIceEditHash() const;
    void setIceEditHash(const std::u16string& hash);
    const std::u16string& getPreferredVariant() const { return m_strPreferredVariant; }
    const std::u16string& getContributor() const { return m_strContributor; }
    bool isAsyncSave() const { return m_bAsyncSave; }

  protected:
    // The sub-records "Exif" and "edit…", in slot order (VlPhoto's part of the exchange).
    void exchangeSubrecords(VlRecordExchange& ex);

  private:
    // The flags and numbers first: they fill the padding at the end of the file group's part
    // and one another's, where each bool between the texts took eight bytes.
    bool m_bImportInProgress = false;
    bool m_bAsyncSave = true;
    int32_t m_iRotation = 0;
    int32_t m_iSourceWidth = 0;
    int32_t m_iSourceHeight = 0;
    uint32_t m_iSourceFileSize = 0;
    std::u16string m_strVariantRoot;
    std::u16string m_strCaption;
    std::u16string m_strPreferredVariant = kVariantOriginal;
    std::u16string m_strContributor;

    static constexpr const char16_t* kIceEditHashNone = u"NONE";
    // The edits, one slot per kind, and the edit hashes. Most photos have no edits and their
    // hashes at the defaults, and a store mirror holds every photo: the state is made when an
    // edit or a hash other than its default is set, and dropped again when it holds only
    // defaults after a load or clearEdits.
    struct EditState {
        std::array<std::unique_ptr<VlPhotoEdit>, kPhotoEditKindCount> edits;
        std::u16string localEditHash;
        std::u16string masterEditHash;
        std::u16string iceEditHash = kIceEditHashNone;
    };
    EditState& editState();
    void setMasterEditHash(std::u16string hash);
    void dropDefaultEditState();

    std::unique_ptr<VlExifData> m_exif;
    std::unique_ptr<EditState> m_editState;
};

// A photo of an album: an image that also exchanges its sub-records, each in its own field
// with flag 8: "Exif", then "editCrop", "editRedEye", … "editSharpen" (slot order). Saving
// writes a filled slot as a nested record typed by its class and an empty slot as null where the
// field exists (an absent field is created only for a filled slot). Loading empties every slot
// first; a missing or null field, one holding no record, or a record of another class leaves
// the slot empty; an edit record that lacks a key fails the photo's load with
// VlRecordException. Registered as "VlPhoto" (parent "VlImg").
class VlPhoto : public VlImg {
  public:
    void exchange(VlRecordExchange& ex) override;
};
