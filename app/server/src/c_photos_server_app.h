// CPhotosServerApp: the application object of photos-server, the process that hosts the serving
// sides of the protocol.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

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

    // The framework's options without those of the desktop program (--launch-reason, --view),
    // and --log FILE.
    void defineOptions() override;
    void handleOption(const std::u16string& name, const std::u16string& value) override;
    // "photos-server <version>" and the notice.
    std::u16string versionText() override;
    // After checkCommandLine: false with `exitCode` 1, after one line on the error output naming
    // the missing option and the shipped files, when no --conf was given. Nothing is loaded,
    // made or bound before.
    bool checkConfigurationGiven(int& exitCode);
    // With --log FILE (after the checks above): the log is appended to FILE (created with mode
    // 0600), never truncated, and standard error keeps only the service's own messages (why it
    // refuses or fails to start), so that a service started by hand says so where it was
    // started while another one's log stays whole. False with `exitCode` 1, after one line on
    // standard error, when the file cannot be opened.
    bool sendLogToFile(int& exitCode);

    // Before the properties file is read, "user_data_home" names the user's data home
    // ($XDG_DATA_HOME, else ~/.local/share), so that the shipped properties can place the data
    // folder there; afterwards the folder "data_folder" names is created (mode 0700) when
    // missing. Throws InitException (after a line on the error output) when it cannot be
    // ("photos-server: cannot create <folder>: <reason>"), or when a line of the properties file
    // is neither blank, a "#" comment nor "name=value" (each such line named with its number).
    void loadProperties() override;
    // Before the configuration is loaded: every "${name}" it uses outside comments must have a
    // value (from the properties, or one the service sets); otherwise throws InitException after
    // one line on the error output that names those without one and --props.
    void loadConfiguration() override;
    // Initialises and starts the managers' lifecycle, then runs until a stop signal; 1 when the
    // lifecycle fails to initialise or start (with "photos-server: <address>:<port> is in use"
    // on the error output when the listening port is taken, and a line naming the store's folder
    // when another process holds it).
    int run() override;

  private:
    void checkPropertyLines();
    void checkConfigurationValues();
    std::u16string m_logPath;
    // Standard error as it was before the log took its place: the service's own messages.
    std::unique_ptr<std::streambuf> m_terminalBuffer;
    std::unique_ptr<std::ostream> m_terminal;
    void makeDataFolder();
    void explainStartFailure();
};
