// The cloud command link of the messaging window TFMqttServer: CloudStomp (a TDMStomp to the
// cloud queue broker) with StartCloudLink, CreateCloudStomp, StopCloudLink,
// SubscribeDevQueue, SendCloudQueue, SendCloudMessage, AckDevCtrl, ReportDevCtrlResult,
// ReportDevCtrlFail and the message handler HandleCloudStompMsg (CloudMqEnvelope commands
// DevCtrlGetTable, DevCtrlOrderPush, DevCtrlOpenPush, DevCtrlFreePush, DevCtrlOrderNotify,
// DevCtrlUpdMember). Window thread only; the link's workers hand everything over to it.
//
// Text: an envelope's d is the Base64 of the inner JSON in code page 936; k signs that
// Base64 text with shop slot 0's SignKey. Inside, the inner JSON is UTF-8.
//
// Where this differs from the link it replaces (faults mended):
// - a received envelope whose k is not the signature of its d is acknowledged on the queue,
//   logged and not carried out (no reply);
// - a push whose order number does not end in a decimal number is reported failed (4)
//   after its acknowledgement, not dropped silently;
// - a member update writes only the columns the message carries;
// - the "DevCtrlHandle" replies are queued (and spooled) also while the receiver is
//   disconnected, so that a result reported during a broker or network outage reaches the
//   cloud once the link is back; only the "TEST_Subs" texts need the receiver connected;
// - an order push that the broker delivers again (redelivered) and that the order push
//   already took in is not pushed a second time, and acknowledged again only when its
//   acknowledgement was never handed to the link;
// - each reply is a keyed line of the link's spool ("2/" or "F/" + trans_sort + "/" + order
//   number): a result (3 or 4) is queued once per order, and the acknowledgement of a
//   redelivered order once, so that a centre that repeats a step after a crash sends no
//   second copy;
// - the broker hears that a batch of orders was taken only after the spool and the order
//   journal are durable (one fdatasync each per batch);
// - a result 3 goes to the device-control API from a pool thread (runAside), so that the
//   window thread does not wait for the cloud; a post that fails queues the plain reply, and
//   a post still waiting when the link stops is queued instead of posted (never both).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/shared_tables.h"
#include "core/json_object_map.h"
#include "core/startup_params.h"
#include "messaging/stomp_link.h"
#include "storage/db_value.h"

namespace messaging {

class OrderPush;

namespace cloudlinkkey {
// The cloud queue broker's STOMP port (the link it replaces always used 61613).
inline constexpr core::InstallKey CLOUD_STOMP_PORT{"MessageQueue", "CloudStompPort", "61613"};
// CloudFallbackLogin: "host,user,password" used when slot 0 has no message-queue host.
inline constexpr core::InstallKey CLOUD_FALLBACK_LOGIN{"MessageQueue", "CloudFallbackLogin", ""}; // secret
// Where "StompBufs" lies; empty: the executable's folder.
inline constexpr core::InstallKey SPOOL_FOLDER{"MessageQueue", "SpoolFolder", ""};
} // namespace cloudlinkkey

struct CloudLinkHooks
{
    // TfrmCtrlMain.DevCtrlRequest(slot 0, command, inner JSON): the reply text; throws on failure.
    // Callable from any thread.
    std::function<std::string(const std::string &command, const std::string &innerJson)> devCtrlRequest;
    // Runs work on a pool thread and then done on the window thread (done is dropped when the
    // window is gone). Unset: both run at once on the caller's thread.
    std::function<void(std::function<void()> work, std::function<void()> done)> runAside;
    // The data module's ExecSQL: false on failure.
    std::function<bool(const std::string &sql, const std::vector<storage::DbValue> &params)> execSql;
    // TfrmCtrlMain.DownloadMemberTables(member id, slot 0).
    std::function<void(int32_t memberId)> downloadMemberTables;
    // DevRefreshByMQ for the main scheduler's device refresh.
    std::function<void()> requestDeviceRefresh;
    // The window's run log and cloud log views.
    std::function<void(const std::string &text)> runLog;
};

class CloudCommandLink
{
public:
    CloudCommandLink(core::SharedTables &tables, std::filesystem::path folder, CloudLinkHooks hooks,
                     StompTimings timings = {});
    ~CloudCommandLink();

    void setOrderPush(OrderPush *push) { m_push = push; }
    void setPort(uint16_t port) { m_port = port; }
    // CloudFallbackLogin: "host,user,password".
    void setFallbackLogin(const std::string &text) { m_fallback = text; }
    // chbShowKeeplive and chbShowDevStatus.
    void setTrace(bool keepalive, bool devStatus);

