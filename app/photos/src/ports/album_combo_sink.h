// AlbumComboSink: an album chooser (a combo box with images) as fillAlbumCombo fills it.
#pragma once

#include <string>

// Every call is on the UI thread.
class AlbumComboSink {
  public:
    virtual ~AlbumComboSink() = default;

    // Appends an item with the text, the images of the album tree's image list and the indent
    // (in levels); returns the item's index, or -1 when it could not be added.
    virtual int AppendItem(const std::u16string& text, int image, int selectedImage,
                           int indent) = 0;
};
