// The load driver: worker threads with an epoll set each (EpollWorker), one connection per
// device.
#include "devsim/load_driver.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <ostream>
#include <queue>
#include <thread>

#include "devsim/epoll_worker.h"
#include "devsim/gprs_device.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// A slot goes from Free to Outstanding when its sequence number is first sent, then to Answered or
// Lost, and straight back to Outstanding when the number is used again; it does not return to
// Free.
enum class SeqState : uint8_t
{
    Free,
    Outstanding,
    Answered,
    Lost
};

// The latest request sent under one sequence number, which is the index into Device::slots. sentAt
// moves on with a resend and also identifies the sending: expire skips a Pending entry whose
// sentAt differs, because the slot was resent or reused since.
struct SeqSlot
{
    Clock::time_point sentAt{};
    uint8_t command = 0;
    uint8_t sub = 0;
    SeqState state = SeqState::Free;
    size_t request = 0; // index in the device's requests
    uint8_t resends = 0;
    Frame_V2 frame; // as sent, for a resend
};

// seq is eight bits wide and wraps from 255 to 0, so it can index the 256 slots without a bounds
// check. transNo runs on 24 bits and still tells requests apart after seq has wrapped.
struct Device
{
    DeviceIdentity id;
    std::string card;
    Action action = Action::Echo;
    uint8_t seq = 1;
    uint32_t transNo = 1;
    int waiting = 0; // frames of the last send not yet answered or lost
    Clock::time_point nextSend{};
    ReplyStream stream;
    std::array<SeqSlot, 256> slots{};
    DeviceFigures figures;
};

// A time-out to check later, not proof that the request still waits: an answer leaves the entry in
// the queue, and expire compares it with the slot when its time has come.
struct Pending
{
    size_t device;
    uint8_t seq;
    Clock::time_point sentAt;
};

struct WorkerResult
{
    LoadFigures figures;
    std::vector<uint32_t> latencies;
};

uint32_t micros(Clock::duration d)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us < 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(us, UINT32_MAX));
}

// A connect is tried three times (a listen queue that overflows drops the SYN); in bursts
// all of a worker's connections are opened in the same instant.
class Worker : public EpollWorker
{
public:
    // indexes are device numbers of the whole run, while k in the methods below is the position in
    // m_devices; m_indexes leads from k back to the run's number. The options are kept by
    // reference and must outlive the worker.
    Worker(const LoadOptions &options, std::vector<int> indexes) : EpollWorker(indexes.size()), m_o(options)
    {
        for (int i : indexes) {
            Device d;
            d.id.serial = options.firstSerial + static_cast<uint32_t>(i);
            d.id.sync = options.sync;
            d.stream = ReplyStream(options.sync);
            d.card = loadCardNo(options.firstCard, i);
            d.action = options.action;
            // Split by run-wide index, so the mix does not depend on the number of threads;
            // loadSeedSql gives its self-service readers 'C' for even and 'G' for odd indexes by
            // the same rule.
            if (options.action == Action::SelfService)
                d.action = i % 2 == 0 ? Action::Withdraw : Action::Gate;
            d.transNo = options.firstTransNo & 0xFFFFFF;
            d.figures.serial = d.id.serial;
            d.figures.card = d.card;
            m_devices.push_back(std::move(d));
            m_indexes.push_back(i);
        }
        m_result.figures.devices = static_cast<int>(m_devices.size());
    }

    void connectAll()
    {
        const auto timeout = std::chrono::milliseconds(m_o.connectTimeoutMs);
        if (m_o.pace == Pace::Burst) {
            const std::vector<int> together =
                connectTogether(m_o.host, std::vector<uint16_t>(m_devices.size(), m_o.port), timeout);
            m_result.figures.connected = openLinks(
                1, [&together](size_t k) { return together[k]; }, [](size_t) {});
            return;
        }
        std::string error;
        m_result.figures.connected = openLinks(
            3, [&](size_t) { return openTcpConnection(m_o.host, m_o.port, timeout, error); },
            [&](size_t) {
                std::fprintf(stderr, "devsim: connect to %s:%u failed: %s\n", m_o.host.c_str(), m_o.port,
                             error.c_str());
            });
    }

