/*
 * Gives the edit panes a setter per edit type, each a thin typed door to one shared template.
 * Ownership travels by move from the caller through the setter into the photo, or ends here when
 * there is no photo to take it. The slot is picked at compile time from the edit class, so a
 * setter cannot fill the slot of another type. Storing the photo is left to the caller.
 */
#include "ui/panes/photo_edit_setters.h"

namespace {

// One shape for all thirteen: the slot of the edit's class is emptied or refilled. Nothing for
// no photo (the new edit is then dropped).
template <class Edit>
void replaceEdit(std::unique_ptr<Edit> edit, VlPhoto* photo) {
    if (photo == nullptr) {
        return;
    }
    // With no object to ask, the slot to empty has to come from the type's own kKind, which is why
    // the template needs the class and not a base pointer.
    if (edit == nullptr) {
        photo->removeEdit(Edit::kKind);
        return;
    }
    // The pointer is empty after this move, so nothing may use the edit below this line.
    photo->setEdit(std::move(edit));
}

}  // namespace

void setPhotoEditCrop(std::unique_ptr<VlPhotoEditCrop> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditRedEye(std::unique_ptr<VlPhotoEditRedEye> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditAutoColor(std::unique_ptr<VlPhotoEditAutoColor> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditAutoLightness(std::unique_ptr<VlPhotoEditAutoLightness> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditAutoContrast(std::unique_ptr<VlPhotoEditAutoContrast> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditToGrayscale(std::unique_ptr<VlPhotoEditToGrayscale> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditManualShadows(std::unique_ptr<VlPhotoEditManualShadows> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditManualHighlights(std::unique_ptr<VlPhotoEditManualHighlights> edit,
                                  VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditManualBrightness(std::unique_ptr<VlPhotoEditManualBrightness> edit,
                                  VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditManualContrast(std::unique_ptr<VlPhotoEditManualContrast> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditManualSaturation(std::unique_ptr<VlPhotoEditManualSaturation> edit,
                                  VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditDeskew(std::unique_ptr<VlPhotoEditDeskew> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
void setPhotoEditSharpen(std::unique_ptr<VlPhotoEditSharpen> edit, VlPhoto* photo) {
    replaceEdit(std::move(edit), photo);
}
