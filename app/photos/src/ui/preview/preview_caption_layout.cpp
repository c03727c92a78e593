/*
 * Turns a caption into positioned lines in two stages. The text is first split into paragraphs;
 * each paragraph is then cut greedily, using a character count guessed from its average width and
 * corrected by measuring the piece. All widths come from the caller's measure function, and the
 * height measured once for the whole text is shared by every line.
 */
#include "ui/preview/preview_caption_layout.h"

#include <algorithm>

namespace {

// The paragraphs of `text`: each ends at the next CR LF, or, when none follows, at the next LF.
std::vector<std::u16string> splitParagraphs(const std::u16string& text) {
    std::vector<std::u16string> paragraphs;
    size_t p = 0;
    for (;;) {
        // CR LF is looked for first, so in "a\nb\r\nc" the first paragraph is "a\nb", with its LF
        // inside. Text ending in a break yields a last empty paragraph.
        const size_t crlf = text.find(u"\r\n", p);
        if (crlf != std::u16string::npos) {
            paragraphs.push_back(text.substr(p, crlf - p));
            p = crlf + 2;
            continue;
        }
        const size_t lf = text.find(u'\n', p);
        if (lf == std::u16string::npos) {
            paragraphs.push_back(text.substr(p));
            return paragraphs;
        }
        paragraphs.push_back(text.substr(p, lf - p));
        p = lf + 1;
    }
}

}  // namespace

std::vector<PreviewCaptionLine> layoutCaptionText(const std::u16string& text, int boxWidth,
                                                  const CaptionMeasure& measure) {
    const int cw = std::max(1, boxWidth);
    int textWidth = 0;
    int lineHeight = 0;
    measure(text, &textWidth, &lineHeight);
    const auto widthOf = [&measure](const std::u16string& piece) {
        int width = 0;
        int height = 0;
        measure(piece, &width, &height);
        return width;
    };

    std::vector<PreviewCaptionLine> lines;
    for (const std::u16string& paragraph : splitParagraphs(text)) {
        const size_t n = paragraph.size();
        if (n == 0) {
            // Its estimate would divide by zero: it is one empty line.
            lines.push_back({u"", cw / 2, lineHeight});
            continue;
        }
        const int pw = widthOf(paragraph);
        size_t estimate = n;
        if (pw > 0) {
            // A paragraph of 40 characters measuring 400 pixels averages 10 each, so a 100-pixel
            // box gets an estimate of 10.
            const double perLine = cw / (static_cast<double>(pw) / n);
            estimate = perLine >= static_cast<double>(n) ? n : static_cast<size_t>(perLine);
        }
        estimate = std::max<size_t>(estimate, 1);
        size_t p = 0;
        while (p < n) {
            size_t end = n;
            if (p + estimate < n) {
                // The space broken at is not dropped: it starts the next line. That is why a space
                // at p itself must not count, as it would give an empty piece.
                const size_t space = paragraph.rfind(u' ', p + estimate - 1);
                end = (space != std::u16string::npos && space > p) ? space : p + estimate;
            }
            int k = widthOf(paragraph.substr(p, end - p));
            if (k > cw) {
                // For 12 characters measuring 120 pixels in a 100-pixel box, the average is 10 and
                // the break moves back by 2. This is done once, so uneven characters can leave the
                // line slightly too wide and its offset negative.
                const double perChar = static_cast<double>(k) / (end - p);
                const size_t back = static_cast<size_t>((k - cw) / perChar);
                // Every line keeps at least one character, so the layout always ends.
                end = std::max(p + 1, end - std::min(back, end - p));
                k = widthOf(paragraph.substr(p, end - p));
            }
            lines.push_back({paragraph.substr(p, end - p), (cw - k) / 2, lineHeight});
            p = end;
        }
    }
    return lines;
}
