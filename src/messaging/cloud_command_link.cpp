// CloudCommandLink: the cloud queue link, its envelopes and the handling of cloud commands.
#include "messaging/cloud_command_link.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/order_trace.h"
#include "core/request_sign.h"
#include "core/utils.h"
#include "lang/codepage.h"
#include "messaging/order_push.h"

namespace messaging {

namespace {

// Links the shop with a cloud over STOMP queues: signed JSON commands come in, signed replies go
// out through the link's spool. HandleCloudStompMsg checks an envelope and passes its inner JSON
// to the handler of the command. An order push is acknowledged first and then handed to the order
// push object; its outcome returns through the report methods. Result 3 is posted to the
// device-control API when there is one, with the queue as the fallback. Stopping the link
// therefore has to settle the posts while replies can still be queued.
int64_t intOf(const core::Json &object, const char *name)
{
    const core::Json *value = core::jsonGet(object, name);
    if (value == nullptr || value->is_null())
        return 0;
    if (value->is_number_integer())
        return value->get<int64_t>();
    // Fractions are cut towards zero: 2.9 gives 2.
    if (value->is_number())
        return static_cast<int64_t>(value->get<double>());
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        // stoll reads leading digits, so "12abc" gives 12. Text without a number and values beyond
        // 64 bits throw and become 0, which callers can't tell from a missing field.
        try {
            return std::stoll(value->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::string textOf(const core::Json &object, const char *name)
{
    const core::Json *value = core::jsonGet(object, name);
    if (value == nullptr || value->is_null())
        return {};
    return core::jsonValueText(*value);
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
    // above 127 have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const char *transSort(int32_t kind)
{
    return kind == 1 ? "open_order" : "web_order";
}

// The spool keys of an order's acknowledgement and of its result.
std::string ackKey(int32_t kind, const std::string &orderNo)
{
    // The prefix keeps an order's acknowledgement apart from its result: order 123 of kind 1 has
    // "2/open_order/123" here and "F/open_order/123" in resultKey.
    return std::string("2/") + transSort(kind) + "/" + orderNo;
}

std::string resultKey(int32_t kind, const std::string &orderNo)
{
    return std::string("F/") + transSort(kind) + "/" + orderNo;
}

// The decimal number of the last six characters (of all when shorter); none when they are no
// decimal number.
std::optional<int32_t> transNoOf(const std::string &orderNo)
{
    // "AB000042" gives the tail "000042" and so 42. The digit check below keeps stoi from
    // throwing, and six digits are at most 999999, which fits. Two orders with the same last six
    // digits get the same number.
    const std::string tail = orderNo.size() > 6 ? orderNo.substr(orderNo.size() - 6) : orderNo;
    if (tail.empty() || !std::all_of(tail.begin(), tail.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoi(tail);
}

// The member columns of com2_member that a member update may carry.
const char *const MEMBER_COLUMNS[] = {"fee_amt",     "coin_qty1",   "coin_qty2",      "ticket_qty",
                                      "ac_qty",      "pticket_qty", "fee_cost_price", "coin_cost_price",
                                      "member_type", "date_fr",     "date_to",        "member_status"};

} // namespace

CloudCommandLink::CloudCommandLink(core::SharedTables &tables, std::filesystem::path folder, CloudLinkHooks hooks,
                                   StompTimings timings)
    : m_tables(tables), m_folder(std::move(folder)), m_hooks(std::move(hooks)), m_timings(timings)
{
}

// One result 3 on its way to the device-control API.
struct CloudCommandLink::ResultPost
{
    // Two sides compete for a Waiting post: the worker moves it to Posting, the stopping link to
    // TakenBack. Both use compare_exchange, so one of them wins and the result is not sent both
    // ways. Posting then ends as Posted or Failed.
    enum State : int
    {
        Waiting,
        Posting,
        Posted,
        Failed,
        TakenBack, // queued on the link instead (the link stopped first)
    };
    std::atomic<int> state{Waiting};
    std::string failure; // written before state becomes Failed
    int32_t orgId = 0;
    std::string reply; // the plain reply, queued when the post fails
    std::string key;   // its spool key
    // Tells the reporter that the result has been dealt with, whether posted, queued or taken
    // back; may be empty.
    std::function<void()> settled;
};

// The flag is cleared first because completion callbacks still waiting to run hold it and test it
// before they touch this object. StopCloudLink then settles what those callbacks would have
// settled.
CloudCommandLink::~CloudCommandLink()
{
    *m_alive = false;
    StopCloudLink();
}

// keepalive alone logs the message bodies and their decoded content; the link's own log lines need
// both switches.
void CloudCommandLink::setTrace(bool keepalive, bool devStatus)
{
    m_traceKeepalive = keepalive;
    m_traceDevStatus = devStatus;
}

void CloudCommandLink::log(const std::string &text)
{
    core::WriteLog(core::LogKind::Cloud, text);
    if (m_hooks.runLog)
        m_hooks.runLog(text);
}

void CloudCommandLink::StartCloudLink(bool on)
{
    if (!on) {
        StopCloudLink();
        return;
    }
    std::string host;
    std::string login;
    std::string queue;
    std::string password;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        core::TShopConfig &shop = m_tables.ShopConfigTable[0];
        // The fallback text is split at its first two commas into host, login and password, so
        // "h,u,p,q" gives the password "p,q". With fewer than two commas the host stays empty and
        // CreateCloudStomp does nothing. The values are written into the shared table, so later
        // readers of the shop's settings see them too.
        if (shop.MqHost.empty()) {
            const size_t a = m_fallback.find(',');
            const size_t b = a == std::string::npos ? std::string::npos : m_fallback.find(',', a + 1);
            if (b != std::string::npos) {
                shop.MqHost = m_fallback.substr(0, a);
                shop.MqLogin = m_fallback.substr(a + 1, b - a - 1);
                shop.MqPassword = m_fallback.substr(b + 1);
            }
            shop.MqQueue = "Test_Queue_Shop_" + shop.ShopCode;
            shop.MqReply0 = shop.MqReply1 = shop.MqReply2 = "drovenil";
        }
        // Copied out so that the link is created without holding the data lock.
        host = shop.MqHost;
        login = shop.MqLogin;
        queue = shop.MqQueue;
        password = shop.MqPassword;
    }
    CreateCloudStomp(host, login, queue, password);
}

void CloudCommandLink::CreateCloudStomp(const std::string &host, const std::string &login, const std::string &queue,
                                        const std::string &password)
{
    // A link that exists is left as it is; new settings take effect only after StopCloudLink.
    if (host.empty() || m_stomp)
        return;
    m_stomp = std::make_unique<TDMStomp>(m_folder, m_timings);
    m_stomp->events.OnStompMessage = [this](bool, const std::string &body, const std::string &destination) {
        HandleCloudStompMsg(destination, body, m_stomp && m_stomp->redelivered());
    };
    m_stomp->events.OnReceiverState = [this](bool connected) { CloudRecvConnectChange(connected); };
    m_stomp->events.OnStompDurable = [this] { return durableWork(); };
    // Only logged. m_connected follows the receiver, not the sender.
    m_stomp->events.OnSenderState = [this](bool connected) {
        core::WriteLog(core::LogKind::Cloud, connected ? "MQ SEND connected" : "MQ SEND disconnected");
    };
    m_stomp->events.OnStompLog = [this](const std::string &text) {
        if (m_traceKeepalive && m_traceDevStatus)
            core::WriteLog(core::LogKind::Cloud, text);
    };
    m_stomp->StompLinkStart(true, true, true, true, login, password, host, m_port);
    // The link's receiver connects on its own thread; the subscriptions wait for it, and the
    // "TEST_Subs" texts go only once it is connected (the window thread is not held up here).
    if (!queue.empty()) {
        m_stomp->StompSubscribe(queue, false);
        SendCloudQueue(queue, "TEST_Subs");
    }
    // The device queue names outlive a stopped link, so a restart subscribes to them again without
    // new SubscribeDevQueue calls.
    for (const std::string &name : m_queueNames) {
        m_stomp->StompSubscribe(name, false);
        SendCloudQueue(name, "TEST_Subs");
    }
}

void CloudCommandLink::StopCloudLink()
{
    try {
        // Must come before the link goes: results taken back or failed are queued through m_stomp,
        // and SendCloudMessage refuses them without it.
        settleResultPosts();
        if (m_stomp) {
            // The counts of links whose workers have all ended go; a centre restarts its link
            // every few minutes for as long as it runs.
            std::erase_if(m_stoppedWorkers, [](const auto &count) { return count->load() <= 0; });
            // The count is kept apart from the link object, so waitLinkEnded can still watch the
            // workers after the reset below.
            m_stoppedWorkers.push_back(m_stomp->workerCount());
            m_stomp->StompLinkStop();
            m_stomp.reset();
        }
        m_connected = false;
    } catch (...) {
    }
}

// Polls the worker counts of the stopped links and blocks the caller meanwhile. The counts are
// read before the deadline is tested, so a time-out of 0 still gives one proper answer. With no
// stopped link it returns true at once.
bool CloudCommandLink::waitLinkEnded(int32_t timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool running = false;
        for (const auto &count : m_stoppedWorkers)
            running = running || count->load() > 0;
        if (!running)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CloudCommandLink::SubscribeDevQueue(int32_t orgId, int32_t devId)
{
    try {
        // Without a link the name is not remembered either, so the caller has to ask again once
        // there is one.
        if (!m_stomp)
            return;
        // Organisation 7 and device 12 give "ORG7_DEV12_QUEUE".
        const std::string name = "ORG" + std::to_string(orgId) + "_DEV" + std::to_string(devId) + "_QUEUE";
        if (std::find(m_queueNames.begin(), m_queueNames.end(), name) != m_queueNames.end())
            return;
        m_stomp->StompSubscribe(name, false);
        // Remembered after the subscription call returned: if that throws, the name stays out of
        // the list and a later call tries again.
        m_queueNames.push_back(name);
        SendCloudQueue(name, "TEST_Subs");
        core::WriteLog(core::LogKind::Cloud, "MQ2 Subs " + name, true, false, "mmMQCloudLog");
    } catch (...) {
    }
}

bool CloudCommandLink::SendCloudQueue(const std::string &destination, const std::string &body)
{
    // Unlike SendCloudMessage this refuses while the receiver is disconnected, so the text is
    // dropped and not spooled. True means handed to the link, not delivered.
    if (!m_stomp || !m_connected)
        return false;
    m_stomp->StompSendToQueue(destination, body);
    return true;
}

bool CloudCommandLink::SendCloudMessage(int32_t orgId, const std::string &command, const std::string &innerJson,
                                        int32_t choice)
{
    // An empty key and once = false: a plain message not tied to an order.
    return SendCloudMessage(orgId, command, innerJson, choice, std::string(), false);
}

bool CloudCommandLink::SendCloudMessage(int32_t orgId, const std::string &command, const std::string &innerJson,
                                        int32_t choice, const std::string &key, bool once)
{
    std::string signKey;
    std::string destination;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        const core::TShopConfig &shop = m_tables.ShopConfigTable[0];
        signKey = shop.SignKey;
        // Choice 0 and 1 name their reply queues; any other value goes to the third. Key and
        // destination are copied under the lock, and the encoding and signing run after it is
        // released.
        destination = choice == 0 ? shop.MqReply0 : choice == 1 ? shop.MqReply1 : shop.MqReply2;
    }
    // The inner JSON travels in code page 936; the signature covers the Base64 text of it.
    const std::string d = core::Base64Encode(lang::utf8ToGbk(innerJson));
    core::Json envelope = core::Json::object();
    core::jsonSet(envelope, "s", 0);
    core::jsonSet(envelope, "m", "");
    core::jsonSet(envelope, "c", command);
    core::jsonSet(envelope, "d", d);
    core::jsonSet(envelope, "t", core::UnixNow());
    core::jsonSet(envelope, "oc", orgId);
    // Signs exactly the text stored as "d". HandleCloudStompMsg does the same sum on incoming
    // messages, so a change to what is signed has to be made in both places and by the cloud.
    core::jsonSet(envelope, "k", core::SignCloudRequestKey(d, signKey));
    const std::string text = core::UrlDecode(core::writeCompactJson(envelope));
    // Replies go to the link's spool also while its receiver is disconnected: the sender
    // delivers them once the broker is back (a reply dropped here would be lost for good).
    if (!m_stomp)
        return false;
    return m_stomp->StompSendToQueue(destination, text, key, once);
}

// Collects the pending disk work of the spool and the order journal into one function that the
// link fetches through OnStompDurable. Nothing is synced here; an empty function means there is
// nothing to do.
std::function<void()> CloudCommandLink::durableWork()
{
    // The spool first: an order journal that holds an acknowledgement as handed over must
    // not outlive the spool line of it.
    std::function<void()> spool = m_stomp ? m_stomp->spoolSyncWork() : std::function<void()>();
    std::function<void()> journal = m_push != nullptr ? m_push->durableWork() : std::function<void()>();
    if (!spool && !journal)
        return {};
    // The work owns both parts and does not capture this object. Either part may be empty, hence
    // the tests before the calls.
    return [spool = std::move(spool), journal = std::move(journal)] {
        if (spool)
            spool();
        if (journal)
            journal();
    };
}

std::string CloudCommandLink::replyInnerJson(int32_t kind, int32_t orgId, int32_t readerId, int32_t goodsId,
                                             const std::string &orderNo, int16_t result, int64_t now)
{
    core::Json inner = core::Json::object();
    core::jsonSet(inner, "datime", now);
    core::jsonSet(inner, "goods_id", goodsId);
    // The order number travels as trans_id for kind 1 and as order_sn otherwise; the receiver
    // needs trans_sort to match.
    if (kind == 1)
        core::jsonSet(inner, "trans_id", orderNo);
    else
        core::jsonSet(inner, "order_sn", orderNo);
    core::jsonSet(inner, "org_id", orgId);
    core::jsonSet(inner, "reader_id", readerId);
    core::jsonSet(inner, "result", result);
    core::jsonSet(inner, "trans_sort", transSort(kind));
    return core::writeCompactJson(inner);
}

std::string CloudCommandLink::resultRequestJson(int32_t kind, int32_t orgId, int32_t readerId, int32_t goodsId,
                                                const std::string &orderNo, int16_t result, int64_t now)
{
    core::Json inner = core::Json::object();
    core::jsonSet(inner, "v_trans_sort", transSort(kind));
    core::jsonSet(inner, "v_order_sn", orderNo);
    // For kind 1 the API gets the number twice, as v_order_sn and as v_trans_id, unlike the queue
    // reply, which carries it once.
    if (kind == 1)
        core::jsonSet(inner, "v_trans_id", orderNo);
    core::jsonSet(inner, "v_org_id", orgId);
    core::jsonSet(inner, "v_reader_id", readerId);
    core::jsonSet(inner, "v_goods_id", goodsId);
    core::jsonSet(inner, "v_result", result);
    core::jsonSet(inner, "v_datime", now);
    return core::writeCompactJson(inner);
}

void CloudCommandLink::AckDevCtrl(int32_t kind, int32_t orgId, const std::string &orderNo, const std::string &,
                                  int32_t goodsId, int32_t readerId, int32_t)
{
    // Result 2 is the acknowledgement. The once flag is set just for a redelivered command, whose
    // acknowledgement may already have been queued under the same key; results pass true in every
    // case.
    SendCloudMessage(orgId, "DevCtrlHandle",
                     replyInnerJson(kind, orgId, readerId, goodsId, orderNo, 2, core::UnixNow()), 0,
                     ackKey(kind, orderNo), m_redelivered);
}

void CloudCommandLink::ReportDevCtrlResult(int32_t kind, int32_t orgId, int32_t, int32_t readerId, int32_t goodsId,
                                           const std::string &, const std::string &orderNo, int16_t result,
                                           std::function<void()> settled)
{
    // Nothing is sent without a reader, yet settled still runs so that the reporter is not left
    // waiting.
    if (readerId <= 0) {
        if (settled)
            settled();
        return;
    }
    const int64_t now = core::UnixNow();
    std::string reply = replyInnerJson(kind, orgId, readerId, goodsId, orderNo, result, now);
    // Only result 3 takes the API, and only when its hook is set. Everything else is queued at
    // once and counts as settled as soon as it has been given to the link.
    if (result != 3 || !m_hooks.devCtrlRequest) {
        if (result == 3)
            log("DevCtrlHandle no device-control API");
        SendCloudMessage(orgId, "DevCtrlHandle", reply, 0, resultKey(kind, orderNo), true);
        if (settled)
            settled();
        return;
    }
    auto post = std::make_shared<ResultPost>();
    post->orgId = orgId;
    post->reply = std::move(reply);
    post->key = resultKey(kind, orderNo);
    post->settled = std::move(settled);
    const uint64_t id = ++m_nextPost;
    // Registered before the work can start: without runAside both work and done run inside this
    // call, and resultPosted looks the post up by its id. The id also lets a late callback see
    // that the post is gone.
    m_posts.emplace(id, post);
    auto request = m_hooks.devCtrlRequest;
    // May run on another thread, so it captures the post, the hook and finished texts but not this
    // object. The JSON is built here, with the time of the report and not of the post.
    auto work = [post, request, orderNo, body = resultRequestJson(kind, orgId, readerId, goodsId, orderNo, 3, now)] {
        int expected = ResultPost::Waiting;
        if (!post->state.compare_exchange_strong(expected, ResultPost::Posting))
            return; // the link took it back
        try {
            core::orderTrace("post", orderNo);
            const std::string answer = request("DevCtrlHandle", body);
            core::orderTrace("posted", orderNo);
            // A failure text instead of a reply counts as a failed call: the result is queued.
            if (!core::parseJson(answer))
                throw std::runtime_error(answer);
            post->state = ResultPost::Posted;
        } catch (const std::exception &error) {
            post->failure = error.what();
            post->state = ResultPost::Failed;
        }
    };
    // Tests the flag before using this, since the link object may have been destroyed while the
    // post was under way.
    auto done = [this, alive = m_alive, id] {
        if (*alive)
            resultPosted(id);
    };
    if (m_hooks.runAside) {
        m_hooks.runAside(std::move(work), std::move(done));
        return;
    }
    // Without runAside the request blocks the caller until it is answered.
    work();
    done();
}

void CloudCommandLink::resultPosted(uint64_t id)
{
    const auto it = m_posts.find(id);
    if (it == m_posts.end())
        return; // settled when the link stopped
    const std::shared_ptr<ResultPost> post = it->second;
    // Removed before settled is called, so a callback that reports again or stops the link does
    // not meet this post a second time. The local pointer keeps it alive.
    m_posts.erase(it);
    if (post->state == ResultPost::Failed) {
        log("DevCtrlHandle " + post->failure);
        SendCloudMessage(post->orgId, "DevCtrlHandle", post->reply, 0, post->key, true);
    }
    if (post->settled)
        post->settled();
}

// Brings every open post to an end before the link stops. One not yet started is taken back and
// queued; one under way is waited for, which blocks the caller until the request returns.
void CloudCommandLink::settleResultPosts()
{
    for (auto &[id, post] : m_posts) {
        int expected = ResultPost::Waiting;
        if (post->state.compare_exchange_strong(expected, ResultPost::TakenBack)) {
            SendCloudMessage(post->orgId, "DevCtrlHandle", post->reply, 0, post->key, true);
            if (post->settled)
                post->settled();
            continue;
        }
        // Under way: its answer decides (a post ends within the client's time-outs).
        while (post->state == ResultPost::Posting)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A failed post falls back to the queue as in resultPosted. A Posted one has reached the
        // API and needs no reply.
        if (post->state == ResultPost::Failed) {
            log("DevCtrlHandle " + post->failure);
            SendCloudMessage(post->orgId, "DevCtrlHandle", post->reply, 0, post->key, true);
        }
        if (post->settled)
            post->settled();
    }
    // Completion callbacks that arrive later find no entry and return, so settled does not run
    // twice.
    m_posts.clear();
}

void CloudCommandLink::ReportDevCtrlFail(int32_t kind, int32_t orgId, int32_t, int32_t readerId, int32_t goodsId,
                                         const std::string &, const std::string &orderNo)
{
    if (readerId <= 0)
        return;
    // Result 4 reports the failure. It uses the same spool key as any other result of the order,
    // so both stand for one outcome, and it goes to the queue without trying the API.
    SendCloudMessage(orgId, "DevCtrlHandle",
                     replyInnerJson(kind, orgId, readerId, goodsId, orderNo, 4, core::UnixNow()), 0,
                     resultKey(kind, orderNo), true);
}

void CloudCommandLink::CloudRecvConnectChange(bool connected)
{
    // Gates SendCloudQueue only; replies are spooled whatever the state.
    m_connected = connected;
    core::WriteLog(core::LogKind::Cloud, connected ? "MQ RECE connected" : "MQ RECE disconnected");
}

void CloudCommandLink::HandleCloudStompMsg(const std::string &destination, const std::string &body)
{
    HandleCloudStompMsg(destination, body, false);
}

void CloudCommandLink::HandleCloudStompMsg(const std::string &destination, const std::string &body, bool redelivered)
{
    m_handleStartNs = core::orderTraceOn() ? core::monotonicNs() : 0;
    // Set anew for each message, because handlePush and AckDevCtrl read it from the member and not
    // from a parameter.
    m_redelivered = redelivered;
    // These are plain texts without an envelope, so they have to be caught before the JSON
    // parsing. A link test proves that the queue works and clears the miss count.
    if (body == "TEST_MQ" || body == "LINK") {
        m_linkMissCount = 0;
        return;
    }
    if (body == "TEST_Subs") {
        log("通道=" + destination + " Subs OK!");
        return;
    }
    try {
        if (m_traceKeepalive)
            log("通道=" + destination + " 内容=" + body);
        std::optional<core::Json> envelope = core::parseJson(body);
        if (!envelope || !envelope->is_object())
            return;
        // A missing "s" reads as 0 and passes; any other number marks an envelope that is not a
        // command to carry out.
        if (intOf(*envelope, "s") != 0)
            return;
        const std::string d = textOf(*envelope, "d");
        std::string signKey;
        {
            std::lock_guard<core::DataLock> lock(m_tables.dataLock);
            signKey = m_tables.ShopConfigTable[0].SignKey;
        }
        // Checked as the cloud checks our requests; a message that fails is not carried out.
        if (textOf(*envelope, "k") != core::SignCloudRequestKey(d, signKey)) {
            log("通道=" + destination + " 签名错误, 不执行 c=" + textOf(*envelope, "c"));
            return;
        }
        // Reverses SendCloudMessage: Base64 first, then code page 936 to UTF-8. The JSON parser
        // needs UTF-8, and the signature was checked on the undecoded text.
        const std::string innerText = lang::gbkToUtf8(core::Base64Decode(d));
        if (m_traceKeepalive)
            log("Decode d=" + innerText);
        std::optional<core::Json> inner = core::parseJson(innerText);
        if (!inner || !inner->is_object())
            return;
        // Lower case makes "DevCtrlOrderPush" and "devctrlorderpush" the same command, so the
        // names below must be written in lower case. Unknown commands are ignored without a reply.
        const std::string command = lower(textOf(*envelope, "c"));
        if (command == "devctrlgettable") {
            DevRefreshByMQ = 1;
            if (m_hooks.requestDeviceRefresh)
                m_hooks.requestDeviceRefresh();
        } else if (command == "devctrlorderpush" || command == "devctrlopenpush" || command == "devctrlfreepush") {
            handlePush(command, *inner);
        } else if (command == "devctrlordernotify") {
            handleNotify(*inner);
        } else if (command == "devctrlupdmember") {
            handleMember(*inner);
        }
    } catch (const std::exception &error) {
        // An exception from a handler ends with this message and does not reach the link's
        // callback.
        log(std::string("HandleCloudStompMsg ") + error.what());
    }
    m_redelivered = false;
}

void CloudCommandLink::handlePush(const std::string &command, const core::Json &inner)
{
    // Kind 0 is an order push; open and free pushes share kind 1 and with it the trans_id form of
    // the replies.
    const int32_t kind = command == "devctrlorderpush" ? 0 : 1;
    const int32_t devId = static_cast<int32_t>(intOf(inner, "dev_id"));
    const int32_t orgId = static_cast<int32_t>(intOf(inner, "org_id"));
    const int32_t readerId = static_cast<int32_t>(intOf(inner, "reader_id"));
    const int32_t goodsId = static_cast<int32_t>(intOf(inner, "goods_id"));
    const int32_t signalQty = static_cast<int32_t>(intOf(inner, "signal_qty"));
    const std::string readerSn = textOf(inner, "reader_sn");
    const std::string cardNum = textOf(inner, "card_num");
    const int64_t transId = intOf(inner, "trans_id");
    std::string orderNo;
    // An order push uses order_sn. The others use trans_id when it is not 0; failing that, an open
    // push takes order_sn and a free push add_time. A free push with trans_id 0 and add_time
    // 1712345678 becomes order "1712345678", and transNoOf later makes 345678 of it.
    if (command == "devctrlorderpush")
        orderNo = textOf(inner, "order_sn");
    else if (transId != 0)
        orderNo = std::to_string(transId);
    else if (command == "devctrlopenpush")
        orderNo = textOf(inner, "order_sn");
    else
        orderNo = std::to_string(intOf(inner, "add_time"));

    // Delivered again after a broker or centre restart, and already taken in (by this centre
    // or, through the order journal, the one before it): not acknowledged or pushed twice.
    if (m_redelivered && m_push != nullptr && m_push->isKnownCloudOrder(orderNo)) {
        log("订单已处理, 不再执行 " + orderNo);
        // Its acknowledgement may not have reached the spool before the centre ended.
        if (!m_push->isAcknowledged(orderNo)) {
            AckDevCtrl(kind, orgId, orderNo, readerSn, goodsId, readerId, devId);
            // Noted after the reply was handed to the link, so the journal does not claim an
            // acknowledgement that was not yet queued.
            m_push->noteAcknowledged(orderNo);
        }
        return;
    }
    if (m_handleStartNs != 0) {
        core::orderTrace("received", orderNo, core::orderTraceReceived());
        core::orderTrace("window", orderNo, m_handleStartNs);
    }
    // Sent before the order is pushed, so the cloud's acknowledgement is queued ahead of a result.
    // The order is noted as acknowledged right after it, for the redelivery check above.
    AckDevCtrl(kind, orgId, orderNo, readerSn, goodsId, readerId, devId);
    core::orderTrace("acked", orderNo);
    if (m_push != nullptr)
        m_push->noteAcknowledged(orderNo);
    bool gate = false;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        for (size_t slot = 1001; slot <= 2000; ++slot) {
            // Looks for the reader in slots 1001 to 2000 and takes the first match. A reader not
            // found there leaves gate false.
            if (m_tables.MachTable[slot].Id == readerId) {
                const std::string &type = m_tables.MachTable[slot].CtrlType;
                gate = type == "G" || type == "E";
                break;
            }
        }
    }
    // For control types G and E result 3 is reported straight away, without waiting for the push.
    // It is called after the lock's scope because it may block on the API or lock the table
    // itself.
    if (gate)
        ReportDevCtrlResult(kind, orgId, devId, readerId, goodsId, readerSn, orderNo, 3);
    const std::optional<int32_t> transNo = transNoOf(orderNo);
    if (!transNo) {
        // Acknowledged and not pushable: the cloud hears that it failed.
        log("订单号错误 " + orderNo);
        ReportDevCtrlResult(kind, orgId, devId, readerId, goodsId, readerSn, orderNo, 4);
        return;
    }
    if (m_push != nullptr)
        m_push->V2_PushOrderToTask(orderNo, readerSn, cardNum, *transNo, 0, 0.0, signalQty, 1, 10, std::string(), 0,
                                   core::writeCompactJson(inner), kind);
}

void CloudCommandLink::handleNotify(const core::Json &inner)
{
    std::string orderNo = textOf(inner, "order_sn");
    if (orderNo.empty())
        orderNo = textOf(inner, "order_id");
    // An empty number would match the first slot that has no order, so it must not reach the
    // search.
    if (orderNo.empty())
        return;
    const int64_t status = intOf(inner, "pay_status");
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    for (size_t slot = 0; slot <= 2000; ++slot) {
        core::TMachRec &dev = m_tables.MachTable[slot];
        // The search stops at the first slot with this order; a second slot holding the same
        // number keeps its state.
        if (dev.OrderCode != orderNo)
            continue;
        // 0 means payment pending, 1 payment known, 2 clears both marks; other values change
        // nothing. A message without pay_status reads as 0 and so sets the order to pending.
        if (status == 0) {
            dev.PayPending = 1;
            dev.PayStatusKnown = 0;
        } else if (status == 1) {
            dev.PayPending = 0;
            dev.PayStatusKnown = 1;
        } else if (status == 2) {
            dev.PayPending = 0;
            dev.PayStatusKnown = 0;
        }
        return;
    }
}

void CloudCommandLink::handleMember(const core::Json &inner)
{
    const std::string memberId = textOf(inner, "member_id");
    // Starting with upd_time lets each column be added with a leading comma and keeps the
    // statement valid when the message carries none.
    std::string sql = "update com2_member set upd_time=now()";
    std::vector<storage::DbValue> params;
    // Only the columns the message carries; the others keep their values.
    for (const char *column : MEMBER_COLUMNS) {
        if (core::jsonGet(inner, column) == nullptr)
            continue;
        // Column names come from the fixed list, and the message supplies bound values only. With
        // coin_qty1 "5" and member_id "9" the text gains ", coin_qty1=?" and the parameters are
        // "5", "9".
        sql += std::string(", ") + column + "=?";
        params.emplace_back(textOf(inner, column));
    }
    sql += " where member_id=?";
    // Added last, because the parameters must stand in the order of their question marks.
    params.emplace_back(memberId);
    if (m_hooks.execSql && !m_hooks.execSql(sql, params))
        log("DevCtrlUpdMember failed, member_id=" + memberId);
    // Asked for even when the update failed or no SQL hook is set. A member_id that is not numeric
    // arrives here as 0, though the statement above used its text.
    if (m_hooks.downloadMemberTables)
        m_hooks.downloadMemberTables(static_cast<int32_t>(intOf(inner, "member_id")));
}

} // namespace messaging
