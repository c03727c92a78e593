// Feeds arbitrary texts through the share service's mail writer (VlOutboxMessage::compose) and
// reads what it wrote back as a mail reader would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VlOutboxExercise {
    bool written = false;  // compose gave a message
    // Empty, or what broke: compose answered otherwise than the addresses' and body's bounds
    // say, touched its output when it refused, or wrote a message that is not what a reader must
    // see (see exerciseOutboxBytes).
    std::string fault;
};

// The first byte is how many times the body's text is repeated (1 to 64, so that bodies reach
// past the bound); the rest is split at zero bytes into the sender's name, the sender's address,
// the recipient's address, the subject, the message id and the body's text. A text whose first
// byte is 1 is read as UTF-16LE units (lone surrogates and all), any other as UTF-8 (malformed
// bytes as the framework reads them).
//
// compose must answer true exactly when both addresses are writable and the body is within
// kMaxBody, and leave its output untouched otherwise. A message it writes must be:
// - only printable ASCII, tabs and CRLF line ends (no bare CR or LF, no NUL), ended by CRLF,
//   no line longer than kMaxLine octets;
// - the headers From, To, Subject, Date, Message-ID, MIME-Version, Content-Type and
//   Content-Transfer-Encoding, once each and in that order, folded only before a blank onto a
//   line that holds more than blanks; To unfolded is the address, From ends with it in angle
//   brackets, and the name and the subject read back (quoted-string, plain words or UTF-8
//   base64 encoded-words) as the texts with control characters and runs of blanks as one blank;
// - a quoted-printable body of lines of at most 76 characters, none "." alone and none ending
//   in a blank, that decodes to the body's UTF-8 with each line ended by one line break;
// - at most ten octets per unit of the body (and two) beside its headers.
VlOutboxExercise exerciseOutboxBytes(const uint8_t* data, size_t size);