    // Runs the schedule from start; paced and flat out, devices spread their first send over
    // one interval, in bursts they all send at start.
    void run(Clock::time_point start)
    {
        const auto interval = std::chrono::milliseconds(m_o.intervalMs);
        const auto timeout = std::chrono::milliseconds(m_o.replyTimeoutMs);
        const auto sendEnd = start + std::chrono::seconds(m_o.seconds);
        const bool flatOut = m_o.pace == Pace::FlatOut;
        m_start = start;
        m_result.figures.perSecond.resize(static_cast<size_t>(m_o.seconds) + 1);
        // Room for one latency per paced frame: 50 devices over 10 s at 1000 ms give 50 * 10 *
        // 1000 / 1000 + 16 = 516. max keeps an interval of 0 from dividing by zero.
        m_result.latencies.reserve(m_devices.size() * static_cast<size_t>(m_o.seconds) * 1000 /
                                       static_cast<size_t>(std::max(m_o.intervalMs, 1)) +
                                   16);
        auto &due = m_due;
        const int total = std::max(m_o.devices, 1);
        for (size_t k = 0; k < m_devices.size(); ++k) {
            if (!isOpen(k))
                continue;
            // The run-wide index spreads the devices of all workers together: 4 devices at 1000 ms
            // start at 0, 250, 500 and 750 ms. The division is on whole milliseconds, so with more
            // devices than milliseconds several share a start.
            m_devices[k].nextSend = m_o.pace == Pace::Burst ? start : start + interval * m_indexes[k] / total;
            due.push({m_devices[k].nextSend, k});
        }

        for (;;) {
            const auto now = Clock::now();
            while (!due.empty() && due.top().first <= now && due.top().first < sendEnd) {
                const size_t k = due.top().second;
                due.pop();
                if (!isOpen(k))
                    continue;
                const int frames = m_o.pace == Pace::Burst ? std::max(m_o.burstFrames, 1) : 1;
                send(k, now, frames);
                if (flatOut)
                    continue; // the answer or the loss of this frame schedules the next
                // Added to the planned time, not to now, so delays do not add up: a frame planned
                // for 1000 ms but sent at 1030 is followed by one planned for 2000.
                m_devices[k].nextSend += interval;
                due.push({m_devices[k].nextSend, k});
            }
            expire(now, timeout, now < sendEnd);
            // Read after expire, which in flat-out runs may just have queued a next send; judged
            // earlier, the loop could end or sleep without seeing it.
            const bool sending = !due.empty() && due.top().first < sendEnd;
            // Answered requests stay in m_pending until their time-out passes, so the loop goes on
            // for about one reply time-out after the last send even when the replies are in.
            if (!sending && (m_pending.empty() || now >= sendEnd + timeout))
                break;
            auto wake = sendEnd + timeout;
            if (sending)
                wake = std::min(wake, due.top().first);
            if (!m_pending.empty())
                wake = std::min(wake, m_pending.front().sentAt + timeout);
            // Rounded up: 1 us becomes 1 ms and 1500 us become 2 ms. Rounded down, the last
            // fraction would give waits of 0 and the loop would spin.
            const auto waitUs = std::chrono::duration_cast<std::chrono::microseconds>(wake - now).count();
            const int waitMs = waitUs <= 0 ? 0 : static_cast<int>((waitUs + 999) / 1000);
            waitForInput(waitMs);
        }
        // Whatever is still waiting now is lost.
        expire(Clock::time_point::max() - timeout, timeout, false);
        for (const Device &d : m_devices)
            m_result.figures.skippedBytes += d.stream.skippedBytes();
    }

    // Per-device figures with the index of each device.
    std::vector<std::pair<int, DeviceFigures>> deviceFigures() const
    {
        std::vector<std::pair<int, DeviceFigures>> out;
        for (size_t k = 0; k < m_devices.size(); ++k)
            out.emplace_back(m_indexes[k], m_devices[k].figures);
        return out;
    }

    WorkerResult &result() { return m_result; }

private:
    size_t secondOf(Clock::time_point t) const
    {
        // Times before start count in row 0, times beyond the table in its last row. perSecond
        // must not be empty, or size() - 1 would wrap; run sizes it before the first send.
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(t - m_start).count();
        return std::min(static_cast<size_t>(std::max<int64_t>(s, 0)), m_result.figures.perSecond.size() - 1);
    }

