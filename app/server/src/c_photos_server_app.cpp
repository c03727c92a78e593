#include "c_photos_server_app.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "datastore/bdb/vl_bdb_env.h"
#include "framework/app/vl_memory_return.h"
#include "framework/config/vl_config_manager.h"
#include "framework/event_loop/vl_event_loop.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/shell/vl_xdg_folders.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.server");

constexpr char16_t kCommand[] = u"photos-server";
constexpr int32_t kUsageExitCode = 2;

std::u16string reason(int error) {
    return osUtf8ToWide(std::strerror(error));
}

// Whether binding `address` fails only because another socket holds it.
bool addressInUse(const ACE_INET_Addr& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool inUse =
        ::bind(fd, static_cast<const sockaddr*>(address.get_addr()), address.get_size()) != 0 &&
        errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

}  // namespace

CPhotosServerApp::CPhotosServerApp() : VlApp(15, 15, 15, 15) {
    setCommandLineErrors(kCommand, kUsageExitCode);
}

void CPhotosServerApp::defineOptions() {
    VlApp::defineOptions();
    removeOption(u"launch-reason");
    removeOption(u"view");
    addOption(u"log", true, u"Append the log to this file instead of standard error.");
}

void CPhotosServerApp::handleOption(const std::u16string& name, const std::u16string& value) {
    if (name == u"log") {
        m_logPath = value;
        return;
    }
    VlApp::handleOption(name, value);
}

bool CPhotosServerApp::sendLogToFile(int& exitCode) {
    if (m_logPath.empty()) {
        return true;
    }
    const std::string path = wideToOsUtf8(m_logPath);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int terminal = file < 0 ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (file < 0 || terminal < 0 || ::dup2(file, STDERR_FILENO) < 0) {
        showError(kCommand + (u": cannot open the log " + m_logPath) + u": " + reason(errno));
        exitCode = 1;
        return false;
    }
    ::close(file);
    // Every line the log's standard-error appender writes now lands in the file; the texts the
    // service shows itself go where standard error went.
    m_terminalBuffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(terminal, std::ios::out);
    m_terminal = std::make_unique<std::ostream>(m_terminalBuffer.get());
    setStreams(std::cout, *m_terminal);
    return true;
}

std::u16string CPhotosServerApp::versionText() {
    // The framework's text begins with the program's name; the service names itself.
    return kCommand + VlApp::versionText().substr(getProgramName().size());
}

void CPhotosServerApp::loadProperties() {
    // A service run by a normal user keeps its store in a folder that user owns; a packager
    // names another folder (/var/lib/photos-server) in the properties instead.
    const std::filesystem::path dataHome = vl_os::dataHome();
    if (!dataHome.empty()) {
        VlConfigManager::instance().setProperty(u"user_data_home=" +
                                                osUtf8ToWide(dataHome.string()));
    }
    if (!getPropertiesPath().empty()) {
        checkPropertyLines();
    }
    VlApp::loadProperties();
    if (!getPropertiesPath().empty()) {
        makeDataFolder();
    }
}

void CPhotosServerApp::loadConfiguration() {
    checkConfigurationValues();
    VlApp::loadConfiguration();
}

void CPhotosServerApp::checkConfigurationValues() {
    // A value the configuration takes from the properties and no property gives would reach
    // the managers as its "${name}" (a port that is no number, a folder of that name): the
    // service refuses to start, naming what has no value, before anything is loaded or logged.
    const std::string path = wideToOsUtf8(getConfigPath());
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return;  // the framework's own loading reports a file it cannot open
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // What a comment names is no value.
    for (size_t open = text.find("<!--"); open != std::string::npos; open = text.find("<!--")) {
        const size_t close = text.find("-->", open + 4);
        text.erase(open, close == std::string::npos ? std::string::npos : close + 3 - open);
    }
    std::vector<std::u16string> missing;
    for (size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 2)) {
        const size_t end = text.find('}', at + 2);
        if (end == std::string::npos) {
            break;
        }
        const std::u16string reference = osUtf8ToWide(text.substr(at, end + 1 - at));
        if (VlConfigManager::instance().substitute(reference).find(reference) !=
                std::u16string::npos &&
            std::find(missing.begin(), missing.end(), reference) == missing.end()) {
            missing.push_back(reference);
        }
    }
    if (missing.empty()) {
        return;
    }
    std::u16string names;
    for (const std::u16string& reference : missing) {
        names += (names.empty() ? u"" : u", ") + reference;
    }
    const bool one = missing.size() == 1;
    showError(kCommand + (u": " + getConfigPath()) + u" uses " + names +
              (one ? u", which has no value" : u", which have no value") +
              u": name the properties file that sets " + (one ? u"it" : u"them") +
              u" with --props FILE (e.g. --props app/server/server.properties)");
    VL_THROW(s_log, InitException());
}

