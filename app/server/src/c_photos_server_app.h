// CPhotosServerApp: the application object of photos-server, the process that hosts the serving
// sides of the protocol.
#pragma once

#include "framework/app/vl_app.h"

// A console program: it loads the configuration named by --conf, starts the managers (listener,
// handshake, metrics) and serves until SIGTERM or SIGINT, which end it with status 0. Without
// --conf it refuses to start: a service with no store and no users would hold its port and sign
// no one in. Logins to the service domain are answered by the
// datastore's authentication handler over the users of the configured store (user_database
// declares them); a domain without a handler fails every login with result 3.
class CPhotosServerApp : public VlApp {
  public:
    // Command-line errors name "photos-server" on standard error and end with 2.
    CPhotosServerApp();

    // The framework's options without those of the desktop program (--launch-reason, --view).
    void defineOptions() override;
    // "photos-server <version>" and the notice.
    std::u16string versionText() override;
    // After checkCommandLine: false with `exitCode` 1, after one line on the error output naming
    // the missing option and the shipped files, when no --conf was given. Nothing is loaded,
    // made or bound before.
    bool checkConfigurationGiven(int& exitCode);

    // Before the properties file is read, "user_data_home" names the user's data home
    // ($XDG_DATA_HOME, else ~/.local/share), so that the shipped properties can place the data
    // folder there; afterwards the folder "data_folder" names is created (mode 0700) when
    // missing. Throws InitException (after a line on the error output) when it cannot be
    // ("photos-server: cannot create <folder>: <reason>"), or when a line of the properties file
    // is neither blank, a "#" comment nor "name=value" (each such line named with its number).
    void loadProperties() override;
    // Initialises and starts the managers' lifecycle, then runs until a stop signal; 1 when the
    // lifecycle fails to initialise or start (with "photos-server: <address>:<port> is in use"
    // on the error output when the listening port is taken, and a line naming the store's folder
    // when another process holds it).
    int run() override;

  private:
    void checkPropertyLines();
    void makeDataFolder();
    void explainStartFailure();
};
