/*
 * Adds a --users option to the server and turns the file it names into accounts on test
 * authentication handlers. Option handling only stores the path; postInit reads the file line by
 * line, and a bad line stops the start. Without the option, no handler is registered here.
 */
#include "c_photos_server_test_app.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "framework/auth/vl_auth_manager.h"
#include "framework/tests/test_net_standins.h"
#include "framework/text/vl_text_encoding.h"

void CPhotosServerTestApp::defineOptions() {
    CPhotosServerApp::defineOptions();
    addOption(u"users", true, u"Accounts of the test authentication handler.");
}

void CPhotosServerTestApp::handleOption(const std::u16string& name, const std::u16string& value) {
    if (name == u"users") {
        m_usersPath = value;
        return;
    }
    CPhotosServerApp::handleOption(name, value);
}

void CPhotosServerTestApp::postInit() {
    CPhotosServerApp::postInit();
    if (m_usersPath.empty()) {
        return;
    }
    std::ifstream in(wideToOsUtf8(m_usersPath));
    if (!in) {
        showError(u"Cannot read the users file " + m_usersPath);
        throw InitException();
    }
    // Alive for the rest of the process: the authentication manager keeps pointers.
    static auto* handlers = new std::map<std::u16string, std::unique_ptr<VlTestAuthHandler>>();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string domain, user, password, display;
        int32_t id = 0;
        // The first four fields end at white space, but the display name takes the rest of the
        // line: "home ann pw 7 Ann Lee" gives id 7 and "Ann Lee".
        if (!(fields >> domain >> user >> password >> id >> std::ws) ||
            !std::getline(fields, display) || display.empty()) {
            showError(u"Bad line in the users file: " + osUtf8ToWide(line));
            throw InitException();
        }
        // Indexing adds a null entry for a domain not met before, so its handler is made and
        // registered once and later lines share it.
        std::unique_ptr<VlTestAuthHandler>& handler = (*handlers)[osUtf8ToWide(domain)];
        if (handler == nullptr) {
            handler = std::make_unique<VlTestAuthHandler>();
            VlAuthManager::instance().registerHandler(osUtf8ToWide(domain), handler.get());
        }
        handler->addUser(osUtf8ToWide(user), {osUtf8ToWide(password), id, osUtf8ToWide(display)});
    }
}