void CPhotosServerApp::checkPropertyLines() {
    // The framework skips a line without "name=": here that would quietly leave a setting at
    // its default (a mistyped port or data folder), so the service refuses to start instead.
    const std::string path = wideToOsUtf8(getPropertiesPath());
    std::ifstream file(path);
    if (!file) {
        return;  // the framework's own loading reports a file it cannot open
    }
    bool malformed = false;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            showError(kCommand + (u": " + osUtf8ToWide(path)) + u":" +
                      osUtf8ToWide(std::to_string(number)) + u": not a property (name=value): " +
                      osUtf8ToWide(line));
            malformed = true;
        }
    }
    if (malformed) {
        VL_THROW(s_log, InitException());
    }
}

void CPhotosServerApp::makeDataFolder() {
    const std::u16string folder = VlConfigManager::instance().substitute(u"${data_folder}");
    if (folder == u"${data_folder}") {
        return;
    }
    if (folder.find(u"${") != std::u16string::npos || folder.empty() || folder[0] != u'/') {
        showError(u"The data folder " + folder +
                  u" is not an absolute path (is neither XDG_DATA_HOME nor HOME set?)");
        VL_THROW(s_log, InitException());
    }
    const std::filesystem::path path(wideToOsUtf8(folder));
    errno = 0;
    if (!vl_os::makeFolders(path)) {
        std::error_code ec;
        const int error = std::filesystem::exists(path, ec) ? ENOTDIR : errno;
        showError(kCommand + (u": cannot create " + folder) + u": " + reason(error));
        VL_THROW(s_log, InitException());
    }
    // A folder that exists but is not the service's to write (made by another user).
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
        showError(kCommand + (u": cannot write in " + folder) + u": " + reason(errno));
        VL_THROW(s_log, InitException());
    }
}

bool CPhotosServerApp::checkConfigurationGiven(int& exitCode) {
    if (!getConfigPath().empty()) {
        return true;
    }
    // Accounts and their passwords are the deployment's, in files the person keeps; a built-in
    // service would have none to sign in, yet hold the port the program looks for.
    showError(kCommand + std::u16string(u": no configuration given (--conf FILE) naming its "
                                        u"store and users, e.g. --conf app/server/server.xml "
                                        u"--props app/server/server.properties"));
    exitCode = 1;
    return false;
}

int CPhotosServerApp::run() {
    // Each peer holds a handle: the service may open as many as its hard limit allows, and its
    // reactor (opened by the lifecycle start) is sized from the limit in force then.
    VlEventLoop::raiseHandleLimit();
    VlLifecycleManager& lifecycle = VlLifecycleManager::instance();
    VL_LOG(s_log, kLogInfo, u"start VlLifecycleManager::initialize");
    if (lifecycle.initialize() != VlLifecycleManager::kOk) {
        VL_LOG_AT(s_log, kLogError, u"the managers could not be initialised");
        return 1;
    }
    VL_LOG(s_log, kLogInfo, u"start VlLifecycleManager::start");
    if (lifecycle.start() != VlLifecycleManager::kOk) {
        VL_LOG_AT(s_log, kLogError, u"the managers could not be started");
        explainStartFailure();
        return 1;
    }
    VL_LOG(s_log, kLogInfo, u"serving");
    // What a flood took and gave back is returned to the system, not kept for the next one.
    VlMemoryReturn::instance().start();
    return runUntilSignalled();
}

void CPhotosServerApp::explainStartFailure() {
    bool explained = false;
    const std::string folder = VlBdbEnv::lastFolderInUse();
    if (!folder.empty()) {
        showError(kCommand + (u": the store in " + osUtf8ToWide(folder)) +
                  u" is in use by another process (another photos-server on this data folder?)");
        explained = true;
    }
    const ACE_INET_Addr address = VlConnectionManager::instance().listenAddress();
    if (address.get_port_number() != 0 && addressInUse(address)) {
        char text[64] = {};
        address.addr_to_string(text, sizeof text);
        showError(kCommand + (u": " + osUtf8ToWide(text)) + u" is in use");
        explained = true;
    }
    if (!explained) {
        showError(kCommand +
                  std::u16string(u": the service could not be started; the log says why"));
    }
}
