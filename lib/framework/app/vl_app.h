// VlApp: the start-up skeleton of a program built on the framework.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_listener.h"
#include "framework/record/vl_version.h"

// Defines and parses the command-line options, loads the properties and the configuration,
// prints the usage, help and version texts, runs the program's phases in order and turns
// start-up failures into a message and an exit code (see appMain).
//
// Options (long options only, "--name value" or "--name=value"):
//   --conf <path>            configuration file
//   --no-validation          skip the configuration validators
//   --props <path>           properties file for "${name}" substitution
//   --help, --version        print the text and end with 0 (after loading, so a loading
//                            error wins; checkCommandLine answers them before)
//   --launch-reason <reason> "reboot" or "user"; anything else is a command-line error
//   --view <name>            accepted and left to the application
// An option given twice is handled twice; the later value wins.
//
// The first VlApp constructed is the process's current application until it is destroyed
// or a stop is requested (see runUntilSignalled). Texts go to standard output (showInfo) and
// standard error (showError, and the errors of loading) as UTF-8 unless other streams are set.
//
// Constructing a VlApp makes the process ignore SIGPIPE, so a closed output pipe gives write
// errors instead of ending the program.
class VlApp : public VlConfigListener {
  public:
    // A start-up failure: appMain returns its exit code, after showing "Initialization Failed"
    // when the show flag is set. Type text "AppInitException"; no message.
    class InitException : public VlException {
      public:
        explicit InitException(bool show = false, int32_t exitCode = 1);

        bool getShow() const { return m_bShow; }
        int32_t getExitCode() const { return m_iExitCode; }

      private:
        bool m_bShow;
        int32_t m_iExitCode;
    };

    // One entry of the option table.
    struct Option {
        std::u16string name;
        std::u16string description;
        std::u16string defaultValue;  // handed to handleOption when the option has no argument
        int32_t takesArgument;
        bool seen;
    };

    enum Mode { kRun = 0, kHelp = 1, kVersion = 2 };

    // The version numbers; the build date is 99999999 unless the program names its own.
    VlApp(uint8_t major, uint8_t minor, uint8_t revision, uint8_t build,
          uint32_t buildDate = 99999999);
    VlApp(const VlApp&) = delete;
    VlApp& operator=(const VlApp&) = delete;
    ~VlApp() override;

    // Does nothing: the application's own settings are the command line's.
    void Configure(const VlConfigElement& root) override;

    // Runs the phases, each logged at level 7 on "perf.framework.app" before it starts:
    // "preinit" defineOptions; "init" parseCommandLine (options, arguments, properties,
    // configuration); then help or version text and 0 when asked for; "postinit" postInit;
    // "run" run (its result is the exit code); "finit" finit; "done appMain". An InitException
    // gives its exit code, another VlException handleException's (1), anything else -1.
    // `argv[0]` is the program's path. Call once, on the UI thread.
    virtual int appMain(int argc, char** argv);

