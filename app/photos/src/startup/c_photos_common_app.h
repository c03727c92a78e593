// CPhotosCommonApp: the common application base of the desktop program: the application shell
// with the program's required configuration, the compiled-in configuration document, the
// datastore session of the interface, the loop's guard and the fast exit.
#pragma once

#include <memory>
#include <string_view>

#include "framework/app/vl_app.h"

class UiHost;
class VlDatastoreSession;

class CPhotosCommonApp : public VlApp {
  public:
    // The build's version (platform/photos_version.h); declares the required configuration
    // (event_loop and task_manager with one thread, local volume, bootstrap server, login_manager
    // with admin_hostname, sharing and quota managers enabled, thumbnail_manager).
    CPhotosCommonApp();
    ~CPhotosCommonApp() override;

    // The host that carries the windows (not owned); set before start-up.
    void setHost(UiHost* host) { m_pHost = host; }
    UiHost* getHost() const { return m_pHost; }

    // With --conf, the shell's own loading; otherwise the compiled-in document, parsed from
    // memory. A configuration error is shown on standard error as "Error loading configuration
    // file -- <message>" and ends start-up with 1. Command-line errors (checkCommandLine) name
    // the command "photos" on standard error and end with 2.
    void loadConfiguration() override;
    // Leftover words are refused unless they are the flags' ("/view", then "import"; see
    // CPhotosCommandLineInfo).
    void handleArgument(const std::vector<std::u16string>& arguments) override;

    // The UI thread's loop with its guard: logs and answers the loop's exit code; whatever
    // escapes the loop is logged (a wide text and any other non-standard exception are also
    // shown to the user) and gives 1.
    int Run();

    // Closes every open database, logs "LOGGING ENDS" and ends the process with 0.
    virtual void fastExit();
    // The ordinary end: logs "LOGGING ENDS", flushes and ends the process with `exitCode`.
    [[noreturn]] void ExitInstance(int exitCode);

    // The application's datastore session, whose callbacks run on the UI thread; created by
    // createSession once the managers exist.
    VlDatastoreSession* getSession() const { return m_session.get(); }
    void createSession();

    // The compiled-in configuration document, byte for byte.
    static std::string_view compiledInConfiguration();

  protected:
    UiHost* m_pHost = nullptr;

  private:
    std::unique_ptr<VlDatastoreSession> m_session;
};
