/*
 * Checks two helpers that change a string in place, one trimming blanks at the ends and one
 * lower-casing ASCII letters.
 */
#include "framework/text/vl_text_utils.h"

#include <gtest/gtest.h>

TEST(TextUtils, TrimWhitespaceRemovesBlanksAtBothEndsOnly) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u" \t\r\n a b \r\n\t ", u"a b"},
        {u" \t\r\n", u""},
        {u"", u""},
        {u"\u00A0x\u3000", u"\u00A0x\u3000"},  // only the four ASCII blanks are trimmed
    };
    for (const auto& [input, expected] : cases) {
        std::u16string text = input;
        trimWhitespace(text);
        EXPECT_EQ(text, expected);
    }
}

TEST(TextUtils, ToLowerInPlaceMapsOnlyAsciiCapitals) {
    // The characters @ and [ lie just outside A to Z, and ` and { just outside a to z, so a range
    // off by one would show.
    std::u16string text = u"AZaz@[`{\u00C9\u0130\u0400\xD83D\xDE00\xFFFF";
    toLowerInPlace(text);
    EXPECT_EQ(text, u"azaz@[`{\u00C9\u0130\u0400\xD83D\xDE00\xFFFF");
}
