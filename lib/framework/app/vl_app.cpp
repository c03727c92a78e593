/*
 * Takes a program from its command line to an exit code. appMain fills the option table, has
 * parseOptions walk argv and pass matches to handleOption, loads properties and then
 * configuration, and runs postInit, run and finit unless help or version was chosen. Failures
 * travel as exceptions: command-line and loading errors write their text where they are found, and
 * an InitException carries the exit code back to appMain. Stopping rests on s_current, guarded by
 * s_appLock: clearCurrent, called from the signal thread or from requestStop, empties it and wakes
 * runUntilSignalled.
 */
#include "framework/app/vl_app.h"

#include <ace/Get_Opt.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.app");
VlLogger* s_perf = VlLogManager::instance().getLogger(u"perf.framework.app");

// The application lock and its condition, made by static initialisers; they guard the
// current-application pointer.
std::mutex s_appLock;
std::condition_variable s_appStopped;
// Null means no application yet, a destroyed one or a requested stop; runUntilSignalled treats all
// three alike and does not block.
VlApp* s_current = nullptr;

// Column width for names in the help text: "conf" gets 11 spaces, while a name of 15 or more
// characters is printed whole and pushes its description to the right.
constexpr size_t kOptionNameWidth = 15;
constexpr char16_t kVersionNotice[] = u"Copyright (C) Velmorant. All rights reserved.";

// Clears the current application and wakes runUntilSignalled; answers whether it was set.
bool clearCurrent() {
    std::lock_guard<std::mutex> guard(s_appLock);
    // A second stop finds the pointer already null and notifies nobody, so repeated signals and
    // requests are harmless.
    if (s_current == nullptr) {
        return false;
    }
    s_current = nullptr;
    s_appStopped.notify_all();
    return true;
}

// The one definition of the stop signals, shared by the blocking and the waiting side. The two
// must agree: sigwait needs its signals blocked, or their default action could end the process
// first.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

std::u16string decimal(uint64_t n) {
    std::u16string out;
    // The digits are ASCII, so widening them one char at a time is a correct conversion to UTF-16.
    for (char c : std::to_string(n)) {
        out += static_cast<char16_t>(c);
    }
    return out;
}

void writeLine(std::ostream& stream, const std::u16string& text) {
    // A line feed is added even when the text already ends in one, so such a text is followed by a
    // blank line.
    stream << wideToOsUtf8(text) << '\n';
    stream.flush();
}

}  // namespace

VlApp::InitException::InitException(bool show, int32_t exitCode)
    : VlException(u"AppInitException"), m_bShow(show), m_iExitCode(exitCode) {}

VlApp::VlApp(uint8_t major, uint8_t minor, uint8_t revision, uint8_t build, uint32_t buildDate)
    : VlConfigListener(u"Velmorant Photos"),
      m_programName(u"Velmorant Photos"),
      m_commandName(m_programName),
      m_launchReason(u"UNKNOWN"),
      m_version(major, minor, revision, build, buildDate),
      m_info(&std::cout),
      m_error(&std::cerr) {
    ::signal(SIGPIPE, SIG_IGN);
    std::lock_guard<std::mutex> guard(s_appLock);
    // Later instances leave the first one in place, so current() does not change when a second
    // VlApp is made.
    if (s_current == nullptr) {
        s_current = this;
    }
}

VlApp::~VlApp() {
    std::lock_guard<std::mutex> guard(s_appLock);
    // Destroying an instance that is not the current one must leave the pointer alone.
    if (s_current == this) {
        s_current = nullptr;
    }
}

void VlApp::Configure(const VlConfigElement&) {}

