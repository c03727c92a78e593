/*
 * Parses one resource file in the project's text format into the entries of a Source. The file is
 * read whole, then run() takes a statement at a time and statement() chooses a handler by its
 * first word. Handlers of multi-line statements pull further lines through block(), which shares
 * the same line position, so when a handler returns, parsing goes on after its "end". Each id is
 * recorded in the Source, which lets duplicates be found across files. The first error throws and
 * ends the parse.
 */
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/ui/base/styles.h"
#include "platform/ui/base/text.h"
#include "platform/ui/res/rc_compiler.h"

namespace ui::res::rc {

Error::Error(const Location& at, const std::string& message)
    : std::runtime_error(at.file + ":" + std::to_string(at.line) + ": " + message) {}

namespace {

// The kind keeps a quoted "end" or "style" from being taken for a keyword.
struct Token {
    enum Kind { Word, Text, Pipe } kind;
    std::u16string value;  // a word as written, or a text with its escapes resolved
    std::string word() const { return ToDisplayUtf8(value); }
};

// Gives -1 for a character that is no hexadecimal digit; u'c' gives 2 + 10 = 12.
int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// The carriage return counts as blank because the file is read in binary mode and split at line
// feeds, which leaves one at the end of each CRLF line.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

class Parser {
  public:
    // The Source is held by reference and must outlive the parser.
    Parser(const std::filesystem::path& file, Source& source) : m_file(file), m_source(source) {
        m_at.file = file.string();
    }

    void run() {
        std::ifstream in(m_file, std::ios::binary);
        if (!in) {
            throw Error(Location{m_at.file, 0}, "cannot read the file");
        }
        std::string line;
        while (std::getline(in, line)) {
            m_lines.push_back(line);
        }
        m_source.inputs.push_back(m_file);
        std::vector<Token> tokens;
        while (next(tokens)) {
            statement(tokens);
        }
    }

  private:
    // ---- Lines and tokens ----

    // The tokens of the next line that has any; false at the end of the file.
    bool next(std::vector<Token>& tokens) {
        while (m_index < m_lines.size()) {
            // m_index counts the lines consumed, so after the increment it is the 1-based line
            // number, and the text is one element before it: the first line is number 1 and
            // m_lines[0].
            m_at.line = static_cast<int>(++m_index);
            // Blank and comment lines give no tokens and are passed over here, so callers can rely
            // on tokens[0] when this returns true.
            tokens = tokenize(m_lines[m_index - 1]);
            if (!tokens.empty()) {
                return true;
            }
        }
        return false;
    }

    std::vector<Token> tokenize(const std::string& raw) {
        const std::u16string line = FromOsUtf8(raw);
        // Converting back must reproduce the same bytes; malformed input that was replaced on the
        // way in shows up as a difference. This comes before the comment test, so comment lines
        // must be valid too.
        if (ToDisplayUtf8(line) != raw) {
            fail("the line is not valid UTF-8");
        }
        std::vector<Token> tokens;
        std::size_t i = 0;
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        // A "#" starts a comment only as the first non-blank character. Later in a line it is part
        // of a word, as in the file name a#b.png.
        if (i < line.size() && line[i] == u'#') {
            return tokens;
        }
        while (i < line.size()) {
            const char16_t c = line[i];
            if (isBlank(c)) {
                ++i;
            } else if (c == u'|') {
                tokens.push_back(Token{Token::Pipe, u"|"});
                ++i;
            } else if (c == u'"') {
                tokens.push_back(Token{Token::Text, quoted(line, i)});
            } else {
                const std::size_t start = i;
                // A word also ends at a pipe or a quote, so WS_BORDER|WS_TABSTOP gives three
                // tokens without any blanks.
                while (i < line.size() && !isBlank(line[i]) && line[i] != u'|' && line[i] != u'"') {
                    ++i;
                }
                tokens.push_back(Token{Token::Word, line.substr(start, i - start)});
            }
        }
        return tokens;
    }

