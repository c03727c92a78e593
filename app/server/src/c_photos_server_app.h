// CPhotosServerApp: the application object of photos-server, the process that hosts the serving
// sides of the protocol.
#pragma once

#include "framework/app/vl_app.h"

// A console program: it loads its configuration (the one named by --conf, else the shipped one
// compiled in), starts the managers (listener, handshake, metrics) and serves until SIGTERM or
// SIGINT, which end it with status 0. Logins to the service domain are answered by the
// datastore's authentication handler over the users of the configured store (user_database
// declares them); a domain without a handler fails every login with result 3.
class CPhotosServerApp : public VlApp {
  public:
    CPhotosServerApp();

    // Before the properties file is read, "user_data_home" names the user's data home
    // ($XDG_DATA_HOME, else ~/.local/share), so that the shipped properties can place the data
    // folder there; afterwards the folder "data_folder" names is created (mode 0700) when
    // missing. Throws InitException (after a line on the error output) when it cannot be.
    void loadProperties() override;
    // The shipped configuration when no --conf was given.
    void loadConfiguration() override;
    // Initialises and starts the managers' lifecycle, then runs until a stop signal; 1 when the
    // lifecycle fails to initialise or start.
    int run() override;

  private:
    void makeDataFolder();
};