    // Writes frames requests of the device's action in one send.
    void send(size_t k, Clock::time_point now, int frames)
    {
        Device &d = m_devices[k];
        std::vector<uint8_t> bytes;
        std::vector<std::pair<Frame_V2, uint32_t>> batch;
        for (int i = 0; i < frames; ++i) {
            batch.emplace_back(actionFrame(d.action, d.id, d.seq++, d.transNo, d.card), d.transNo);
            d.transNo = (d.transNo + 1) & 0xFFFFFF;
            bytes.insert(bytes.end(), batch.back().first.bytes.begin(), batch.back().first.bytes.end());
        }
        // A centre that stopped reading 64 bytes a second is a closed link for us.
        if (!sendOrClose(k, bytes.data(), bytes.size()))
            return;
        // Booked after the write, so frames that could not be written appear in no slot or figure,
        // although their sequence and transaction numbers are used up.
        d.waiting = frames;
        for (const auto &[frame, transNo] : batch) {
            SeqSlot &slot = d.slots[frame.seq()];
            // The old request's Pending entry is still queued; once the slot holds a later sentAt,
            // expire skips that entry and does not count the loss again.
            if (slot.state == SeqState::Outstanding)
                ++m_result.figures.lost; // the sequence came round with no reply
            slot = SeqSlot{
                now, frame.command(), frame.subCommand(), SeqState::Outstanding, d.figures.requests.size(), 0, frame};
            d.figures.requests.push_back(SentRequest{transNo, Outcome::Unanswered});
            m_pending.push_back(Pending{k, frame.seq(), now});
            ++m_result.figures.sent;
            ++m_result.figures.perSecond[secondOf(now)].sent;
        }
    }

    // Flat out: the device's next frame goes as soon as none of its frames waits any more.
    void sendNextNow(size_t k, Clock::time_point now)
    {
        // waiting is counted down in the last condition, so it moves just for open links in
        // flat-out runs. The device is queued here, not sent, which leaves the check against the
        // end of the run to the loop in run.
        Device &d = m_devices[k];
        if (m_o.pace != Pace::FlatOut || !isOpen(k) || --d.waiting > 0)
            return;
        m_due.push({now, k});
    }

    void readable(size_t k) override
    {
        Device &d = m_devices[k];
        readInto(k, d.stream);
        const auto now = Clock::now();
        while (auto frame = d.stream.next())
            match(d, *frame, now);
    }

    void match(Device &d, const Frame_V2 &reply, Clock::time_point now)
    {
        LoadFigures &f = m_result.figures;
        SeqSlot &slot = d.slots[reply.seq()];
        // A sequence number comes back after 256 frames, so serial, command and sub-command must
        // fit as well. A frame with FRAME_REPLY_FLAG set counts as unmatched.
        const bool ours = reply.destId() == d.id.serial && (reply.flags() & devices::FRAME_REPLY_FLAG) == 0 &&
                          reply.command() == slot.command && reply.subCommand() == slot.sub;
        if (!ours) {
            ++f.unmatched;
            return;
        }
        switch (slot.state) {
        case SeqState::Outstanding: {
            slot.state = SeqState::Answered;
            sendNextNow(static_cast<size_t>(&d - m_devices.data()), now);
            // After a resend sentAt is the time of the repeat, so the latency leaves out the
            // time-outs before it.
            const uint32_t us = micros(now - slot.sentAt);
            m_result.latencies.push_back(us);
            ++f.answered;
            if (reply.result() != 0)
                ++f.refused;
            d.figures.requests[slot.request].outcome = reply.result() != 0 ? Outcome::Refused : Outcome::Ok;
            // The answer counts in the second its request went out: sent at 2.9 s and answered at
            // 3.1 s, it is in row 2 with 200000 us. A resend is not counted as sent again, so a
            // row may show more answers than sends.
            SecondFigures &second = f.perSecond[secondOf(slot.sentAt)];
            ++second.answered;
            second.maxUs = std::max(second.maxUs, us);
            break;
        }
        case SeqState::Answered:
            ++f.duplicates;
            break;
        case SeqState::Lost:
            // The slot stays Lost, so a further reply counts as late again, and lost is not
            // lowered. A late refusal leaves the outcome at Unanswered.
            ++f.late;
            if (reply.result() == 0)
                d.figures.requests[slot.request].outcome = Outcome::LateOk;
            break;
        case SeqState::Free:
            ++f.unmatched;
            break;
        }
    }