    // The text of the quoted string starting at line[i]; advances i past its closing quote.
    std::u16string quoted(const std::u16string& line, std::size_t& i) {
        std::u16string text;
        // On entry i is at the opening quote, hence the increment before the first test.
        for (++i; i < line.size(); ++i) {
            const char16_t c = line[i];
            if (c == u'"') {
                ++i;
                return text;
            }
            if (c != u'\\') {
                text += c;
                continue;
            }
            // A backslash at the very end of the line leaves the loop and is reported as a missing
            // closing quote.
            if (++i >= line.size()) {
                break;
            }
            switch (line[i]) {
                case u'"':
                case u'\\':
                    text += line[i];
                    break;
                case u'n':
                    text += u'\n';
                    break;
                case u'r':
                    text += u'\r';
                    break;
                case u't':
                    text += u'\t';
                    break;
                case u'u': {
                    int value = 0;
                    for (int k = 1; k <= 4; ++k) {
                        const int digit = i + k < line.size() ? hexDigit(line[i + k]) : -1;
                        if (digit < 0) {
                            fail("\\u needs four hexadecimal digits");
                        }
                        value = value * 16 + digit;
                    }
                    // One escape makes one UTF-16 unit, so a character above U+FFFF has to be
                    // written as a surrogate pair of two escapes.
                    text += static_cast<char16_t>(value);
                    // Stops on the last digit; the loop's own increment then steps past it.
                    i += 4;
                    break;
                }
                default:
                    fail("unknown escape \\" + ToDisplayUtf8(std::u16string(1, line[i])));
            }
        }
        fail("the text has no closing quote");
    }

    [[noreturn]] void fail(const std::string& message) const { throw Error(m_at, message); }

    // ---- Values ----

    // A decimal number, or hexadecimal after "0x"; an optional minus sign first.
    static std::optional<long long> number(const std::string& word) {
        const bool negative = !word.empty() && word[0] == '-';
        std::string digits = word.substr(negative ? 1 : 0);
        int base = 10;
        // Something must follow the prefix. A bare "0x" stays decimal, where stoll stops after the
        // "0" and the length check below refuses it.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits = digits.substr(2);
            base = 16;
        }
        // Ten digits fit a long long in either base. The test of the first character refuses a
        // second sign or a blank, which stoll itself would accept, as in "--5".
        if (digits.empty() || digits.size() > 10 ||
            !std::isxdigit(static_cast<unsigned char>(digits[0]))) {
            return std::nullopt;
        }
        std::size_t used = 0;
        long long value = 0;
        try {
            value = std::stoll(digits, &used, base);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Refuses trailing characters: "12ab" in decimal stops after two of its four.
        if (used != digits.size()) {
            return std::nullopt;
        }
        return negative ? -value : value;
    }

    // A number or a named constant within [low, high].
    long long value(const Token& token, long long low, long long high, const char* what) const {
        if (token.kind != Token::Word) {
            fail(std::string("expected ") + what);
        }
        const std::string word = token.word();
        // Numbers are tried before names. A name such as ALT_KEY starts with a hexadecimal digit
        // but is no decimal number, so it still reaches the name table.
        std::optional<long long> v = number(word);
        if (!v) {
            if (std::optional<DWORD> named = ConstantValue(word)) {
                // Widening from an unsigned DWORD keeps a constant with the top bit set positive,
                // so 0x80000000 passes the range of a style.
                v = static_cast<long long>(*named);
            } else {
                fail(std::string("expected ") + what + ", found \"" + word + "\"");
            }
        }
        if (*v < low || *v > high) {
            fail(std::string(what) + " " + word + " is out of range");
        }
        return *v;
    }

    // The 16-bit limit lets menu items and accelerators store the result in a WORD without loss.
    UINT resourceId(const Token& token) const {
        return static_cast<UINT>(value(token, 0, 0xFFFF, "an id"));
    }

    short coordinate(const Token& token) const {
        return static_cast<short>(value(token, -32768, 32767, "a dialog unit"));
    }

    // Also checks that the token is there, so a line that is too short gives an error instead of a
    // read past the end.
    std::u16string text(const std::vector<Token>& tokens, std::size_t i) const {
        if (i >= tokens.size() || tokens[i].kind != Token::Text) {
            fail("expected a quoted text");
        }
        return tokens[i].value;
    }

    // Terms joined by "|" from tokens[i]; advances i past them.
    DWORD expression(const std::vector<Token>& tokens, std::size_t& i) const {
        if (i >= tokens.size()) {
            fail("expected a style");
        }
        DWORD result = static_cast<DWORD>(value(tokens[i++], 0, 0xFFFFFFFFLL, "a style"));
        // Stops at the first token not joined by a pipe and leaves it to the caller. For "style
        // 0x1 | 0x4", i goes from 1 to 4 and the result is 0x5.
        while (i < tokens.size() && tokens[i].kind == Token::Pipe) {
            if (++i >= tokens.size()) {
                fail("expected a style after \"|\"");
            }
            result |= static_cast<DWORD>(value(tokens[i++], 0, 0xFFFFFFFFLL, "a style"));
        }
        return result;
    }

