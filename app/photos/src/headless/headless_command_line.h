// HeadlessCommandLine: one typed line of the headless host split into words. Blanks separate
// words; a word in double quotes may hold blanks, and inside quotes \" and \\ stand for " and \.
// HeadlessUsage: how many words a command takes, read from the usage text that the help shows,
// so that the text and the parser cannot disagree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class HeadlessCommandLine {
  public:
    // False, with `error` set, when a quote is left open; the words are then unusable.
    bool parse(const std::string& line, std::string& error);

    const std::string& line() const { return m_line; }
    std::size_t size() const { return m_words.size(); }
    // Word 0 is the command.
    const std::string& word(std::size_t i) const { return m_words.at(i).text; }
    // The line from word `i` to its end as typed, blanks kept (a password or an album name
    // with two blanks in a row stays as it is); the word's own text when it is the last word
    // and was quoted. Empty when there is no word `i`.
    std::string rest(std::size_t i) const;
    // Words `i` onwards.
    std::vector<std::string> wordsFrom(std::size_t i) const;

  private:
    struct Word {
        std::string text;
        std::size_t start = 0;  // offset of the word in the line
        bool quoted = false;
    };
    std::string m_line;
    std::vector<Word> m_words;
};

// The number of words after the command that a usage text admits: each "<name>" is one word,
// each "[...]" an optional one, and "..." at the end of the last takes the rest of the line
// (one word or more, or none when it is optional). "-r" and other flags count as words.
struct HeadlessUsage {
    std::size_t least = 0;
    std::size_t most = 0;
    bool takesRest = false;

    static HeadlessUsage of(std::string_view usage);
    bool admits(std::size_t words) const { return words >= least && (takesRest || words <= most); }
};
