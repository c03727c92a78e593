// VlMessageParser: turns a message's body record into a typed body object for a handler; and the
// handler templates built on it (VlRequestHandlerT, VlResponseHandlerT, VlFileHandlerT).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/message/vl_message.h"
#include "framework/message/vl_message_header.h"
#include "framework/net/vl_message_handler.h"
#include "framework/object/vl_object.h"
#include "framework/record/vl_record.h"

class VlConnection;
class VlMessageChannel;

namespace vl_net_detail {

// The body of `message` as an object made by the object manager from the record's type and
// loaded from it; null when there is no record, when it does not load (strict exchanges) or
// when the object is not a `wanted` (checked by the caller's cast). The record is left in
// `record` (taken from the message) for the error path.
std::unique_ptr<VlObject> createBody(VlMessage& message, std::unique_ptr<VlRecord>& record);

// The parse-failure path shared by every parser: logs "<type> Error parsing record: <dump>"
// (level 5, "framework.messageparser"), answers a request (not a reply) through `channel` with
// the same type, flags 1, the request's ID, status 3 "Could not parse message body", flushing,
// and throws VlRecordException "Error parsing message".
[[noreturn]] void failParse(VlMessageChannel* channel, const VlMessageHeader& header,
                            VlConnection* connection, const VlRecord* record);

// Removes (and so deletes) `handler` from the channel that filed it.
void deleteResponseHandler(VlMessageChannel* channel, int32_t msgID);

}  // namespace vl_net_detail

// Channel: a VlMessageChannel (or derived) that the typed handler works on; not owned.
// Msg: the body class the handler accepts (subclasses included).
template <class Channel, class Msg>
class VlMessageParser {
  public:
    explicit VlMessageParser(Channel* channel) : m_channel(channel) {}
    virtual ~VlMessageParser() = default;

    // The body did not parse as a Msg (see vl_net_detail::failParse). Always throws.
    virtual void handleParseError(const VlMessageHeader& header, VlConnection* connection,
                                  const VlRecord* record) {
        vl_net_detail::failParse(m_channel, header, connection, record);
    }
    // The typed operation; takes the body. Exceptions leave through the channel's receive path
    // and close the connection as an input error.
    virtual void handle(const VlMessageHeader& header, std::unique_ptr<Msg> body,
                        VlConnection* connection) = 0;

    Channel* getChannel() const { return m_channel; }

  protected:
    // The template receive: copies the header (the connection reuses the message), takes the
    // record, makes the body and calls handle, or handleParseError when there is no body of
    // class Msg.
    void parseAndHandle(VlMessage& message, VlConnection* connection) {
        const VlMessageHeader header = message.header();
        std::unique_ptr<VlRecord> record;
        std::unique_ptr<VlObject> object = vl_net_detail::createBody(message, record);
        if (auto* typed = dynamic_cast<Msg*>(object.get())) {
            object.release();
            std::unique_ptr<Msg> body(typed);
            body->takeRecord(record.release());
            handle(header, std::move(body), connection);
            return;
        }
        handleParseError(header, connection, record.get());
    }

  private:
    Channel* m_channel;
};

template <class Channel, class Msg>
class VlRequestHandlerT : public VlRequestHandler, public VlMessageParser<Channel, Msg> {
  public:
    VlRequestHandlerT(std::u16string type, Channel* channel)
        : VlRequestHandler(std::move(type)), VlMessageParser<Channel, Msg>(channel) {}

    void recv(VlMessage& message, VlConnection* connection) override {
        this->parseAndHandle(message, connection);
    }
};

// Constructed as it stands where only the arrival of the reply matters: its handle drops the
// body and removes the handler.
template <class Channel, class Msg>
class VlResponseHandlerT : public VlResponseHandler, public VlMessageParser<Channel, Msg> {
  public:
    VlResponseHandlerT(std::u16string type, Channel* channel)
        : VlResponseHandler(std::move(type)), VlMessageParser<Channel, Msg>(channel) {}

    void recv(VlMessage& message, VlConnection* connection) override {
        this->parseAndHandle(message, connection);
    }
    // Deletes this handler: nothing may follow the call in an override that ends with it.
    void handle(const VlMessageHeader&, std::unique_ptr<Msg>, VlConnection*) override {
        vl_net_detail::deleteResponseHandler(this->getChannel(), getMessageID());
    }
};

// A file reply's handler: recv parses a reply that came without a file part; recvFileChunk
// (of VlFileHandler) is left to the concrete handler.
template <class Channel, class Msg>
class VlFileHandlerT : public VlFileHandler, public VlMessageParser<Channel, Msg> {
  public:
    VlFileHandlerT(std::u16string type, Channel* channel)
        : VlFileHandler(std::move(type)), VlMessageParser<Channel, Msg>(channel) {}

    void recv(VlMessage& message, VlConnection* connection) override {
        this->parseAndHandle(message, connection);
    }
};
