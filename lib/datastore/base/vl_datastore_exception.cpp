/*
 * Builds the datastore's exceptions through one chain of constructors: a public one supplies its
 * class's type text, and the pair travels up to the two-argument VlDatastoreException constructor.
 */
#include "datastore/base/vl_datastore_exception.h"

VlDatastoreException::VlDatastoreException(std::u16string message)
    : VlDatastoreException(u"VlDatastoreException", std::move(message)) {}

VlDatastoreException::VlDatastoreException(std::u16string type, std::u16string message)
    : VlException(std::move(type)) {
    // The base constructor takes only the type text, so the message is set separately, here for
    // the whole family.
    setMessage(std::move(message));
}

VlVolumeException::VlVolumeException(std::u16string message)
    : VlDatastoreException(u"VlVolumeException", std::move(message)) {}

VlDsIdException::VlDsIdException(std::u16string message)
    : VlDatastoreException(u"VlDsIdException", std::move(message)) {}

VlQueryException::VlQueryException(std::u16string message)
    : VlDatastoreException(u"VlQueryException", std::move(message)) {}

VlDatabaseException::VlDatabaseException(std::u16string message)
    : VlDatabaseException(u"VlDatabaseException", std::move(message)) {}

// Lets a subclass bring its own type text and still be caught as a VlDatabaseException.
VlDatabaseException::VlDatabaseException(std::u16string type, std::u16string message)
    : VlDatastoreException(std::move(type), std::move(message)) {}
