// The edit-record setters of the edit panes: each replaces one edit record of a photo with a
// new edit object, or removes the record when given none. The photo owns the object afterwards
// and the one it held before is deleted. The master edit hash is left to the end of the edit
// session, which stores the photo once. The "editAutoLevels" and "editManualColor" records
// have no setter: the panes never touch them.
#pragma once

#include <memory>

#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"

void setPhotoEditCrop(std::unique_ptr<VlPhotoEditCrop> edit, VlPhoto* photo);
void setPhotoEditRedEye(std::unique_ptr<VlPhotoEditRedEye> edit, VlPhoto* photo);
void setPhotoEditAutoColor(std::unique_ptr<VlPhotoEditAutoColor> edit, VlPhoto* photo);
void setPhotoEditAutoLightness(std::unique_ptr<VlPhotoEditAutoLightness> edit, VlPhoto* photo);
void setPhotoEditAutoContrast(std::unique_ptr<VlPhotoEditAutoContrast> edit, VlPhoto* photo);
void setPhotoEditToGrayscale(std::unique_ptr<VlPhotoEditToGrayscale> edit, VlPhoto* photo);
void setPhotoEditManualShadows(std::unique_ptr<VlPhotoEditManualShadows> edit, VlPhoto* photo);
void setPhotoEditManualHighlights(std::unique_ptr<VlPhotoEditManualHighlights> edit,
                                  VlPhoto* photo);
void setPhotoEditManualBrightness(std::unique_ptr<VlPhotoEditManualBrightness> edit,
                                  VlPhoto* photo);
void setPhotoEditManualContrast(std::unique_ptr<VlPhotoEditManualContrast> edit, VlPhoto* photo);
void setPhotoEditManualSaturation(std::unique_ptr<VlPhotoEditManualSaturation> edit,
                                  VlPhoto* photo);
void setPhotoEditDeskew(std::unique_ptr<VlPhotoEditDeskew> edit, VlPhoto* photo);
void setPhotoEditSharpen(std::unique_ptr<VlPhotoEditSharpen> edit, VlPhoto* photo);