    virtual void defineOptions();
    // Throws InitException after showing the error text and the hint line (showInfo) for an
    // unknown option, a missing argument, a bad launch reason or an argument; throws
    // InitException after "Error loading ... file -- <message>" on the error stream when the
    // properties or the configuration fail to load (showLoadingError). Loading runs also when
    // help or version was asked for.
    virtual void parseCommandLine(int argc, char** argv);
    // The options and arguments alone, nothing loaded (parseCommandLine's first half), so that
    // a program can answer --help or refuse its command line before it touches any file.
    // Throws as parseCommandLine does for a command-line error.
    void parseOptions(int argc, char** argv);
    // The options alone (defineOptions, parseOptions), before the program loads or writes
    // anything: false with `exitCode` set when the program ends here: 0 after the help or
    // version text (alone on the information stream), the command-line error's code after its
    // text. True (nothing shown) for a start that goes on.
    bool checkCommandLine(int argc, char** argv, int& exitCode);
    virtual void loadProperties();
    virtual void loadConfiguration();
    virtual void postInit();
    virtual int run();
    // Logs "App started (pid: N)" at level 4 on "framework.app", then blocks until SIGTERM or
    // SIGINT arrives (logged as "Received Signal: <n>" at level 6) or requestStop() is called;
    // logs "Stopping app... (pid: N)" and returns 0. The signals are taken by a thread of its
    // own with sigwait; call blockStopSignals() before starting other threads so that none of
    // them is chosen to take the signal instead.
    virtual int runUntilSignalled();
    virtual void finit();
    virtual void handleOption(const std::u16string& name, const std::u16string& value);
    virtual void checkLaunchReason(const std::u16string& value);
    // VlApp accepts no arguments: a non-empty list is a command-line error.
    virtual void handleArgument(const std::vector<std::u16string>& arguments);
    // Shows "Unhandled Exception: <type>: <message>" (also logged at level 1 on
    // "framework.app") and returns 1. `e` may be null.
    virtual int handleException(const VlException* e);
    // Writes `text` and a line feed to the information (error) stream; showError also logs the
    // text at level 5 on "framework.app".
    virtual void showInfo(const std::u16string& text);
    virtual void showError(const std::u16string& text);
    // "Usage: <command> [OPTION]..." and two line feeds; the command is the program name
    // unless setCommandLineErrors named another.
    virtual void usage(std::u16string& out);

    // The help text (usage, then the option table) and the version text.
    std::u16string helpText();
    virtual std::u16string versionText();

    // Ends runUntilSignalled as a stop signal would. Thread-safe; not from a signal handler.
    static void requestStop();
    // Blocks SIGTERM and SIGINT in the calling thread (and so in threads it starts later).
    static void blockStopSignals();
    // Calls `onSignal` once, from a detached thread of its own, when SIGTERM or SIGINT arrives;
    // block them first (blockStopSignals) so that no other thread takes it.
    static void onStopSignal(std::function<void()> onSignal);
    // The current application, or nullptr.
    static VlApp* current();

    // Streams for showInfo and showError (tests); not owned.
    void setStreams(std::ostream& info, std::ostream& error);

    const std::u16string& getProgramName() const { return m_programName; }
    const std::u16string& getConfigPath() const { return m_configPath; }
    const std::u16string& getPropertiesPath() const { return m_propertiesPath; }
    const std::u16string& getLaunchReason() const { return m_launchReason; }
    bool getValidate() const { return m_bValidate; }
    Mode getMode() const { return m_mode; }
    const std::vector<Option>& getOptions() const { return m_options; }

  protected:
    void addOption(std::u16string name, bool takesArgument, std::u16string description);
    // Drops an option of the table (a program that has no use for it); no effect when absent.
    void removeOption(const std::u16string& name);
    // Shows `text` and the hint line, then throws InitException (exit code 1).
    [[noreturn]] void failCommandLine(const std::u16string& text);
    // Writes "Error loading <what> file -- <the error's message>" on the error stream; `what`
    // is "properties" or "configuration". The caller then throws InitException.
    void showLoadingError(const std::u16string& what, const VlException& error);
    // Command-line errors name `command` (what a person types to run the program) instead of
    // the program name, go to the error stream with the usage line before the hint, and end
    // with `exitCode`.
    void setCommandLineErrors(std::u16string command, int32_t exitCode);
    const std::u16string& getCommandName() const { return m_commandName; }

  private:
    std::u16string m_programName;
    std::u16string m_commandName;
    int32_t m_commandLineExitCode = 1;
    bool m_bCommandLineErrorsOnErrorStream = false;
    std::u16string m_configPath;
    std::u16string m_launchReason;
    VlVersion m_version;
    bool m_bValidate = true;
    std::u16string m_propertiesPath;
    std::ostream* m_info;
    std::ostream* m_error;
    Mode m_mode = kRun;
    std::vector<Option> m_options;
};
