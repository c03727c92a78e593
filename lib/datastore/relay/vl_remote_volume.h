// VlRemoteVolume: the volume whose records live on a server, reached over its own volume relay
// channel; and the one-thread task manager on which its blocking operations receive answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datastore/volume/vl_volume.h"
#include "framework/task/vl_thread_task_manager.h"

class VlVolumeRelayClient;

// "VlRemoteVolTaskMgr": one worker thread, started when made (on first use), never configured.
// Every callback of a remote volume's blocking operation runs on it.
class VlRemoteVolTaskMgr : public VlThreadTaskManager {
  public:
    static VlRemoteVolTaskMgr& instance();

  private:
    VlRemoteVolTaskMgr();
};

// Asynchronous operations send a request and return; their answers (or postError with 4 when
// the channel fails) reach the listener. Blocking operations wait without a time limit for the
// answer, on the VlRemoteVolTaskMgr; called on that manager's own worker they would wait for
// themselves, so there they log an error and answer 3 at once.
//
// getObjectWithTest runs a one-shot query through a session bound to this volume (never
// through the volume manager, which on the desktop would resolve the path to the local store).
class VlRemoteVolume : public VlVolume {
  public:
    // Not connected; makes the relay client.
    VlRemoteVolume();
    // Deletes the relay client (closing its channel).
    ~VlRemoteVolume() override;

    void setServer(const std::u16string& host, uint16_t port);
    void setVolumeId(uint32_t id) { m_iVolumeId = id; }
    // Connects the relay channel to host:port: shared connection, automatic reconnection, no
    // delay.
    void connect();
    VlVolumeRelayClient* getChannel();

    // Set by the relay client as its channel opens and loses its connection.
    bool isConnected() const { return m_bConnected.load(); }
    void setConnected(bool connected) { m_bConnected.store(connected); }
    const std::u16string& getHost() const { return m_host; }
    uint16_t getPort() const { return m_iPort; }

    bool isLocal() override { return false; }
    bool isPersistent() override { return true; }
    uint32_t getVolumeId() override { return m_iVolumeId; }
    int32_t reserveDsId(const VlAuthToken& token, uint32_t bucket, VlPath& dsid) override;
    int32_t getRecord(const VlAuthToken& token, const VlPath& path,
                      std::unique_ptr<VlRecord>& record) override;
    void getRecord(const VlAuthToken& token, const VlPath& path,
                   VlDatastoreResponseListener* listener) override;
    int32_t removeRecord(const VlAuthToken& token, const VlPath& path, uint32_t flags) override;
    void removeRecord(const VlAuthToken& token, const VlPath& path,
                      VlDatastoreResponseListener* listener, uint32_t flags) override;
    int32_t saveRecord(const VlAuthToken& token, VlRecord& record, uint32_t flags) override;
    void saveRecord(const VlAuthToken& token, const VlRecord& record,
                    VlDatastoreResponseListener* listener, uint32_t flags) override;
    int32_t incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                        int64_t increment, std::unique_ptr<VlDatastoreCounter>& counter) override;
    void incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                     int64_t increment, VlDatastoreResponseListener* listener) override;
    // Drops the relay response handler of the listener's request (request id not 0).
    void removeDsResponseListener(VlDatastoreResponseListener* listener) override;
    int32_t getObjectWithTest(const VlAuthToken& token, const VlObjectType& type,
                              std::unique_ptr<VlTestOp> test, const VlPath& path,
                              std::unique_ptr<VlDatastoreObject>& object) override;
    // Returns once the server sent every result (or the request failed); 0.
    int32_t executeQuery(const VlAuthToken& token, VlQuery& query, int32_t first,
                         int32_t count) override;
    // Returns at once with 0; results reach the query's listener until closeQuery.
    int32_t openQuery(const VlAuthToken& token, VlQuery& query) override;
    // Closes the relay query and sets the query's relay id to 0; 0.
    int32_t closeQuery(const VlAuthToken& token, VlQuery& query) override;

  private:
    // False (with an error line) on the VlRemoteVolTaskMgr's worker, where a blocking call
    // would wait for its own thread.
    bool mayBlock(const char16_t* operation);

    uint32_t m_iVolumeId = 0;
    std::u16string m_host;
    uint16_t m_iPort = 0;
    std::atomic<bool> m_bConnected{false};
    // Last, so that it goes first: its channel reads host, port and the connected flag until it
    // is closed.
    std::unique_ptr<VlVolumeRelayClient> m_client;
};
