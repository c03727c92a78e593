// UserPrompt: the messages and questions the application puts to the user.
#pragma once

#include <string>

class UserPrompt {
  public:
    enum class Icon { kNone, kError, kWarning, kQuestion, kInformation };

    virtual ~UserPrompt() = default;

    // Shows `text` with an OK button until the user closes it.
    virtual void message(const std::u16string& text, const std::u16string& caption, Icon icon) = 0;
    // Asks a yes/no question (question icon); true for yes.
    virtual bool ask(const std::u16string& text, const std::u16string& caption) = 0;
    // The dialog telling that the account has no room left: 1 when the user ticked its "do not
    // show again" box, else 0.
    virtual int runNoQuotaDialog() = 0;
};