    // Requests unanswered for the time-out are lost; while resending, a device first sends such
    // a frame again unchanged (a repeat to the centre), as often as the options allow.
    void expire(Clock::time_point now, std::chrono::milliseconds timeout, bool resending)
    {
        // Entries are appended with the current time and share one time-out, so the front is the
        // oldest and the loop can stop at the first that is not due.
        while (!m_pending.empty() && m_pending.front().sentAt + timeout <= now) {
            const Pending p = m_pending.front();
            m_pending.pop_front();
            Device &d = m_devices[p.device];
            SeqSlot &slot = d.slots[p.seq];
            if (slot.state != SeqState::Outstanding || slot.sentAt != p.sentAt)
                continue;
            // With a time-out of 5000 ms and 2 resends, a silent request goes out at 0, 5 and 10 s
            // and is lost at 15 s. If the repeat cannot be written, it is lost at once.
            if (resending && slot.resends < m_o.resends &&
                sendBytes(p.device, slot.frame.bytes.data(), slot.frame.bytes.size())) {
                ++slot.resends;
                // The slot and the new entry must carry the same time, or the check above would
                // skip the entry and the request would stay Outstanding.
                slot.sentAt = now;
                m_pending.push_back(Pending{p.device, p.seq, now});
                ++m_result.figures.resent;
                continue;
            }
            slot.state = SeqState::Lost;
            ++m_result.figures.lost;
            sendNextNow(p.device, now);
        }
    }

    void linkClosed(size_t) override { ++m_result.figures.closed; }

    const LoadOptions &m_o;
    std::vector<Device> m_devices;
    std::vector<int> m_indexes;
    std::deque<Pending> m_pending;
    using Due = std::pair<Clock::time_point, size_t>;
    // greater puts the earliest time on top. A device has at most one entry, since the next is
    // pushed after the last was popped.
    std::priority_queue<Due, std::vector<Due>, std::greater<>> m_due;
    Clock::time_point m_start{};
    WorkerResult m_result;
};

double ms(uint32_t us)
{
    return static_cast<double>(us) / 1000.0;
}

} // namespace

const char *paceName(Pace pace)
{
    switch (pace) {
    case Pace::FlatOut:
        return "flat out";
    case Pace::Burst:
        return "bursts";
    case Pace::Paced:
        break;
    }
    return "paced";
}

// Leaves out the percentiles and the overall maximum, which finishFigures takes from the merged
// latencies, and perDevice, which runLoad fills by device index.
void addFigures(LoadFigures &all, const LoadFigures &f)
{
    all.devices += f.devices;
    all.connected += f.connected;
    all.sent += f.sent;
    all.answered += f.answered;
    all.lost += f.lost;
    all.late += f.late;
    all.duplicates += f.duplicates;
    all.resent += f.resent;
    all.unmatched += f.unmatched;
    all.refused += f.refused;
    all.closed += f.closed;
    all.skippedBytes += f.skippedBytes;
    all.perSecond.resize(std::max(all.perSecond.size(), f.perSecond.size()));
    for (size_t s = 0; s < f.perSecond.size(); ++s) {
        all.perSecond[s].sent += f.perSecond[s].sent;
        all.perSecond[s].answered += f.perSecond[s].answered;
        all.perSecond[s].maxUs = std::max(all.perSecond[s].maxUs, f.perSecond[s].maxUs);
    }
}

// Needs the samples of the whole run in one vector, as percentiles of single workers cannot be
// added up. Without samples the three latency figures stay 0.
void finishFigures(LoadFigures &all, std::vector<uint32_t> &latencies, std::chrono::steady_clock::duration elapsed)
{
    all.elapsedSeconds = std::chrono::duration<double>(elapsed).count();
    if (!latencies.empty()) {
        all.maxUs = *std::max_element(latencies.begin(), latencies.end());
        all.p50Us = percentile(latencies, 0.50);
        all.p99Us = percentile(latencies, 0.99);
    }
}

void writeDeviceFigures(std::ostream &out, const LoadFigures &figures)
{
    char line[96];
    for (const DeviceFigures &d : figures.perDevice) {
        for (const SentRequest &r : d.requests) {
            // A line reads "4C000001 9100000001 1 o". The enum value is the letter itself, so
            // LateOk comes out as l.
            std::snprintf(line, sizeof line, "%08X %s %u %c\n", d.serial, d.card.c_str(), r.transNo,
                          static_cast<char>(r.outcome));
            out << line;
        }
    }
}

