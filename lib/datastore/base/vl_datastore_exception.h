// The datastore's exceptions: what the datastore code catches as a whole.
#pragma once

#include <string>

#include "framework/base/vl_exception.h"

// Type text "VlDatastoreException" unless a subclass names itself.
class VlDatastoreException : public VlException {
  public:
    explicit VlDatastoreException(std::u16string message);

  protected:
    VlDatastoreException(std::u16string type, std::u16string message);
};

// A volume could not be found or failed. Type text "VlVolumeException".
class VlVolumeException : public VlDatastoreException {
  public:
    explicit VlVolumeException(std::u16string message);
};

// A DsId could not be issued or used. Type text "VlDsIdException".
class VlDsIdException : public VlDatastoreException {
  public:
    explicit VlDsIdException(std::u16string message);
};

// A query was changed or run in the wrong state. Type text "VlQueryException".
class VlQueryException : public VlDatastoreException {
  public:
    explicit VlQueryException(std::u16string message);
};

// A database failed. Type text "VlDatabaseException" unless a store's own class names itself
// (the Berkeley DB store's type text is the error's description).
class VlDatabaseException : public VlDatastoreException {
  public:
    explicit VlDatabaseException(std::u16string message);

  protected:
    VlDatabaseException(std::u16string type, std::u16string message);
};
