// HeadlessPrompt: the user's prompts on the headless host. A message is written as
// "message <caption>: <text>"; a question as "question <caption>: <text>", answered by the next
// input line ("yes" or "y" for yes; anything else, or the end of the input, is no); the
// no-quota dialog as "dialog no-quota", answered by the next line ("1" ticks its box).
#pragma once

#include "ports/user_prompt.h"

class HeadlessConsole;

class HeadlessPrompt : public UserPrompt {
  public:
    explicit HeadlessPrompt(HeadlessConsole& console) : m_console(console) {}

    void message(const std::u16string& text, const std::u16string& caption, Icon icon) override;
    bool ask(const std::u16string& text, const std::u16string& caption) override;
    int runNoQuotaDialog() override;

  private:
    HeadlessConsole& m_console;
};
