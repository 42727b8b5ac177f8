// Order push to devices: V2_PushOrderToTask, MakePushFrame_V2, PushCtrlFrame_V2,
// SavePushOrder, ReportOrderResult and the scheduler jobs SaveWebOrder (resends),
// ProcessPushOrderQueue and CheckOrderTimeout, with TPushOrder, PushOrderQueue,
// PendingOrderNos / PendingOrderJsons and PushGuard. Window thread only; device fields are
// written under SharedTables::dataLock.
//
// Where this differs from the push it replaces (faults mended):
// - an order runs at most once: a cloud order number already pushed is refused as a repeat,
//   an order taken from the queue for a device still executing leaves the queue (the
//   resend job sends it), and queued orders pass the repeat test too;
// - the time-out times every cloud order by when it arrived (open and free pushes carry no
//   time in their numbers), and a timed-out order is no longer pushed: it leaves the queue
//   and stops being resent;
// - a pending mobile payment holds back the resends of its own device only;
// - with a journal (setJournal) the waiting orders, the busy queue, the devices' current
//   pushes and the order numbers taken in survive a restart or a kill of the centre: a new
//   centre resends what was in flight, reports the results that come in for it, and an
//   order the broker delivers again (never acknowledged to it) is not carried out twice;
// - a result whose frame names no order is matched by the device serial and transaction
//   number of the pushes made (the data module keeps no orders to ask).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/shared_tables.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "messaging/order_journal.h"

namespace messaging {

struct TPushOrder
{
    std::string OrderNo;
    std::string DevSn;
    std::string CardNo;
    int32_t TransNo = 0;
    int32_t PushType = 0;
    double Amount = 0.0;
    int32_t Coins = 0;
    int32_t ByPulses = 0;
    int32_t Resend = 0;
    uint8_t LocalOrder = 0;
};

// What the order push calls in other parts; unset ones do nothing.
struct OrderPushHooks
{
    // ReportOrderStatus(order number, device serial, order state, error code).
    std::function<void(const std::string &, const std::string &, int16_t, int32_t)> reportOrderStatus;
    // ReportDevCtrlResult(kind, org, device id, reader id, goods id, serial, order number, result,
    // settled): settled runs (window thread) once the result is with the cloud or its spool.
    std::function<void(int32_t, int32_t, int32_t, int32_t, int32_t, const std::string &, const std::string &, int16_t,
                       std::function<void()>)>
        reportDevCtrlResult;
    // ReportDevCtrlFail(kind, org, device id, reader id, goods id, serial, order number).
    std::function<void(int32_t, int32_t, int32_t, int32_t, int32_t, const std::string &, const std::string &)>
        reportDevCtrlFail;
    // GetOrderNoByTrans(serial, transaction number as 4 hex digits).
    std::function<std::string(const std::string &, const std::string &)> getOrderNoByTrans;
    // The card-insert booking (mysql_incard): the count to push, or none to keep it.
    std::function<int32_t(int32_t slot, const std::string &cardNo, int32_t count)> bookCardInsert;
    // A push was made a device's current push (the scheduler's PushGuard := 20).
    std::function<void()> pushed;
    // MakePushFrame_Uxa(slot, order number, count, push type, transaction number, card number,
    // device serial): the push of a Uxa device (DevKind 2); unset, Uxa devices get nothing.
    std::function<void(int32_t, const std::string &, int32_t, int32_t, int32_t, const std::string &,
                       const std::string &)>
        makePushFrameUxa;
    // The cloud link can take results now (results left over from the centre before wait for it).
    std::function<bool()> resultsReady;
    // Test seam: called at the named points of a result's report ("result fixed", "result
    // handed"), where a crash must neither lose nor double the result.
    std::function<void(const char *point)> crashPoint;
};

struct OrderPushTimings
{
    int32_t orderTimeoutSeconds = 90;
    int32_t resendSilenceSeconds = 58; // no resends to a device not heard for this long
    int32_t onlineAge = 120;
    // The resend job sends a device's frame again no sooner than this after its first send,
    // and after each resend (0: at every run of the job).
    int32_t resendFirstMs = 0;
    int32_t resendNextMs = 0;
};

class OrderPush
{
public:
    // onlineMqttDevices: the list of the device MQTT channel (pairs of id and serial).
    OrderPush(core::SharedTables &tables, devices::FrameReplyBuffers &buffers, devices::FrameSender &sender,
              const std::vector<std::string> *onlineMqttDevices, OrderPushHooks hooks = {},
              OrderPushTimings timings = {});

    bool V2_PushOrderToTask(const std::string &orderNo, const std::string &devSn, const std::string &cardNo,
                            int32_t transNo, int32_t pushType, double amount, int32_t coins, int32_t byPulses,
                            int32_t resend, const std::string &goodsNo, uint8_t localOrder,
                            const std::string &orderJson, int32_t msgType);
    void MakePushFrame_V2(int32_t slot, const std::string &orderNo, int32_t count, int32_t count2, int32_t pushType,
                          int32_t transNo, const std::string &cardNo, const std::string &devSn);
    void PushCtrlFrame_V2(int32_t slot, const std::string &devSn, const core::ByteList16 &outBytes);
    bool SavePushOrder(const std::string &orderNo, const std::string &serial, uint8_t localOrder, int32_t count,
                       double amount, int32_t pushType, int32_t transNo, const std::string &cardNo);
    bool ReportOrderResult(const std::string &orderNo, const std::string &serial, int32_t transNo, int32_t result);
    void SaveWebOrder();
    bool ProcessPushOrderQueue();
    void CheckOrderTimeout();

