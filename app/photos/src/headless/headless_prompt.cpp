/*
 * Prompts become console lines, and the two that need an answer take one input line straight after
 * writing, so replies must come in the order asked.
 */
#include "headless/headless_prompt.h"

#include <string>

#include "headless/headless_console.h"

void HeadlessPrompt::message(const std::u16string& text, const std::u16string& caption, Icon) {
    m_console.writeLine(u"message " + caption + u": " + text);
}

bool HeadlessPrompt::ask(const std::u16string& text, const std::u16string& caption) {
    m_console.writeLine(u"question " + caption + u": " + text);
    std::string answer;
    // The match is exact: "Yes" or "y " counts as no.
    return m_console.takeLine(answer) && (answer == "yes" || answer == "y");
}

int HeadlessPrompt::runNoQuotaDialog() {
    m_console.writeLine("dialog no-quota");
    std::string answer;
    return m_console.takeLine(answer) && answer == "1" ? 1 : 0;
}
