/*
 * Turns the words after the program name into two order-dependent flags: parse strips one leading
 * dash or slash, ParseParam matches the rest, so "--view import" sets both but "import --view"
 * only the first.
 */
#include "startup/c_photos_command_line_info.h"

#include "framework/text/vl_text_encoding.h"

void CPhotosCommandLineInfo::ParseParam(const std::u16string& param, bool, bool) {
    if (param == u"-view") {
        m_bView = true;
    } else if (m_bView && param == u"import") {
        m_bImport = true;
    }
}

void CPhotosCommandLineInfo::parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::u16string word = osUtf8ToWide(argv[i]);
        const bool flag = !word.empty() && (word[0] == u'-' || word[0] == u'/');
        if (flag) {
            word.erase(0, 1);
        }
        ParseParam(word, flag, i + 1 == argc);
    }
}
