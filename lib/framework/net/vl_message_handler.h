// The receivers of a channel's messages: VlRequestHandler (filed under a message type),
// VlResponseHandler (filed under the message ID of the request it waits for) and VlFileHandler
// (a response handler that also receives its reply's file part).
#pragma once

#include <cstdint>
#include <string>

class VlBufReader;
class VlConnection;
class VlMessage;

// Handlers run on the reactor thread that read the message, under their channel's handler lock,
// so the handlers of one channel never run at once.
class VlMessageHandler {
  public:
    explicit VlMessageHandler(std::u16string type) : m_type(std::move(type)) {}
    VlMessageHandler(const VlMessageHandler&) = delete;
    VlMessageHandler& operator=(const VlMessageHandler&) = delete;
    virtual ~VlMessageHandler() = default;

    // Called with 1 when the channel reconnects while the handler is still pending. Empty here.
    virtual void handleChannelError(int code);
    // A message for this handler. `message` is the connection's reusable input message: take what
    // you keep (releaseRecord) before returning. `connection` is the one the message came on.
    virtual void recv(VlMessage& message, VlConnection* connection) = 0;

    // The message type the handler serves: a request handler is filed under it, a response
    // handler expects its reply to carry it.
    const std::u16string& getType() const { return m_type; }

  private:
    std::u16string m_type;
};

class VlRequestHandler : public VlMessageHandler {
  public:
    using VlMessageHandler::VlMessageHandler;
};

// Belongs to its channel once VlMessageChannel::sendRequest filed it; a handler whose reply has
// been handled removes itself (VlMessageChannel::deleteResponseHandler with its own ID), which
// deletes it.
class VlResponseHandler : public VlMessageHandler {
  public:
    using VlMessageHandler::VlMessageHandler;

    // Set by sendRequest.
    int32_t getMessageID() const { return m_msgID; }
    void setMessageID(int32_t msgID) { m_msgID = msgID; }

  private:
    int32_t m_msgID = 0;
};

// A response handler whose reply carries a file part. The record half of such a reply is not
// delivered through recv: each piece of the file part arrives through recvFileChunk, together
// with the message (header and, until the handler takes it, the body record).
class VlFileHandler : public VlResponseHandler {
  public:
    using VlResponseHandler::VlResponseHandler;

    // One piece of the file part: `count` bytes at `position` of the part, readable from
    // `reader`. Consume at most `count` bytes; the connection skips what is left of them. A
    // zero-length part arrives as one call with count 0.
    virtual void recvFileChunk(VlMessage& message, VlConnection* connection, VlBufReader& reader,
                               uint64_t position, uint64_t count) = 0;
};
