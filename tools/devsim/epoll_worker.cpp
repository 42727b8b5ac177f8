// EpollWorker: the epoll set of a load thread, its links and its wake-up descriptor.
#include "devsim/epoll_worker.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

namespace {

// Links are registered under their index in m_fds, so the largest 64-bit value can never be
// mistaken for one.
constexpr uint64_t WAKE_KEY = UINT64_MAX;

} // namespace

EpollWorker::EpollWorker(size_t links) : m_fds(links, -1)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so neither a wake() on a full counter nor a read of an empty one can stall a
    // thread.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = WAKE_KEY;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    }
}

// Closes the descriptors directly and not through closeLink(), whose linkClosed() hook could no
// longer reach the derived class at this point.
EpollWorker::~EpollWorker()
{
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void EpollWorker::wake()
{
    // An eventfd takes 8-byte writes and adds them up, so several wake() calls before the worker
    // reads lead to one woken().
    const uint64_t one = 1;
    // A counter that is full (EAGAIN) has a wake-up pending already.
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0)
        return;
}

int EpollWorker::openLinks(int attempts, const std::function<int(size_t)> &open,
                           const std::function<void(size_t)> &failed)
{
    int opened = 0;
    for (size_t k = 0; k < m_fds.size(); ++k) {
        int fd = -1;
        // At least one attempt is made, even when attempts is 0 or negative.
        for (int attempt = 0; attempt < std::max(attempts, 1) && fd < 0; ++attempt)
            fd = open(k);
        if (fd < 0) {
            failed(k);
            continue;
        }
        // From here on the worker owns the descriptor and closes it.
        m_fds[k] = fd;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = k;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        ++opened;
    }
    return opened;
}

bool EpollWorker::sendBytes(size_t k, const uint8_t *data, size_t size)
{
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error instead of a
    // SIGPIPE that would end the process.
    return m_fds[k] >= 0 && ::send(m_fds[k], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool EpollWorker::sendOrClose(size_t k, const uint8_t *data, size_t size)
{
    if (m_fds[k] < 0)
        return false;
    if (sendBytes(k, data, size))
        return true;
    // Part of the bytes may already be out. Closing keeps the next frame from following half a
    // frame on the same connection.
    closeLink(k);
    return false;
}

void EpollWorker::readInto(size_t k, ReplyStream &stream)
{
    uint8_t buffer[8192];
    // Reads until the socket is empty. closeLink() sets the descriptor to -1, which ends the loop
    // after an end of stream or an error.
    while (m_fds[k] >= 0) {
        const ssize_t n = ::recv(m_fds[k], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            stream.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        closeLink(k);
    }
}

void EpollWorker::waitForInput(int ms)
{
    // At most 256 events are taken per call. The set is level-triggered, so links that did not fit
    // are reported by the next call.
    std::array<epoll_event, 256> events{};
    const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), ms);
    for (int e = 0; e < n; ++e) {
        const uint64_t key = events[static_cast<size_t>(e)].data.u64;
        if (key != WAKE_KEY) {
            readable(static_cast<size_t>(key));
            continue;
        }
        // Reading resets the counter to 0; without it the next wait would return at once again.
        uint64_t count = 0;
        if (::read(m_wake, &count, sizeof count) == sizeof count)
            woken();
    }
}

void EpollWorker::closeLink(size_t k)
{
    if (m_fds[k] < 0)
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_fds[k], nullptr);
    ::close(m_fds[k]);
    // Cleared before the hook runs, so isOpen(k) is already false in linkClosed() and a nested
    // closeLink(k) does nothing.
    m_fds[k] = -1;
    linkClosed(k);
}

std::vector<std::vector<int>> shareDevices(int devices, int threads)
{
    // With 10 devices and 4 threads the shares are 0 4 8, 1 5 9, 2 6 and 3 7, so their sizes
    // differ by one at most. No devices still gives one empty share.
    const int count = std::clamp(threads, 1, std::max(devices, 1));
    std::vector<std::vector<int>> shares(static_cast<size_t>(count));
    for (int i = 0; i < devices; ++i)
        shares[static_cast<size_t>(i % count)].push_back(i);
    return shares;
}

uint32_t percentile(std::vector<uint32_t> &values, double fraction)
{
    if (values.empty())
        return 0;
    // For 10 values a fraction of 0.5 picks index 5 of the sorted order; 1.0 would give 10 and is
    // held at the last index, 9.
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    // Puts only the wanted rank in its place, which is cheaper than a full sort.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

} // namespace devsim
