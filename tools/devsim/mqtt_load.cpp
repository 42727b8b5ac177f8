// The MQTT load: WiFi devices (WifiDevice) on the centre's broker, a few threads each
// driving its share of devices one request at a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "devsim/epoll_worker.h"
#include "devsim/load_driver.h"
#include "devsim/wifi_device.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// One simulated device with its counters and its log of requests. link stays null when the device
// could not connect, and run then passes over it. seq wraps from 255 to 0 by its type, while
// transNo is masked to 24 bits by hand.
struct MqttDevice
{
    std::unique_ptr<WifiDevice> link;
    DeviceIdentity id;
    std::string card;
    uint8_t seq = 1;
    uint32_t transNo = 1;
    Clock::time_point nextSend{};
    DeviceFigures figures;
};

// Drives one share of the devices. There are no locks: one thread at a time uses a worker, and
// runMqttLoad joins the threads before it reads the figures. m_devices[k] belongs to the load-wide
// index m_indexes[k], from which serial and card are derived, so shares do not collide. The
// options are held by reference and must outlive the worker.
class MqttWorker
{
public:
    MqttWorker(const MqttLoadOptions &options, std::vector<int> indexes) : m_o(options), m_indexes(std::move(indexes))
    {
        const LoadOptions &o = options.load;
        for (int i : m_indexes) {
            MqttDevice d;
            d.id.serial = o.firstSerial + static_cast<uint32_t>(i);
            d.id.sync = o.sync;
            d.card = loadCardNo(o.firstCard, i);
            d.transNo = o.firstTransNo & 0xFFFFFF;
            d.figures.serial = d.id.serial;
            d.figures.card = d.card;
            m_devices.push_back(std::move(d));
        }
        m_figures.devices = static_cast<int>(m_devices.size());
    }

    // Each attempt uses a fresh WifiDevice, and only the third failure is printed. A device that
    // fails stays in the list, so devices can exceed connected.
    void connectAll()
    {
        WifiDeviceOptions wifi;
        wifi.host = m_o.load.host;
        wifi.port = m_o.load.port;
        wifi.user = m_o.user;
        wifi.password = m_o.password;
        if (m_o.load.sync == 0xFC)
            wifi.headByte = 0xFB;
        for (MqttDevice &d : m_devices) {
            for (int attempt = 0; attempt < 3 && !d.link; ++attempt) {
                auto link = std::make_unique<WifiDevice>(d.id, wifi);
                if (link->connect(std::chrono::milliseconds(m_o.load.connectTimeoutMs)))
                    d.link = std::move(link);
                else if (attempt == 2)
                    std::fprintf(stderr, "devsim: MQTT device %08X: %s\n", d.id.serial, link->error().c_str());
            }
            if (d.link)
                ++m_figures.connected;
        }
    }

    void run(Clock::time_point start)
    {
        const LoadOptions &o = m_o.load;
        const auto interval = std::chrono::milliseconds(o.intervalMs);
        const auto timeout = std::chrono::milliseconds(o.replyTimeoutMs);
        const auto sendEnd = start + std::chrono::seconds(o.seconds);
        m_figures.perSecond.resize(static_cast<size_t>(o.seconds) + 1);
        const int total = std::max(o.devices, 1);
        // The load-wide index spreads the first sends of all workers over one interval: with 4
        // devices and 1000 ms, index 3 starts 750 ms in.
        for (size_t k = 0; k < m_devices.size(); ++k)
            m_devices[k].nextSend = start + interval * m_indexes[k] / total;
        for (;;) {
            MqttDevice *next = nullptr;
            for (MqttDevice &d : m_devices) {
                if (d.link && (next == nullptr || d.nextSend < next->nextSend))
                    next = &d;
            }
            // The earliest device is due too late, so the others are as well. A null pointer means
            // that no device of this share connected.
            if (next == nullptr || next->nextSend >= sendEnd)
                break;
            std::this_thread::sleep_until(next->nextSend);
            exchange(*next, start, timeout);
            // A device waits for each reply: the sends due while it waited are not made
            // (a reply time-out would otherwise leave a backlog longer than the run).
            const auto now = Clock::now();
            // With a 1000 ms interval, a send due at 0 that ends at 3500 ms moves on to 3000. That
            // one is overdue and goes out at once; those of 1000 and 2000 are dropped.
            do
                next->nextSend += interval;
            while (next->nextSend + interval <= now);
        }
    }

