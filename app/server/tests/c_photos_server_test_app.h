// CPhotosServerTestApp: photos-server as the end-to-end tests run it: with the stand-in
// authentication handler and the test channel type.
#pragma once

#include <string>

#include "c_photos_server_app.h"

// Adds the option --users FILE: the accounts the stand-in handler accepts, one per line
// ("<domain> <user name> <password> <user id> <display name>"; blank lines and lines starting
// with '#' are skipped). A handler is registered for every domain named. A file that cannot be
// read, or a line without its five parts, ends the start with status 1.
class CPhotosServerTestApp : public CPhotosServerApp {
  public:
    void defineOptions() override;
    void handleOption(const std::u16string& name, const std::u16string& value) override;
    void postInit() override;

  private:
    std::u16string m_usersPath;
};
