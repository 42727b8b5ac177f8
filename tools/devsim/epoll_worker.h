// EpollWorker: what every load thread of devsim that holds many device connections shares.
// A worker serves its share of the devices; link k is the TCP connection of the share's
// device k. It opens the links (each tried a few times), watches them with one epoll set,
// reads what arrives into the device's reply stream, sends, and closes a link (once, with a
// hook) when the centre ends it or a send fails; whatever is still open is closed with the
// worker. Other threads may only call wake(), which interrupts waitForInput(); everything
// else is the worker thread's.
// The free functions share the devices out over the threads and take percentiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "devsim/sim_frames.h"

namespace devsim {

class EpollWorker
{
public:
    EpollWorker(const EpollWorker &) = delete;
    EpollWorker &operator=(const EpollWorker &) = delete;

    // Makes waitForInput return at once and call woken(); any thread.
    void wake();

protected:
    explicit EpollWorker(size_t links);
    virtual ~EpollWorker();

    // Opens link k for every k: open(k) returns a connected descriptor or -1 and is tried up
    // to attempts times; failed(k) follows the last failure. The number of links opened.
    int openLinks(int attempts, const std::function<int(size_t)> &open, const std::function<void(size_t)> &failed);

    size_t links() const { return m_fds.size(); }
    bool isOpen(size_t k) const { return m_fds[k] >= 0; }

    // The bytes in one send; false when not all of them went (the link stays open).
    bool sendBytes(size_t k, const uint8_t *data, size_t size);
    // The same, closing the link when not all of them went.
    bool sendOrClose(size_t k, const uint8_t *data, size_t size);
    // Appends what has arrived on link k to stream; closes the link when the centre ended it.
    void readInto(size_t k, ReplyStream &stream);

    // Waits up to ms for input: readable(k) for each link with some, woken() after a wake().
    void waitForInput(int ms);
    virtual void readable(size_t k) = 0;
    virtual void woken() {}

    // Closes link k, if open, and calls linkClosed(k).
    void closeLink(size_t k);
    virtual void linkClosed(size_t) {}

private:
    int m_epoll = -1;
    int m_wake = -1;
    std::vector<int> m_fds;
};

// The device indexes of each of threads threads: device i goes to thread i modulo threads;
// threads is clamped to 1..devices.
std::vector<std::vector<int>> shareDevices(int devices, int threads);

// The value below which fraction of values lie (values is reordered); 0 when empty.
uint32_t percentile(std::vector<uint32_t> &values, double fraction);

} // namespace devsim
