/*
 * Splits a typed line into words and works out from a usage text how many words a command may
 * have. parse keeps the raw line beside the words, with each word's start offset and a quoted
 * mark, because rest answers from the text as typed. HeadlessUsage::of does not look at the words;
 * it yields the counts that admits later compares with a line's size.
 */
#include "headless/headless_command_line.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool HeadlessCommandLine::parse(const std::string& line, std::string& error) {
    m_line = line;
    m_words.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        if (isBlank(line[at])) {
            ++at;
            continue;
        }
        Word word;
        word.start = at;
        // A word may mix plain and quoted parts: a"b c"d is one word, ab cd.
        while (at < line.size() && !isBlank(line[at])) {
            if (line[at] != '"') {
                word.text += line[at++];
                continue;
            }
            word.quoted = true;
            ++at;
            bool closed = false;
            while (at < line.size()) {
                const char c = line[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character is kept, so "a\b" in quotes yields a\b
                // while "a\"b" yields a"b.
                if (c == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\'))
                    word.text += line[at++];
                else
                    word.text += c;
            }
            if (!closed) {
                error = "a quote is not closed";
                m_words.clear();
                return false;
            }
        }
        m_words.push_back(std::move(word));
    }
    return true;
}

std::string HeadlessCommandLine::rest(std::size_t i) const {
    if (i >= m_words.size())
        return std::string();
    // For the line x "a b" rest(1) is a b without its quotes, but for x "a b" c it is the raw tail
    // "a b" c, quotes included.
    if (i + 1 == m_words.size() && m_words[i].quoted)
        return m_words[i].text;
    return m_line.substr(m_words[i].start);
}

std::vector<std::string> HeadlessCommandLine::wordsFrom(std::size_t i) const {
    std::vector<std::string> words;
    for (; i < m_words.size(); ++i)
        words.push_back(m_words[i].text);
    return words;
}

HeadlessUsage HeadlessUsage::of(std::string_view usage) {
    HeadlessUsage counts;
    std::size_t at = 0;
    while (at < usage.size()) {
        if (usage[at] == ' ') {
            ++at;
            continue;
        }
        // One parameter: up to the next blank outside brackets.
        int depth = 0;
        const std::size_t start = at;
        while (at < usage.size() && (depth > 0 || usage[at] != ' ')) {
            if (usage[at] == '[' || usage[at] == '<')
                ++depth;
            else if (usage[at] == ']' || usage[at] == '>')
                --depth;
            ++at;
        }
        // The blank inside <user name> sits at depth 1 and does not end the parameter, so "<user
        // name> <password...>" gives least 2, most 2 and takesRest, while "[-r] <album|->
        // <folder...>" gives least 2 and most 3.
        const std::string_view parameter = usage.substr(start, at - start);
        const bool optional = parameter.front() == '[';
        if (parameter.find("...") != std::string_view::npos)
            counts.takesRest = true;
        if (!optional)
            ++counts.least;
        ++counts.most;
    }
    return counts;
}
