// CPhotosCommandLineInfo: the two flags start-up takes from the command line.
#pragma once

#include <string>

class CPhotosCommandLineInfo {
  public:
    // One word of the command line after the program name, with one leading "-" removed (so
    // "--view" arrives as "-view"). "-view" (exactly) sets the view flag; "import" once the
    // view flag is set sets the import flag; anything else is left to the options.
    void ParseParam(const std::u16string& param, bool flag, bool last);
    // Every word after argv[0], each with one leading "-" removed.
    void parse(int argc, char** argv);

    bool isView() const { return m_bView; }
    bool isImport() const { return m_bImport; }

  private:
    bool m_bView = false;
    bool m_bImport = false;
};
