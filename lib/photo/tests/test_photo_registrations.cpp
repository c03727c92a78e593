// The factories the photo library registers during static initialisation, each with its
// completed type chain, linked as the program links the libraries (all three whole).
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "datastore/tests/test_datastore_registrations.h"
#include "framework/object/vl_object_manager.h"
#include "framework/tests/test_framework_registrations.h"
#include "framework/text/vl_text_encoding.h"

// Looks each class up by its bare name, creates it by its full chain and checks the concrete C++
// type that comes back. The closing count works in the other direction: a class registered without
// a row in one of the tables makes the total differ, so a new photo class needs its row here.
TEST(PhotoRegistrations, EveryPhotoClassIsRegisteredWithItsChain) {
    const VlRegistrationRow photo[] = {
        {u"VlAlbum", u"VlAlbum.VlCollectionObject.VlDatastoreObject"},
        {u"VlComment", u"VlComment.VlDatastoreObject"},
        {u"VlCommentStatus", u"VlCommentStatus.VlDatastoreObject"},
        {u"VlIcePrintRequest", u"VlIcePrintRequest.VlDatastoreObject"},
        {u"VlPhotosDesktopGlobalPreferences",
         u"VlPhotosDesktopGlobalPreferences.VlDatastoreObject"},
        {u"VlExifData", u"VlExifData"},
        {u"VlImg", u"VlImg.VlFileGroup.VlDatastoreObject"},
        {u"VlPhoto", u"VlPhoto.VlImg.VlFileGroup.VlDatastoreObject"},
        {u"VlPhotoEditCrop", u"VlPhotoEditCrop"},
        {u"VlPhotoEditRedEye", u"VlPhotoEditRedEye"},
        {u"VlPhotoEditManualColor", u"VlPhotoEditManualColor"},
        {u"VlPhotoEditAutoColor", u"VlPhotoEditAutoColor"},
        {u"VlPhotoEditAutoLightness", u"VlPhotoEditAutoLightness"},
        {u"VlPhotoEditAutoLevels", u"VlPhotoEditAutoLevels"},
        {u"VlPhotoEditAutoContrast", u"VlPhotoEditAutoContrast"},
        {u"VlPhotoEditToGrayscale", u"VlPhotoEditToGrayscale"},
        {u"VlPhotoEditManualShadows", u"VlPhotoEditManualShadows"},
        {u"VlPhotoEditManualHighlights", u"VlPhotoEditManualHighlights"},
        {u"VlPhotoEditManualBrightness", u"VlPhotoEditManualBrightness"},
        {u"VlPhotoEditManualContrast", u"VlPhotoEditManualContrast"},
        {u"VlPhotoEditManualSaturation", u"VlPhotoEditManualSaturation"},
        {u"VlPhotoEditDeskew", u"VlPhotoEditDeskew"},
        {u"VlPhotoEditSharpen", u"VlPhotoEditSharpen"},
    };
    VlObjectManager& manager = VlObjectManager::instance();
    for (const VlRegistrationRow& c : photo) {
        // The lookup uses only the first name of the chain; the type it answers must already carry
        // the parents, so "VlPhoto" has to yield all four names down to VlDatastoreObject.
        const VlObjectFactory& factory = manager.getFactory(c.name);
        EXPECT_EQ(factory.getType().getText(), c.chain) << wideToOsUtf8(c.name);
        // Creation goes by the whole chain, so a factory registered under the right name but
        // building another class is caught by the typeid check below.
        const auto object = manager.createObject(c.chain);
        const std::string name = wideToOsUtf8(c.name);
        // Under the Itanium C++ ABI, which GCC and Clang follow on Linux, a class outside any
        // namespace has its length and name as its type name: VlImg gives "5VlImg". A class moved
        // into a namespace would no longer match.
        EXPECT_EQ(std::string(typeid(*object).name()), std::to_string(name.size()) + name);
    }
    // "VlObject", the framework's and the datastore's classes and the rows above; extend the
    // table as classes join.
    EXPECT_EQ(manager.registeredNameCount(),
              1 + std::size(kFrameworkRegistrations) + std::size(kDatastoreRegistrations) +
                  std::size(kDatastoreAbstractRegistrations) + std::size(photo));
}
