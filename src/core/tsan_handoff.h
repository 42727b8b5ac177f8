// Hand-offs between threads that ThreadSanitizer cannot see: Qt queues work to another
// thread under its own futex locks, and Debian's Qt is not built with ThreadSanitizer.
// handedOff(work) wraps a functor given to QMetaObject::invokeMethod. Every hand-off is
// ordered through a synchronisation object of its own, the address of the wrapper Qt keeps
// in its queued call: a release there once Qt has copied the work in (on the posting
// thread), an acquire when the call runs on the other thread, a release when the work is
// done and an acquire when Qt frees its copy. So ThreadSanitizer orders exactly what the
// queued call orders, and still reports two accesses of ours that only different hand-offs
// seem to order. A caller that waits for the call (a blocking queued connection) passes a
// HandoffSync of its own, which the work releases when done; the caller marks
// sync.acquire() before it reads what the work wrote.
// In other builds handedOff returns the work itself and HandoffSync is empty.
#pragma once

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define HZN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HZN_TSAN 1
#endif
#endif

#ifdef HZN_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace core {

#ifdef HZN_TSAN

// The waiting caller's end of a blocking hand-off: a byte of the caller's, alive until the
// call has returned.
class HandoffSync
{
public:
    HandoffSync() = default;
    HandoffSync(const HandoffSync &) = delete;
    HandoffSync &operator=(const HandoffSync &) = delete;
    void release() const { __tsan_release(const_cast<char *>(&m_byte)); }
    void acquire() const { __tsan_acquire(const_cast<char *>(&m_byte)); }

private:
    char m_byte = 0;
};

// The last member of HandedOff, and its synchronisation object: every copy or move marks a
// release at the new copy's own address once the work is in place, the destruction an
// acquire there before the work's captures go. Nothing is read to find the address, so
// the receiving side touches none of the copy before its acquire.
class TsanHandoffMark
{
public:
    TsanHandoffMark() { release(); }
    TsanHandoffMark(const TsanHandoffMark &) { release(); }
    TsanHandoffMark(TsanHandoffMark &&) noexcept { release(); }
    TsanHandoffMark &operator=(const TsanHandoffMark &)
    {
        release();
        return *this;
    }
    TsanHandoffMark &operator=(TsanHandoffMark &&) noexcept
    {
        release();
        return *this;
    }
    ~TsanHandoffMark() { acquire(); }

    void release() const { __tsan_release(const_cast<TsanHandoffMark *>(this)); }
    void acquire() const { __tsan_acquire(const_cast<TsanHandoffMark *>(this)); }
};

template <typename Work> class HandedOff
{
public:
    HandedOff(Work work, const HandoffSync *done) : m_work(std::move(work)), m_done(done) {}

    auto operator()() const
    {
        m_mark.acquire();
        if constexpr (std::is_void_v<decltype(m_work())>) {
            m_work();
            finished();
        } else {
            auto result = m_work();
            finished();
            return result;
        }
    }

private:
    // The mark last: after a blocking call Qt may free its copy on the caller's thread.
    void finished() const
    {
        if (m_done != nullptr)
            m_done->release();
        m_mark.release();
    }

    Work m_work;
    const HandoffSync *m_done;
    TsanHandoffMark m_mark;
};

template <typename Work> HandedOff<Work> handedOff(Work work)
{
    return HandedOff<Work>(std::move(work), nullptr);
}

// For a blocking call: done is the waiting caller's, released when the work is done.
template <typename Work> HandedOff<Work> handedOff(Work work, const HandoffSync &done)
{
    return HandedOff<Work>(std::move(work), &done);
}

#else

class HandoffSync
{
public:
    void release() const {}
    void acquire() const {}
};

template <typename Work> Work handedOff(Work work)
{
    return work;
}

template <typename Work> Work handedOff(Work work, const HandoffSync &)
{
    return work;
}

#endif

} // namespace core