    const LoadFigures &figures() const { return m_figures; }
    std::vector<uint32_t> &latencies() { return m_latencies; }
    std::vector<std::pair<int, DeviceFigures>> deviceFigures() const
    {
        std::vector<std::pair<int, DeviceFigures>> out;
        for (size_t k = 0; k < m_devices.size(); ++k)
            out.emplace_back(m_indexes[k], m_devices[k].figures);
        return out;
    }

private:
    void exchange(MqttDevice &d, Clock::time_point start, std::chrono::milliseconds timeout)
    {
        const Frame_V2 request = actionFrame(m_o.load.action, d.id, d.seq++, d.transNo, d.card);
        // Logged as unanswered before sending, so a time-out needs no correction. The number
        // advances either way, and a lost request's number is not used for the next one.
        d.figures.requests.push_back(SentRequest{d.transNo, Outcome::Unanswered});
        d.transNo = (d.transNo + 1) & 0xFFFFFF;
        const auto sentAt = Clock::now();
        // A reply counts in the second its request was sent. Sends delayed past the end go into
        // the last slot: in a 10 s run, one at 12.3 s lands in slot 10.
        const auto second = std::min(static_cast<size_t>(std::max<int64_t>(
                                         std::chrono::duration_cast<std::chrono::seconds>(sentAt - start).count(), 0)),
                                     m_figures.perSecond.size() - 1);
        ++m_figures.sent;
        ++m_figures.perSecond[second].sent;
        const std::optional<Frame_V2> reply = d.link->exchange(request, timeout);
        if (!reply) {
            ++m_figures.lost;
            return;
        }
        const auto us =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sentAt).count());
        m_latencies.push_back(us);
        ++m_figures.answered;
        ++m_figures.perSecond[second].answered;
        m_figures.perSecond[second].maxUs = std::max(m_figures.perSecond[second].maxUs, us);
        if (reply->result() != 0)
            ++m_figures.refused;
        d.figures.requests.back().outcome = reply->result() != 0 ? Outcome::Refused : Outcome::Ok;
    }

    const MqttLoadOptions &m_o;
    std::vector<int> m_indexes;
    std::vector<MqttDevice> m_devices;
    LoadFigures m_figures;
    std::vector<uint32_t> m_latencies;
};

} // namespace

// Runs in two phases with a join between them, so connecting takes no time from the run and all
// workers get the same start, set 100 ms ahead to let their threads come up. The threads refer to
// elements of workers, which must not grow while they run.
LoadFigures runMqttLoad(const MqttLoadOptions &options)
{
    const LoadOptions &o = options.load;
    std::vector<std::unique_ptr<MqttWorker>> workers;
    for (std::vector<int> &share : shareDevices(o.devices, o.threads))
        workers.push_back(std::make_unique<MqttWorker>(options, std::move(share)));
    std::vector<std::thread> pool;
    for (auto &worker : workers)
        pool.emplace_back([&worker] { worker->connectAll(); });
    for (std::thread &t : pool)
        t.join();
    pool.clear();
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
    for (auto &worker : workers)
        pool.emplace_back([&worker, start] { worker->run(start); });
    for (std::thread &t : pool)
        t.join();
    const auto end = Clock::now();

    LoadFigures all;
    all.perSecond.resize(static_cast<size_t>(o.seconds) + 1);
    all.perDevice.resize(static_cast<size_t>(o.devices));
    std::vector<uint32_t> latencies;
    for (auto &worker : workers) {
        addFigures(all, worker->figures());
        latencies.insert(latencies.end(), worker->latencies().begin(), worker->latencies().end());
        // Placed by load-wide index, so the result is in device order however the shares were cut.
        for (auto &[index, figures] : worker->deviceFigures())
            all.perDevice[static_cast<size_t>(index)] = figures;
    }
    finishFigures(all, latencies, end - start);
    return all;
}

} // namespace devsim
