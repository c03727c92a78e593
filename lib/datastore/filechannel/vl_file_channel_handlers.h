// The file channel's request handlers ("GetFile", "PushFile"), the handler of a "PushFile"
// reply, and the store listeners through which a serving channel checks a request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datastore/filechannel/vl_file_msg.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "framework/net/vl_flow_ticket.h"
#include "framework/net/vl_message_parser.h"

class VlFileChannel;
class VlFileGroup;

class VlGetFileRequestHdlr : public VlRequestHandlerT<VlFileChannel, VlFileMsg> {
  public:
    explicit VlGetFileRequestHdlr(VlFileChannel* channel);
    void handleChannelError(int) override {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlFileMsg> body,
                VlConnection* connection) override;
};

class VlPushFileRequestHdlr : public VlRequestHandlerT<VlFileChannel, VlFileMsg> {
  public:
    explicit VlPushFileRequestHdlr(VlFileChannel* channel);
    void handleChannelError(int) override {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlFileMsg> body,
                VlConnection* connection) override;
};

// Waits for the reply to one "PushFile"; hands its status to the channel, then has the channel
// delete it.
class VlPushFileResponseHdlr : public VlResponseHandlerT<VlFileChannel, VlFileChanStatus> {
  public:
    VlPushFileResponseHdlr(VlFileChannel* channel, const VlPath& groupPath, std::u16string key);
    void handleChannelError(int) override {}
    void handle(const VlMessageHeader& header, std::unique_ptr<VlFileChanStatus> body,
                VlConnection* connection) override;
    // The reply carried an error in its header: the push ends with that status.
    void abandon(uint32_t status, const std::u16string& text);

  private:
    VlPath m_groupPath;
    std::u16string m_key;
};

// The store listeners of a serving channel. Each is filed with the channel while it waits
// (VlFileChannel::askStore), delivers on the channel's listener group, and is
// deleted after its one answer (or with the channel, which withdraws it from its volume).
class VlFileChannelListener : public VlDatastoreResponseListener {
  public:
    explicit VlFileChannelListener(VlFileChannel& channel);
    ~VlFileChannelListener() override;

  protected:
    // Runs `work`, then schedules this listener's deletion.
    template <class Work>
    void answered(Work work);

    VlFileChannel& m_channel;
};

// The group lookup of a "GetFile" on the serving end; holds the request's place among those its
// peer has in flight until the request is answered.
class VlGetRequestInfoListener : public VlFileChannelListener {
  public:
    VlGetRequestInfoListener(VlFileChannel& channel, std::unique_ptr<VlFileMsg> request,
                             int32_t msgID, VlFlowTicket ticket, VlFlowTicket producing);
    ~VlGetRequestInfoListener() override;
    void handleGetObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override;

  private:
    std::unique_ptr<VlFileMsg> m_request;
    int32_t m_msgID;
    VlFlowTicket m_ticket;
    VlFlowTicket m_producing;  // the look-up's turn, given back once its answer is queued
};

// The group lookup of a "PushFile".
class VlPushRequestInfoListener : public VlFileChannelListener {
  public:
    VlPushRequestInfoListener(VlFileChannel& channel, std::unique_ptr<VlFileMsg> request,
                              int32_t msgID, VlFlowTicket producing);
    ~VlPushRequestInfoListener() override;
    void handleGetObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override;

  private:
    std::unique_ptr<VlFileMsg> m_request;
    int32_t m_msgID;
    VlFlowTicket m_producing;  // the look-up's turn, given back once the push is decided
};

// The save of a pulled member's group; answers the "PushFile" with the save's outcome.
class VlUploadSaveListener : public VlFileChannelListener {
  public:
    VlUploadSaveListener(VlFileChannel& channel, const VlPath& groupPath, std::u16string key,
                         int32_t pushMsgID);
    ~VlUploadSaveListener() override;
    void handleSaveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override;

  private:
    VlPath m_groupPath;
    std::u16string m_key;
    int32_t m_pushMsgID;
};