std::string loadCardNo(uint64_t firstCard, int index)
{
    char text[24];
    // Pads to ten digits, so 42 gives 0000000042; a sum above 9999999999 comes out longer, and 24
    // bytes hold the 20 digits of the largest uint64_t.
    std::snprintf(text, sizeof text, "%010llu",
                  static_cast<unsigned long long>(firstCard + static_cast<uint64_t>(index)));
    return text;
}

LoadFigures runLoad(const LoadOptions &options)
{
    std::vector<std::unique_ptr<Worker>> workers;
    for (std::vector<int> &share : shareDevices(options.devices, options.threads))
        workers.push_back(std::make_unique<Worker>(options, std::move(share)));
    const int threads = static_cast<int>(workers.size());

    Clock::time_point start{};
    // The barrier runs this once, after the last worker has arrived and before one is released, so
    // start needs no lock. The 100 ms give the threads time to wake before the first send is due.
    std::barrier connected(threads, [&start]() noexcept { start = Clock::now() + std::chrono::milliseconds(100); });
    std::vector<std::thread> pool;
    for (auto &worker : workers)
        pool.emplace_back([&worker, &connected, &start] {
            worker->connectAll();
            connected.arrive_and_wait();
            worker->run(start);
        });
    for (std::thread &t : pool)
        t.join();
    // Taken after the joins, so the elapsed time includes the wait for the last replies but not
    // the connecting before start.
    const auto end = Clock::now();

    LoadFigures all;
    all.perSecond.resize(static_cast<size_t>(options.seconds) + 1);
    all.perDevice.resize(static_cast<size_t>(options.devices));
    std::vector<uint32_t> latencies;
    for (auto &worker : workers) {
        addFigures(all, worker->result().figures);
        auto &own = worker->result().latencies;
        latencies.insert(latencies.end(), own.begin(), own.end());
        for (auto &[index, figures] : worker->deviceFigures())
            all.perDevice[static_cast<size_t>(index)] = figures;
    }
    finishFigures(all, latencies, end - start);
    return all;
}

void printFigures(std::ostream &out, const LoadOptions &o, const LoadFigures &f, bool timeline)
{
    char line[256];
    if (o.pace == Pace::FlatOut)
        std::snprintf(line, sizeof line, "devices %d (connected %d), action %s, flat out for %d s, %d threads\n",
                      f.devices, f.connected, actionName(o.action), o.seconds,
                      std::clamp(o.threads, 1, std::max(o.devices, 1)));
    else
        std::snprintf(line, sizeof line,
                      "devices %d (connected %d), action %s, %s every %d ms (%d frames each) for %d s, %d threads\n",
                      f.devices, f.connected, actionName(o.action), paceName(o.pace), o.intervalMs,
                      o.pace == Pace::Burst ? std::max(o.burstFrames, 1) : 1, o.seconds,
                      std::clamp(o.threads, 1, std::max(o.devices, 1)));
    out << line;
    std::snprintf(line, sizeof line,
                  "sent %llu  answered %llu  lost %llu  late %llu  duplicates %llu  unmatched %llu  refused %llu  "
                  "closed %llu  resent %llu\n",
                  static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.answered),
                  static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.late),
                  static_cast<unsigned long long>(f.duplicates), static_cast<unsigned long long>(f.unmatched),
                  static_cast<unsigned long long>(f.refused), static_cast<unsigned long long>(f.closed),
                  static_cast<unsigned long long>(f.resent));
    out << line;
    std::snprintf(line, sizeof line, "latency p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", ms(f.p50Us), ms(f.p99Us),
                  ms(f.maxUs));
    out << line;
    if (!timeline)
        return;
    out << "second  sent  answered  max-ms\n";
    for (size_t s = 0; s < f.perSecond.size(); ++s) {
        const SecondFigures &row = f.perSecond[s];
        // Seconds without traffic are left out, so the second column may jump.
        if (row.sent == 0 && row.answered == 0)
            continue;
        std::snprintf(line, sizeof line, "%6zu %5llu %9llu %7.2f\n", s, static_cast<unsigned long long>(row.sent),
                      static_cast<unsigned long long>(row.answered), ms(row.maxUs));
        out << line;
    }
}

} // namespace devsim
