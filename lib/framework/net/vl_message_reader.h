// VlMessageReader: cuts the bytes a peer sends into messages (header, body record, file part),
// the framing every connection applies to its input.
#pragma once

#include <cstdint>

#include "framework/message/vl_message.h"

class VlBufReader;

// Reads whole messages from a buffer as bytes arrive: a message without a file part goes to the
// sink once its header and body record are in; the file part of a message (flag kMsgFlagFile)
// goes to the sink in pieces, each as much of the part as the buffer holds, the message staying
// current until the last piece. Not thread-safe (a connection's input lock guards it).
class VlMessageReader {
  public:
    // Where the messages go.
    class Sink {
      public:
        virtual ~Sink() = default;
        // A whole message without a file part; the reader resets it afterwards (the sink may
        // take its record).
        virtual void message(VlMessage& message) = 0;
        // `count` bytes of `message`'s file part starting at `position`, the next bytes of
        // `reader`. Bytes the sink does not consume are skipped; consuming more is an error.
        virtual void fileChunk(VlMessage& message, VlBufReader& reader, uint64_t position,
                               uint64_t count) = 0;
        // Asked before each message: false stops the reading (what is left stays buffered).
        virtual bool wantsMore() { return true; }
        // Told of the current message's header whenever reading advanced it and its sizes are
        // known (so before its record is awaited, and again once the header is whole); throws
        // to refuse the message, which the reader then never buffers whole.
        virtual void admit(const VlMessageHeader&) {}
    };

    // Hands the sink every whole message and every file piece `reader` holds, in order, and
    // returns when more input is needed (or the sink wants no more). Throws the message's read
    // errors (VlMessageException, VlRecordException, VlIncompatibleVersionException, ...) and
    // VlIoException "file chunk overrun" when the sink read past its piece; the reader is then
    // unusable until reset.
    void process(VlBufReader& reader, Sink& sink);
    // Back to the start of a message.
    void reset();
    // Whether a message has begun (some of its bytes taken) and is not yet delivered whole.
    bool isMidMessage() const { return m_message.header().isVersionRead(); }

    // The message being read (tests).
    const VlMessage& current() const { return m_message; }

  private:
    // One piece of the current message's file part; false when its bytes have not arrived.
    bool deliverFileChunk(VlBufReader& reader, Sink& sink);

    VlMessage m_message;
    uint64_t m_fileDelivered = 0;
};
