// VlOutboxMessage: a plain-text mail message as the share service writes it to its outbox.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The message is built from texts people typed or configured (display names, subjects, message
// bodies, addresses), so nothing in them may end a header, start another one or change whose
// address a mail reader sees. compose gives bytes that every mail parser reads as meant:
// - every line ends with CRLF and holds at most kMaxLine octets (without the CRLF);
// - a display name is a quoted-string (`"` and `\` escaped) when it is printable ASCII, else a
//   run of RFC 2047 encoded-words (UTF-8, base64; a long name split after its blanks where it
//   has some), so quotes and angle brackets in it stay part of the name; the subject is folded
//   at its blanks, or encoded-words as well; control characters become blanks;
// - an address is written as it stands, on one line (folding inside an address is obsolete
//   syntax); one longer than kMaxAddress octets (what a mail path carries), or that is not a
//   local part and a domain of ASCII letters, digits and the atom characters joined by one
//   "@", cannot be written (compose answers false);
// - the body is UTF-8 in quoted-printable, its line breaks kept; a body longer than kMaxBody
//   UTF-16 units is not written (compose answers false).
// So a message is at most about ten octets per unit of its body (three UTF-8 octets, each at
// most three quoted-printable characters, and the soft line breaks) beside its headers: a
// little over 600 kB for the longest body. compose holds the message and one copy of its body
// while it works, nothing else of that size.
class VlOutboxMessage {
  public:
    static constexpr size_t kMaxLine = 998;
    // A mail path (RFC 5321) holds 256 octets, its angle brackets included.
    static constexpr size_t kMaxAddress = 254;
    // Far above what the desktop's message box holds (30,000 units).
    static constexpr size_t kMaxBody = 65536;
    // UTF-16 units of the left part of a Message-ID written as it is.
    static constexpr size_t kMaxMessageId = 128;

    void setFrom(const std::u16string& displayName, const std::u16string& address) {
        m_fromName = displayName;
        m_fromAddress = address;
    }
    void setTo(const std::u16string& address) { m_to = address; }
    void setSubject(const std::u16string& subject) { m_subject = subject; }
    // The left part of the Message-ID (the right part names this server).
    void setMessageId(const std::u16string& id) { m_messageId = id; }
    void setBody(const std::u16string& body) { m_body = body; }

    // The whole message into `bytes`; false (and `bytes` untouched) when an address cannot be
    // written as mail or the body is longer than kMaxBody.
    bool compose(std::string& bytes) const;

    // Whether `address` can be written in a header (see above).
    static bool isWritable(const std::u16string& address);

    // A short name that stands for a text too long to be written whole: "sha256-" and the
    // hexadecimal SHA-256 of `bytes`. A message id longer than kMaxMessageId is written so.
    static std::string digestName(std::string_view bytes);

  private:
    std::u16string m_fromName;
    std::u16string m_fromAddress;
    std::u16string m_to;
    std::u16string m_subject;
    std::u16string m_messageId;
    std::u16string m_body;
};
