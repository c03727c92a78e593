// What the imaging code hands to photos and copies between them: the EXIF data and caption of a
// decoded picture, and the photos' thumbnail records.
#pragma once

#include <cstdint>
#include <string>

class VlImage;
class VlImg;
class VlPath;

// Hands the decoded picture's EXIF data and caption to the photo. With EXIF data, the photo's
// rotation becomes the quarter turns of its orientation (1, 2 -> 0; 3, 4 -> 2; 5, 6 -> 1; 7, 8 ->
// 3; anything else 0) and the record moves from the image to the photo, replacing the photo's.
// At level 8 the logger "graphics.vlimage" gets `applyExif: setting caption to "<caption>" of
// length <n>`. A caption of at least one character is stored without its carriage returns and
// without leading and trailing spaces, line feeds and tabs; an empty one leaves the photo's
// caption as it was.
void applyExif(VlImg& photo, VlImage& image);

// The quarter turns (clockwise, 0-3) that show a picture of EXIF orientation `orientation`
// upright, as applyExif gives a photo: 1, 2 -> 0; 3, 4 -> 2; 5, 6 -> 1; 7, 8 -> 3; anything else 0.
int32_t quarterTurnsOfOrientation(uint32_t orientation);

// The "db" locator path of a photo's thumbnail record: the photo's path text and ".jpg".
std::u16string thumbnailRecordPath(const VlPath& photoPath);

// Copies the thumbnail record of the photo at `sourcePath` byte for byte to the record of the
// photo at `targetPath`, through the data protocol manager. Nothing is written when the source
// record cannot be read in full. True when the copy was stored.
bool copyThumbnail(const VlPath& sourcePath, const VlPath& targetPath);

// True when the thumbnail record of the photo at `path` can be opened and read in full.
bool hasThumbnail(const VlPath& path);