int VlApp::appMain(int argc, char** argv) {
    try {
        VL_LOG(s_perf, kLogDebug1, u"preinit");
        defineOptions();
        VL_LOG(s_perf, kLogDebug1, u"init");
        parseCommandLine(argc, argv);
        // Help and version are answered before postInit, so neither run nor finit happens for
        // them.
        if (m_mode == kHelp) {
            showInfo(helpText());
            return 0;
        }
        if (m_mode == kVersion) {
            showInfo(versionText());
            return 0;
        }
        VL_LOG(s_perf, kLogDebug1, u"postinit");
        postInit();
        VL_LOG(s_perf, kLogDebug1, u"run");
        const int exitCode = run();
        VL_LOG(s_perf, kLogDebug1, u"finit");
        // Reached only when run returns; an exception from postInit or run goes straight to the
        // handlers below and skips finit.
        finit();
        VL_LOG(s_perf, kLogDebug1, u"done appMain");
        return exitCode;
    } catch (const InitException& e) {
        // This handler has to come before the VlException one, its base class, or the exit code
        // carried by the exception would be lost.
        if (e.getShow()) {
            showError(u"Initialization Failed");
        }
        return e.getExitCode();
    } catch (const VlException& e) {
        return handleException(&e);
    } catch (const std::exception& e) {
        VL_LOG_AT(s_log, kLogCritical, u"unhandled exception " << e.what());
        return -1;
    } catch (...) {
        VL_LOG_AT(s_log, kLogCritical, u"unhandled exception");
        return -1;
    }
}

void VlApp::addOption(std::u16string name, bool takesArgument, std::u16string description) {
    m_options.push_back(
        Option{std::move(name), std::move(description), {}, takesArgument ? 1 : 0, false});
}

void VlApp::removeOption(const std::u16string& name) {
    std::erase_if(m_options, [&name](const Option& option) { return option.name == name; });
}

void VlApp::defineOptions() {
    // Starting from an empty table lets checkCommandLine and a later appMain both call this
    // without listing options twice. It also means removeOption has an effect only after this
    // call.
    m_options.clear();
    addOption(u"conf", true, u"Path to configuration file.");
    addOption(u"no-validation", false, u"Don't validate the config file.");
    addOption(u"props", true,
              u"Path to properties file used to replace variables in configuration file.");
    addOption(u"help", false, u"Display this help and exit.");
    addOption(u"version", false, u"Output version information and exit.");
    addOption(u"launch-reason", true, u"Reason for launch. Valid values: reboot, user");
    addOption(u"view", true, u"Which view to start with.");
}

void VlApp::parseCommandLine(int argc, char** argv) {
    parseOptions(argc, argv);
    try {
        // Properties come before the configuration because their values replace variables in the
        // configuration file.
        loadProperties();
    } catch (const InitException&) {
        // Passed on unchanged: the handler below would also match it and replace its show flag and
        // exit code with the defaults.
        throw;
    } catch (const VlException& e) {
        showLoadingError(u"properties", e);
        // The message is already on the error stream, so the default show flag (false) keeps
        // appMain from adding "Initialization Failed"; the exit code is 1.
        VL_THROW(s_log, InitException());
    }
    try {
        loadConfiguration();
    } catch (const InitException&) {
        throw;
    } catch (const VlException& e) {
        showLoadingError(u"configuration", e);
        VL_THROW(s_log, InitException());
    }
}

bool VlApp::checkCommandLine(int argc, char** argv, int& exitCode) {
    try {
        // The table has to be filled first, as parseOptions recognises only the options found in
        // it.
        defineOptions();
        parseOptions(argc, argv);
    } catch (const InitException& e) {
        exitCode = e.getExitCode();
        return false;
    }
    if (m_mode == kRun) {
        return true;
    }
    showInfo(m_mode == kHelp ? helpText() : versionText());
    exitCode = 0;
    return false;
}

void VlApp::showLoadingError(const std::u16string& what, const VlException& error) {
    writeLine(*m_error, u"Error loading " + what + u" file -- " + error.getMessage());
}