    void StartCloudLink(bool on);
    void CreateCloudStomp(const std::string &host, const std::string &login, const std::string &queue,
                          const std::string &password);
    void StopCloudLink();
    // Waits up to timeoutMs for the workers of stopped links to end (at shutdown only).
    bool waitLinkEnded(int32_t timeoutMs);
    // Stopped links kept for waitLinkEnded: those whose workers may still run.
    size_t stoppedLinksKept() const { return m_stoppedWorkers.size(); }
    void SubscribeDevQueue(int32_t orgId, int32_t devId);
    bool SendCloudQueue(const std::string &destination, const std::string &body);
    bool SendCloudMessage(int32_t orgId, const std::string &command, const std::string &innerJson, int32_t choice);
    // The same as a keyed spool line; once: not queued when that key is known already.
    bool SendCloudMessage(int32_t orgId, const std::string &command, const std::string &innerJson, int32_t choice,
                          const std::string &key, bool once);
    void AckDevCtrl(int32_t kind, int32_t orgId, const std::string &orderNo, const std::string &devSerial,
                    int32_t goodsId, int32_t readerId, int32_t devId);
    // settled (window thread) runs once the result is with the cloud or in the spool: at once,
    // or when a result 3 post made aside has ended.
    void ReportDevCtrlResult(int32_t kind, int32_t orgId, int32_t devId, int32_t readerId, int32_t goodsId,
                             const std::string &devSerial, const std::string &orderNo, int16_t result,
                             std::function<void()> settled = {});
    void ReportDevCtrlFail(int32_t kind, int32_t orgId, int32_t devId, int32_t readerId, int32_t goodsId,
                           const std::string &devSerial, const std::string &orderNo);
    void HandleCloudStompMsg(const std::string &destination, const std::string &body);
    // redelivered: the broker delivered the message before (see TDMStomp::redelivered).
    void HandleCloudStompMsg(const std::string &destination, const std::string &body, bool redelivered);

    // Result posts handed to runAside and not yet settled.
    size_t resultPostsOut() const { return m_posts.size(); }

    bool CloudConnected() const { return m_connected; }
    int32_t LinkMissCount() const { return m_linkMissCount; }
    // DevRefreshByMQ: read and cleared by the scheduler's device refresh.
    uint8_t DevRefreshByMQ = 0;
    const std::vector<std::string> &CloudQueueNames() const { return m_queueNames; }
    TDMStomp *CloudStomp() { return m_stomp.get(); }

    // The inner JSON of a reply ("DevCtrlHandle") and its prefixed device-control copy.
    static std::string replyInnerJson(int32_t kind, int32_t orgId, int32_t readerId, int32_t goodsId,
                                      const std::string &orderNo, int16_t result, int64_t now);
    static std::string resultRequestJson(int32_t kind, int32_t orgId, int32_t readerId, int32_t goodsId,
                                         const std::string &orderNo, int16_t result, int64_t now);

private:
    struct ResultPost;
    void resultPosted(uint64_t id);
    // Queues the plain reply of every post not made yet, after waiting for those under way.
    void settleResultPosts();
    void CloudRecvConnectChange(bool connected);
    // The work that makes the spool and the order journal durable, in that order.
    std::function<void()> durableWork();
    void handlePush(const std::string &command, const core::Json &inner);
    void handleNotify(const core::Json &inner);
    void handleMember(const core::Json &inner);
    void log(const std::string &text);

    core::SharedTables &m_tables;
    std::filesystem::path m_folder;
    CloudLinkHooks m_hooks;
    StompTimings m_timings;
    OrderPush *m_push = nullptr;
    uint16_t m_port = 61613;
    std::string m_fallback;
    std::unique_ptr<TDMStomp> m_stomp;
    bool m_connected = false;
    int32_t m_linkMissCount = 0;
    bool m_traceKeepalive = false;
    bool m_traceDevStatus = false;
    bool m_redelivered = false;
    int64_t m_handleStartNs = 0; // when the message now handled reached the window thread
    std::vector<std::string> m_queueNames;
    std::vector<std::shared_ptr<std::atomic<int>>> m_stoppedWorkers;
    std::unordered_map<uint64_t, std::shared_ptr<ResultPost>> m_posts;
    uint64_t m_nextPost = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace messaging
