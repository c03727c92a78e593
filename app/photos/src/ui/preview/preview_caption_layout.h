// Word-wrapping of the preview's caption into centred lines.
//
// The layout always ends: an empty paragraph becomes one empty line and every line takes at
// least one character, however narrow the box, so a character wider than the box cannot hold
// the break at the line's start.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct PreviewCaptionLine {
    std::u16string text;
    int xOffset = 0;     // from the caption box's left edge, centring the line
    int lineHeight = 0;  // the height of the measured text
};

// Measures a text in the caption font: width and height in pixels.
using CaptionMeasure = std::function<void(const std::u16string& text, int* width, int* height)>;

// Lays `text` (already trimmed, not empty) out in a box `boxWidth` wide (at least 1 is used).
// Paragraphs end at CR LF, else at LF. Each paragraph gets an estimate of characters per line
// from its average character width; a break goes to the last space of the estimate unless that
// is its first character, and a piece still wider than the box moves its break back by the
// excess in characters (never to the piece's start).
std::vector<PreviewCaptionLine> layoutCaptionText(const std::u16string& text, int boxWidth,
                                                  const CaptionMeasure& measure);