    // The limits count the first token too, while the message leaves it out: limits of 3 and 3 are
    // reported as "takes 2 values".
    void expectCount(const std::vector<Token>& tokens, std::size_t low, std::size_t high) const {
        if (tokens.size() < low || tokens.size() > high) {
            fail("\"" + tokens[0].word() + "\" takes " + std::to_string(low - 1) +
                 (low == high ? "" : " to " + std::to_string(high - 1)) + " values");
        }
    }

    // Records that `kind` `id` is defined here; a second definition is an error.
    void define(const std::string& kind, UINT id) {
        // When the key exists, try_emplace leaves the first location in place for the message to
        // quote. The kind is part of the key, so a dialog and a menu may both have id 100.
        auto [it, inserted] = m_source.defined.try_emplace({kind, id}, m_at);
        if (!inserted) {
            fail("duplicate " + kind + " id " + std::to_string(id) + " (first defined at " +
                 it->second.file + ":" + std::to_string(it->second.line) + ")");
        }
    }

    bool isWord(const Token& token, const char* word) const {
        return token.kind == Token::Word && token.word() == word;
    }

    // ---- Statements ----

    void statement(const std::vector<Token>& tokens) {
        // A line that starts with a quoted text or a pipe gets an empty keyword and falls through
        // to the unknown statement error.
        const std::string keyword = tokens[0].kind == Token::Word ? tokens[0].word() : "";
        if (keyword == "strings") {
            expectCount(tokens, 1, 1);
            strings();
        } else if (keyword == "bitmap" || keyword == "icon") {
            expectCount(tokens, 3, 3);
            image(keyword == "bitmap" ? ImageKind::Bitmap : ImageKind::Icon, keyword, tokens);
        } else if (keyword == "cursor") {
            expectCount(tokens, 5, 5);
            image(ImageKind::Cursor, keyword, tokens);
        } else if (keyword == "dialog") {
            expectCount(tokens, 6, 6);
            dialog(tokens);
        } else if (keyword == "menu") {
            expectCount(tokens, 2, 2);
            menu(tokens);
        } else if (keyword == "accelerators") {
            expectCount(tokens, 2, 2);
            accelerators(tokens);
        } else {
            fail("unknown statement \"" + tokens[0].word() + "\"");
        }
    }

    // Reads the lines of a block up to its "end", calling `line` for each other one.
    template <class F>
    void block(const char* name, F line) {
        // Kept because a missing "end" is noticed only at the end of the file, and the error
        // should point at the line that opened the block.
        const Location start = m_at;
        std::vector<Token> tokens;
        while (next(tokens)) {
            if (isWord(tokens[0], "end")) {
                expectCount(tokens, 1, 1);
                return;
            }
            // The callback may open a block of its own. That one consumes lines through its own
            // "end", so the next line read here again belongs to this level.
            line(tokens);
        }
        throw Error(start, std::string("\"") + name + "\" has no \"end\"");
    }

    void strings() {
        block("strings", [&](const std::vector<Token>& tokens) {
            expectCount(tokens, 2, 2);
            const UINT id = resourceId(tokens[0]);
            std::u16string value = text(tokens, 1);
            define("string", id);
            m_source.strings.emplace(id, StringEntry{id, std::move(value)});
        });
    }

    void image(ImageKind kind, const std::string& keyword, const std::vector<Token>& tokens) {
        ImageEntry entry{kind, resourceId(tokens[1]), {}, 0, 0, m_at};
        // The kind of the token is not checked, so a path may be a plain word or, when it contains
        // blanks, a quoted text. An absolute path replaces the parent directory.
        entry.file = m_file.parent_path() / std::filesystem::path(tokens[2].word());
        if (kind == ImageKind::Cursor) {
            entry.hotspotX = static_cast<int>(value(tokens[3], 0, 32767, "a hot spot"));
            entry.hotspotY = static_cast<int>(value(tokens[4], 0, 32767, "a hot spot"));
        }
        // The keyword is the kind, so bitmaps, icons and cursors each have their own ids.
        define(keyword, entry.id);
        m_source.images[static_cast<int>(kind)].emplace(entry.id, entry);
    }