    // The protocol head byte of this start.
    void setV2SyncByte(uint8_t sync) { m_v2Sync = sync; }
    void setSignalOutByParam(bool on) { m_signalOutByParam = on; }
    void setOnlineList(const std::vector<std::string> *list) { m_online = list; }
    // The scheduler's PushGuard countdown (set to 20 by a push).
    int16_t PushGuard = 0;

    const std::deque<std::unique_ptr<TPushOrder>> &PushOrderQueue() const { return m_queue; }
    const std::vector<std::string> &PendingOrderNos() const { return m_pendingNos; }
    const std::vector<std::string> &PendingOrderJsons() const { return m_pendingJsons; }

    // Takes the state the journal holds (waiting orders, busy queue, order numbers) and
    // keeps the journal up to date from now on. The devices' pushes are applied by
    // restoreDevices, once the device table is loaded.
    void setJournal(OrderJournal *journal);
    // Applies the journal's device pushes to the loaded device table (once).
    void restoreDevices();
    // A cloud order number this centre (or one before it on the same journal) took in.
    bool isKnownCloudOrder(const std::string &orderNo) const;
    // The order's result 2 was handed to the cloud link (noteAcknowledged).
    bool isAcknowledged(const std::string &orderNo) const;
    void noteAcknowledged(const std::string &orderNo);
    // Makes the journal's records durable (before the broker hears the orders were taken).
    void makeDurable();
    // The same as work for another thread (empty when there is nothing to sync).
    std::function<void()> durableWork();
    // Hands over the results the centre before fixed and never knew handed over; runs
    // with the queue job until the cloud link can take them.
    void resumeResults();
    size_t unsentResults() const { return m_unsentResults.size(); }

private:
    int32_t findBySerial(const std::string &devSn) const;
    int32_t findById(int32_t id) const;
    bool isOnline(const std::string &devSn, const core::TMachRec &dev) const;
    void sendCurrent(int32_t slot);
    static int64_t nowMs();
    // Notes when a device's current push went out (resent: by the resend job).
    void markSent(int32_t slot, bool resent = false);
    bool resendDue(int32_t slot) const;
    void removePending(size_t index, bool journal = true);
    // Fixes the result in the journal, hands it to the cloud link, marks it handed over.
    void reportResult(const JournalResult &result);
    // settled runs once the link has the result (at once, or when its post has ended).
    void handOver(const JournalResult &result, std::function<void()> settled);
    // The step after a hand-over: the journal notes the result as handed.
    std::function<void()> markHanded(const std::string &orderNo);
    int32_t pendingIndex(const std::string &orderNo) const;
    void log(const std::string &text) const;
    void queueOrder(std::unique_ptr<TPushOrder> order);
    void unqueue(size_t index);
    void rememberPushed(const std::string &orderNo, const std::string &devSn, int32_t transNo);
    void rememberSeen(const std::string &orderNo);
    // Writes the device's push fields to the journal when they changed.
    void syncSlot(int32_t slot);
    void syncAll();
    void compactJournal();

    core::SharedTables &m_tables;
    devices::FrameReplyBuffers &m_buffers;
    devices::FrameSender &m_sender;
    const std::vector<std::string> *m_online;
    OrderPushHooks m_hooks;
    OrderPushTimings m_timings;
    uint8_t m_v2Sync = 0xEC;
    bool m_signalOutByParam = false;
    bool m_inResend = false;
    struct LastSend
    {
        int64_t atMs = 0;
        bool resent = false;
    };
    std::array<LastSend, 2001> m_lastSend{}; // by device slot

    std::deque<std::unique_ptr<TPushOrder>> m_queue;
    std::vector<std::string> m_pendingNos;
    std::vector<std::string> m_pendingJsons;
    std::vector<double> m_pendingSince; // arrival time (days) of each pending order
    // Cloud order numbers already made a device's current push (bounded).
    std::unordered_set<std::string> m_pushedOrders;
    std::deque<std::string> m_pushedOrder;
    // Cloud order numbers taken in (bounded), and "SERIAL:HHHH" of recent pushes -> order.
    std::unordered_set<std::string> m_seen;
    std::deque<std::string> m_seenOrder;
    std::unordered_map<std::string, std::string> m_pushKeys;
    std::deque<std::string> m_pushKeyOrder;
    OrderJournal *m_journal = nullptr;
    // Cleared when this object goes: a hand-over that settles later does nothing then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::map<std::string, JournalDevice> m_restoredDevices;
    bool m_devicesRestored = true;
    std::unordered_map<std::string, JournalDevice> m_journalDevices; // as last written
    std::unordered_set<std::string> m_acked;
    std::deque<std::string> m_ackedOrder;
    std::vector<JournalResult> m_unsentResults;
};

} // namespace messaging