void VlApp::parseOptions(int argc, char** argv) {
    // Long options only; ":" makes a missing argument come back as ':' rather than '?'. The
    // program name is skipped, errors are not printed, non-options are moved to the end.
    ACE_Get_Opt parser(argc, argv, ":", 1, 0, ACE_Get_Opt::PERMUTE_ARGS, 0);
    std::vector<std::string> names;
    // The parser keeps the pointers given to long_option, not copies. Without the reserve, growing
    // the vector would move the strings and leave earlier pointers dangling.
    names.reserve(m_options.size());
    for (const Option& option : m_options) {
        names.push_back(wideToOsUtf8(option.name));
        parser.long_option(names.back().c_str(),
                           option.takesArgument ? ACE_Get_Opt::ARG_REQUIRED : ACE_Get_Opt::NO_ARG);
    }

    for (int c = parser(); c != EOF; c = parser()) {
        const char* written = parser.last_option();
        const std::u16string asWritten = osUtf8ToWide(written != nullptr ? written : "");
        if (c == ':') {
            failCommandLine(m_commandName + u": Option requires an argument -- " + asWritten +
                            u"\n");
        }
        const char* longName = parser.long_option();
        Option* entry = nullptr;
        // A long option registered without a short equivalent comes back as 0; an unknown one
        // comes back as '?' and leaves entry null.
        if (c == 0 && longName != nullptr) {
            const std::u16string name = osUtf8ToWide(longName);
            // The search runs to the end, so if a program adds a second option of the same name,
            // the later entry is the one used.
            for (Option& option : m_options) {
                if (option.name == name) {
                    entry = &option;
                }
            }
        }
        if (entry == nullptr) {
            // Does not return, so entry is non-null from here on.
            failCommandLine(m_commandName + u": Invalid option -- " + asWritten + u"\n");
        }
        entry->seen = true;
        const char* argument = parser.opt_arg();
        handleOption(entry->name,
                     argument != nullptr ? osUtf8ToWide(argument) : entry->defaultValue);
    }

    std::vector<std::u16string> arguments;
    // Permuting has gathered the non-options at the end of argv, so everything from opt_ind
    // onwards is a plain argument.
    for (int i = parser.opt_ind(); i < argc; ++i) {
        arguments.push_back(osUtf8ToWide(argv[i]));
    }
    // Called even when the list is empty, so an override can insist on an argument being present.
    handleArgument(arguments);
}

void VlApp::loadProperties() {
    if (m_propertiesPath.empty()) {
        return;
    }
    // Both are configuration listeners and must exist before anything is loaded.
    VlLogManager::instance();
    VlThreadTaskManager::instance();
    VlConfigManager::instance().loadProperties(m_propertiesPath);
}

void VlApp::loadConfiguration() {
    if (m_configPath.empty()) {
        return;
    }
    VlLogManager::instance();
    VlThreadTaskManager::instance();
    VlConfigManager::instance().load(m_configPath, m_bValidate);
}

void VlApp::postInit() {}

int VlApp::run() {
    return 0;
}

void VlApp::blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void VlApp::onStopSignal(std::function<void()> onSignal) {
    // The new thread inherits the caller's signal mask and owns the callback. Being detached, it
    // may outlive the caller, so whatever the callback refers to must live as long.
    std::thread([onSignal = std::move(onSignal)] {
        const sigset_t set = stopSignals();
        int number = 0;
        if (sigwait(&set, &number) == 0) {
            onSignal();
        }
    }).detach();
}

void VlApp::requestStop() {
    clearCurrent();
}

VlApp* VlApp::current() {
    std::lock_guard<std::mutex> guard(s_appLock);
    return s_current;
}

