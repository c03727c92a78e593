// The headless host's command table: the one list from which the input is parsed and the help
// is printed, so that the help names every command the host takes and nothing else.
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "headless/headless_host.h"

// Runs the host's commands from one static table. runCommand parses the text, finds the row whose
// name equals word 0, checks the word count against that row's usage and calls the row's member
// function. refuse and printHelp walk the same rows, so editing a usage text changes both what is
// accepted and what is shown. Rows may share a handler, which can tell them apart by word 0, as
// copyOrCut does for cut and copy. resolveAlbum serves handlers that take an album: it turns a
// display name into a path before the node is looked up.
const std::vector<HeadlessHost::Command>& HeadlessHost::commands() {
    using H = HeadlessHost;
    // Albums are named by path, by a display name only one album has, or, where the usage
    // says "|-", by "-" for none. A "..." argument takes the rest of the line.
    static const std::vector<Command> kCommands = {
        {"help", "", "lists the commands", &H::printHelp},
        {"quit", "", "ends the program, asking first while work is pending", &H::quitCommand},
        {"login", "<user name> <password...>", "signs in when the program asks for it",
         &H::supplyLogin},
        {"waitready", "<seconds>", "answers \"ready\" once the albums are loaded", &H::waitReady},
        {"tree", "", "prints the album tree", &H::printTree},
        {"mkalbum", "<parent album|-> <name...>", "creates an album", &H::makeAlbum},
        {"import", "[-r] <album|-> <folder...>",
         "imports a folder's pictures (-r: and its sub-folders, an album each)", &H::importFolder},
        {"drop", "<album|-> <file...>", "imports one picture", &H::dropFile},
        {"dropbefore", "<album> <index> <file...>",
         "imports one picture before the album's photo at that place", &H::dropFileBefore},
        {"cancel", "", "stops the import", &H::cancelImport},
        {"waitidle", "<seconds>", "answers \"idle\" once the import has ended", &H::waitIdle},
        {"waituploads", "<seconds>", "answers \"uploads done\" once every upload has ended",
         &H::waitUploads},
        {"notstored", "", "counts the photos of the last import that were not stored",
         &H::printNotStored},
        {"photos", "<album>", "lists an album's photos and their comment counts", &H::printPhotos},
        {"comment", "<album> <photo> <text...>", "comments on a photo", &H::postComment},
        {"comments", "<album>", "lists an album's comments", &H::printComments},
        {"markread", "<album> <photo>", "marks a photo's comments read", &H::markRead},
        {"contacts", "", "lists the contacts", &H::printContacts},
        {"addcontact", "<address...>", "adds a contact", &H::addContact},
        {"acceptcontact", "<address...>", "accepts a contact", &H::changeContact},
        {"blockcontact", "<address...>", "blocks a contact", &H::changeContact},
        {"deletecontact", "<address...>", "deletes a contact", &H::changeContact},
        {"share", "<album> <address> [<message...>]", "shares an album (with a message: invites)",
         &H::shareAlbum},
        {"unshare", "<album> <address>", "stops sharing an album", &H::shareAlbum},
        {"notify", "<album>", "sends the album's new photo notification", &H::sendNewPhotoNotice},
        {"select", "<album> [<index>...]", "selects photos of an album by their places",
         &H::selectPhotos},
        {"cut", "", "cuts the selected photos", &H::copyOrCut},
        {"copy", "", "copies the selected photos", &H::copyOrCut},
        {"paste", "<album>", "pastes into an album", &H::paste},
        {"movealbum", "<album> <target album>", "moves an album", &H::moveAlbum},
        {"drawalbum", "<album> <size> <file...>", "draws an album's tiles into a PNG file",
         &H::drawAlbum},
        {"devices", "", "lists the cameras and cards", &H::serviceCommand},
        {"deviceimport", "<folder> <device name...>", "imports a device's pictures",
         &H::serviceCommand},
        {"update", "", "downloads and starts an update", &H::serviceCommand},
        {"cartproducts", "", "fetches the print products", &H::serviceCommand},
        {"cartadd", "<product code> <quantity> <album> <photo>...", "adds photos to the print cart",
         &H::serviceCommand},
        {"cartcheckout", "", "opens the print cart in the browser", &H::serviceCommand},
    };
    return kCommands;
}

void HeadlessHost::runCommand(const std::string& text) {
    HeadlessCommandLine line;
    std::string error;
    // A failed parse leaves no words, so without an answer here the line would fall into the
    // empty-line case below and be dropped in silence.
    if (!line.parse(text, error)) {
        m_console.writeLine("unknown command " + text + " (" + error + ")");
        return;
    }
    // A line of blanks gets no answer. The check also guards word(0), which throws when there is
    // no word.
    if (line.size() == 0)
        return;
    for (const Command& command : commands()) {
        if (line.word(0) != command.name)
            continue;
        // The command word itself is not counted: "movealbum a b" has size 3 and passes 2, which
        // is exactly what "<album> <target album>" admits. Handlers can therefore read their
        // required words without checking the size again.
        if (!HeadlessUsage::of(command.usage).admits(line.size() - 1)) {
            refuse(line);
            return;
        }
        (this->*command.run)(line);
        return;
    }
    m_console.writeLine("unknown command " + text + " (\"help\" lists the commands)");
}

// Answers a known command that came with the wrong number of words. "quit now" gives "unknown
// command quit now" and then "usage quit"; the blank after the name is written only when the row
// has a usage text.
void HeadlessHost::refuse(const HeadlessCommandLine& line) {
    m_console.writeLine("unknown command " + line.line());
    for (const Command& command : commands()) {
        if (line.size() > 0 && line.word(0) == command.name)
            m_console.writeLine("usage " + line.word(0) + (*command.usage != '\0' ? " " : "") +
                                command.usage);
    }
}

// Takes a line it does not use because the rows' handlers share one signature. A row prints as
// "command paste <album> | pastes into an album".
void HeadlessHost::printHelp(const HeadlessCommandLine&) {
    for (const Command& command : commands()) {
        std::string usage = command.name;
        if (*command.usage != '\0')
            usage += std::string(" ") + command.usage;
        m_console.writeLine("command " + usage + " | " + command.summary);
    }
    m_console.writeLine(
        "Arguments are separated by blanks; \"double quotes\" hold blanks, \\\" and \\\\ inside "
        "them a quote and a backslash.");
    // The number of rows can change, so this closing line tells a program reading the output where
    // the help stops.
    m_console.writeLine("end of help");
}

// Rewrites text in place to a path when exactly one album has that display name. It returns false
// only after writing the answer itself, so a caller must then return without a second message, as
// commandNode does.
bool HeadlessHost::resolveAlbum(std::string& text) {
    static const char* const kFixedNames[] = {"-", "root", "groups", "own-groups",
                                              "received-groups"};
    // A text starting with a slash is taken for a path and is not checked here; whether such an
    // album exists shows in the later lookup.
    if (text.empty() || text.front() == '/')
        return true;
    // The fixed names are tested before display names, so an album whose display name is "root"
    // has to be named by its path.
    for (const char* fixed : kFixedNames)
        if (text == fixed)
            return true;
    const std::vector<VlPath> named = m_mainDialog.albumsNamed(osUtf8ToWide(text));
    if (named.size() > 1) {
        m_console.writeLine("album name " + text + " is not unique: " +
                            std::to_string(named.size()) + " albums have it; name it by its path");
        return false;
    }
    // With no match the text stays as it was and the answer is still true; commandNode then finds
    // no node and writes "no album".
    if (named.size() == 1)
        text = wideToOsUtf8(named.front().getText());
    return true;
}