    void dialog(const std::vector<Token>& header) {
        const UINT id = resourceId(header[1]);
        // Defined before the body is read, so that a duplicate is reported at the header line and
        // not somewhere inside the block.
        define("dialog", id);
        DialogTemplate d;
        d.x = coordinate(header[2]);
        d.y = coordinate(header[3]);
        d.cx = coordinate(header[4]);
        d.cy = coordinate(header[5]);
        block("dialog", [&](const std::vector<Token>& tokens) {
            // i starts after the keyword, and each branch moves it past the tokens it used. The
            // check after the branches can then refuse anything left over.
            std::size_t i = 1;
            if (isWord(tokens[0], "style")) {
                // Assigned, not combined: a second style line in the same dialog replaces the
                // first.
                d.style = expression(tokens, i);
            } else if (isWord(tokens[0], "exstyle")) {
                d.exStyle = expression(tokens, i);
            } else if (isWord(tokens[0], "caption")) {
                expectCount(tokens, 2, 2);
                d.caption = text(tokens, 1);
                i = 2;
            } else if (isWord(tokens[0], "font")) {
                expectCount(tokens, 3, 3);
                d.fontFace = text(tokens, 1);
                d.pointSize = static_cast<WORD>(value(tokens[2], 1, 72, "a point size"));
                i = 3;
            } else if (isWord(tokens[0], "control")) {
                d.items.push_back(control(tokens, i));
            } else {
                fail("unknown dialog line \"" + tokens[0].word() + "\"");
            }
            if (i != tokens.size()) {
                fail("unexpected \"" + tokens[i].word() + "\"");
            }
        });
        m_source.dialogs.emplace(id, std::move(d));
    }

    DialogItemTemplate control(const std::vector<Token>& tokens, std::size_t& i) {
        if (tokens.size() < 8) {
            fail("\"control\" takes an id, a class, a text and four dialog units");
        }
        DialogItemTemplate item;
        // The range starts at -1, the usual id of static controls that nobody addresses.
        item.id = static_cast<int>(value(tokens[1], -1, 0xFFFF, "a control id"));
        item.className = tokens[2].value;
        item.text = text(tokens, 3);
        item.x = coordinate(tokens[4]);
        item.y = coordinate(tokens[5]);
        item.cx = coordinate(tokens[6]);
        item.cy = coordinate(tokens[7]);
        // Set before the optional expression is combined in, so a control without a style is still
        // a child window.
        item.style = WS_CHILD;
        i = 8;
        // Both trailing parts are optional, and "exstyle" may follow the eighth token directly.
        // Tokens after them stay for the caller's leftover check.
        if (i < tokens.size() && !isWord(tokens[i], "exstyle")) {
            item.style |= expression(tokens, i);
        }
        if (i < tokens.size() && isWord(tokens[i], "exstyle")) {
            ++i;
            item.exStyle = expression(tokens, i);
        }
        return item;
    }

    // Combines the flag words from tokens[from] on, in whatever order they come; none gives 0.
    WORD itemFlags(const std::vector<Token>& tokens, std::size_t from) const {
        WORD flags = 0;
        for (std::size_t i = from; i < tokens.size(); ++i) {
            const std::string word = tokens[i].word();
            if (word == "GRAYED") {
                flags |= MF_GRAYED;
            } else if (word == "DISABLED") {
                flags |= MF_DISABLED;
            } else if (word == "CHECKED") {
                flags |= MF_CHECKED;
            } else {
                fail("unknown menu item flag \"" + word + "\"");
            }
        }
        return flags;
    }

    // Menus are first built as a tree, because the last item of a level is known only after the
    // level's "end".
    struct MenuNode {
        MenuItemTemplate item;
        std::vector<MenuNode> children;
        bool popup = false;
    };