int VlApp::runUntilSignalled() {
    // The stop signals are taken by sigwait on a thread of their own (which inherits the
    // mask), so nothing runs in signal-handler context.
    blockStopSignals();
    // Captured by reference, which is sound because the waiter is joined before this function
    // returns.
    std::atomic<bool> quitting{false};
    std::thread waiter([&quitting] {
        const sigset_t set = stopSignals();
        for (;;) {
            int number = 0;
            // The flag tells the wake-up sent below from a real stop signal, so that wake-up is
            // neither logged as received nor acted on.
            if (sigwait(&set, &number) != 0 || quitting.load()) {
                return;
            }
            VL_LOG(s_log, kLogInfo, u"Received Signal: " << number);
            clearCurrent();
            return;
        }
    });

    {
        std::unique_lock<std::mutex> lock(s_appLock);
        VL_LOG(s_log, kLogNotice, u"App started" << u" (pid: " << ::getpid() << u")");
        // The predicate covers a stop that came before the wait began, when the notification would
        // have been missed, as well as spurious wake-ups.
        s_appStopped.wait(lock, [] { return s_current == nullptr; });
    }
    VL_LOG(s_log, kLogNotice, u"Stopping app..." << u" (pid: " << ::getpid() << u")");

    // A stop that came from requestStop leaves the waiter in sigwait: wake it with a signal
    // aimed at it alone (harmless when it has already returned).
    quitting.store(true);
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

void VlApp::finit() {}

void VlApp::handleOption(const std::u16string& name, const std::u16string& value) {
    // Names without a branch, such as "view", are ignored here. An override that does not call
    // this version loses the paths, the validation switch and the modes.
    if (name == u"conf") {
        m_configPath = value;
    } else if (name == u"no-validation") {
        m_bValidate = false;
    } else if (name == u"props") {
        m_propertiesPath = value;
    } else if (name == u"help") {
        // Help and version share one mode, so the last one written wins: "--help --version" prints
        // the version.
        m_mode = kHelp;
    } else if (name == u"version") {
        m_mode = kVersion;
    } else if (name == u"launch-reason") {
        checkLaunchReason(value);
    }
}

void VlApp::checkLaunchReason(const std::u16string& value) {
    // Checked before it is stored, so the launch reason is "UNKNOWN", "reboot" or "user" and
    // nothing else.
    if (value != u"reboot" && value != u"user") {
        failCommandLine(value + u": Invalid value for  --launch-reason\n");
    }
    m_launchReason = value;
}

void VlApp::handleArgument(const std::vector<std::u16string>& arguments) {
    if (!arguments.empty()) {
        // Only the first argument is named in the message, however many were given.
        failCommandLine(m_commandName + u": Invalid argument -- " + arguments.front() + u"\n");
    }
}

void VlApp::failCommandLine(const std::u16string& text) {
    const std::u16string hint = u"Try `" + m_commandName + u" --help` for more information.\n";
    if (!m_bCommandLineErrorsOnErrorStream) {
        showInfo(text + hint);
        VL_THROW(s_log, InitException());
    }
    // Only the first line of the usage text is kept, with its line feed: "Usage: x
    // [OPTION]...\n\n" becomes "Usage: x [OPTION]...\n". A usage text without a line feed adds
    // nothing, since npos + 1 is 0.
    std::u16string usageLine;
    usage(usageLine);
    // One blank line at the end, as the information stream's form has.
    writeLine(*m_error, text + usageLine.substr(0, usageLine.find(u'\n') + 1) + hint);
    VL_THROW(s_log, InitException(false, m_commandLineExitCode));
}

void VlApp::setCommandLineErrors(std::u16string command, int32_t exitCode) {
    m_commandName = std::move(command);
    m_commandLineExitCode = exitCode;
    m_bCommandLineErrorsOnErrorStream = true;
}

int VlApp::handleException(const VlException* e) {
    const std::u16string text =
        e != nullptr ? u"Unhandled Exception: " + e->text() : u"Unhandled Exception";
    if (s_log->getLevel() > 0) {
        // showError logs the same text again at error level, so an unhandled exception can appear
        // twice in the log.
        VL_LOG(s_log, kLogCritical, text);
    }
    showError(text);
    return 1;
}

void VlApp::showInfo(const std::u16string& text) {
    writeLine(*m_info, text);
}

void VlApp::showError(const std::u16string& text) {
    writeLine(*m_error, text);
    VL_LOG_AT(s_log, kLogError, text);
}

void VlApp::usage(std::u16string& out) {
    out += u"Usage: " + m_commandName + u" [OPTION]...\n\n";
}

std::u16string VlApp::helpText() {
    std::u16string out;
    usage(out);
    out += u"Options:\n";
    for (const Option& option : m_options) {
        std::u16string name = option.name;
        if (name.size() < kOptionNameWidth) {
            name.append(kOptionNameWidth - name.size(), u' ');
        }
        out += u"  --" + name + u" " + option.description + u"\n";
    }
    return out;
}

std::u16string VlApp::versionText() {
    // The build date is printed before the build number, unlike the constructor's order: 1, 2, 3,
    // 4 with the default date gives "1.2.3.99999999.4".
    return m_programName + u" " + decimal(m_version.getMajor()) + u"." +
           decimal(m_version.getMinor()) + u"." + decimal(m_version.getRevision()) + u"." +
           decimal(m_version.getBuildDate()) + u"." + decimal(m_version.getBuild()) + u"\n" +
           kVersionNotice + u"\n";
}

void VlApp::setStreams(std::ostream& info, std::ostream& error) {
    // Only the addresses are kept, so both streams must outlive their use by this object.
    m_info = &info;
    m_error = &error;
}