    // Reads one level and calls itself for each popup, so popups can be nested. The name is used
    // in the error for a missing "end".
    std::vector<MenuNode> menuLevel(const char* name) {
        std::vector<MenuNode> level;
        block(name, [&](const std::vector<Token>& tokens) {
            MenuNode node;
            if (isWord(tokens[0], "separator")) {
                expectCount(tokens, 1, 1);
            } else if (isWord(tokens[0], "item")) {
                if (tokens.size() < 3) {
                    fail("\"item\" takes an id and a text");
                }
                node.item.id = static_cast<WORD>(resourceId(tokens[1]));
                node.item.text = text(tokens, 2);
                node.item.option = itemFlags(tokens, 3);
            } else if (isWord(tokens[0], "popup")) {
                if (tokens.size() < 2) {
                    fail("\"popup\" takes a text");
                }
                node.item.text = text(tokens, 1);
                node.item.option = static_cast<WORD>(itemFlags(tokens, 2) | MF_POPUP);
                node.popup = true;
                // Saved because reading the children moves m_at on to the popup's "end" line.
                const Location at = m_at;
                node.children = menuLevel("popup");
                // An empty popup would have no child to carry MF_END, and a reader of the flat
                // list would take the items after it for its children.
                if (node.children.empty()) {
                    throw Error(at, "a popup needs at least one item");
                }
            } else {
                fail("unknown menu line \"" + tokens[0].word() + "\"");
            }
            level.push_back(std::move(node));
        });
        return level;
    }

    // Template order, with MF_END on the last item of each level.
    static void flatten(const std::vector<MenuNode>& level, MenuTemplate& out) {
        // Writes each item and then its children. File with Open and Exit, then Help with About,
        // gives File, Open, Exit, Help, About, with MF_END on Exit, Help and About.
        for (std::size_t i = 0; i < level.size(); ++i) {
            MenuItemTemplate item = level[i].item;
            if (i + 1 == level.size()) {
                item.option |= MF_END;
            }
            out.push_back(item);
            flatten(level[i].children, out);
        }
    }

    void menu(const std::vector<Token>& header) {
        const UINT id = resourceId(header[1]);
        define("menu", id);
        // As for popups, the place of the header is kept for an error found after the block has
        // been read.
        const Location at = m_at;
        std::vector<MenuNode> top = menuLevel("menu");
        if (top.empty()) {
            throw Error(at, "a menu needs at least one item");
        }
        MenuTemplate items;
        flatten(top, items);
        m_source.menus.emplace(id, std::move(items));
    }

    WORD acceleratorKey(const Token& token) const {
        if (token.kind == Token::Text) {
            const std::u16string& key = token.value;
            // For capital letters and digits the character code is also the virtual-key code: "A"
            // is 0x41. Lower case is refused because those codes are other keys, 0x61 being the
            // numeric pad's 1.
            const bool letter = key.size() == 1 && key[0] >= u'A' && key[0] <= u'Z';
            const bool digit = key.size() == 1 && key[0] >= u'0' && key[0] <= u'9';
            if (!letter && !digit) {
                fail("a quoted key is one of \"A\"..\"Z\" or \"0\"..\"9\"");
            }
            return key[0];
        }
        // Without quotes a number is the key code itself, so 5 means code 5, while "5" in quotes
        // means the digit key, 0x35.
        return static_cast<WORD>(value(token, 1, 0xFE, "a virtual key"));
    }

    void accelerators(const std::vector<Token>& header) {
        const UINT id = resourceId(header[1]);
        define("accelerators", id);
        AcceleratorTable table;
        block("accelerators", [&](const std::vector<Token>& tokens) {
            if (tokens.size() < 2) {
                fail("an accelerator takes a key and a command id");
            }
            // Each entry is a virtual-key accelerator. The line "S" 100 CONTROL gives FVIRTKEY |
            // FCONTROL, key 0x53 and command 100.
            ACCEL entry{FVIRTKEY, acceleratorKey(tokens[0]),
                        static_cast<WORD>(resourceId(tokens[1]))};
            for (std::size_t i = 2; i < tokens.size(); ++i) {
                const std::string word = tokens[i].word();
                if (word == "CONTROL") {
                    entry.fVirt |= FCONTROL;
                } else if (word == "SHIFT") {
                    entry.fVirt |= FSHIFT;
                } else if (word == "ALT") {
                    entry.fVirt |= FALT;
                } else {
                    fail("unknown accelerator flag \"" + word + "\"");
                }
            }
            table.push_back(entry);
        });
        m_source.accelerators.emplace(id, std::move(table));
    }

    std::filesystem::path m_file;
    Source& m_source;
    std::vector<std::string> m_lines;
    std::size_t m_index = 0;
    // The line read last, which is where fail() reports an error and define() records an id.
    Location m_at;
};

}  // namespace

// Adds to what earlier calls left in the Source. When it throws, entries completed before the bad
// line stay there.
void ParseFile(const std::filesystem::path& file, Source& source) {
    Parser(file, source).run();
}

}  // namespace ui::res::rc
