// Hand-offs between threads that ThreadSanitizer cannot see: Qt queues work to another
// thread under its own futex locks, and Debian's Qt is not built with ThreadSanitizer.
// handedOff(work) wraps a functor given to QMetaObject::invokeMethod: the wrapper marks a
// release once Qt has copied it into its queued call, an acquire when the call runs on the
// other thread, a release when the work is done and an acquire when Qt frees its copy
// (after a blocking call, on the caller's thread), so that ThreadSanitizer orders these and
// still reports any access of ours that no hand-off orders. The marks of one hand-off are
// made on a token of its own, shared by Qt's copies: two unrelated hand-offs order nothing.
// After a blocking call the caller marks acquired() on its wrapper before it reads what the
// work wrote. Empty in other builds.
#pragma once

#include <memory>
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
// The address one hand-off's marks are made on.
class TsanHandoffToken
{
public:
    TsanHandoffToken() : m_token(std::make_shared<char>()) {}
    void release() const { __tsan_release(m_token.get()); }
    void acquire() const { __tsan_acquire(m_token.get()); }

private:
    std::shared_ptr<char> m_token;
};
#else
class TsanHandoffToken
{
public:
    void release() const {}
    void acquire() const {}
};
#endif

// The last member of HandedOff: every copy or move marks a release after the work is in
// place, the destruction an acquire before the work's captures go.
class TsanHandoffMark
{
public:
    TsanHandoffMark() { m_token.release(); }
    TsanHandoffMark(const TsanHandoffMark &other) : m_token(other.m_token) { m_token.release(); }
    TsanHandoffMark(TsanHandoffMark &&other) noexcept : m_token(other.m_token) { m_token.release(); }
    TsanHandoffMark &operator=(const TsanHandoffMark &other)
    {
        m_token = other.m_token;
        m_token.release();
        return *this;
    }
    TsanHandoffMark &operator=(TsanHandoffMark &&other) noexcept
    {
        m_token = other.m_token;
        m_token.release();
        return *this;
    }
    ~TsanHandoffMark() { m_token.acquire(); }

    const TsanHandoffToken &token() const { return m_token; }

private:
    TsanHandoffToken m_token;
};

template <typename Work> class HandedOff
{
public:
    explicit HandedOff(Work work) : m_work(std::move(work)) {}

    auto operator()() const
    {
        m_mark.token().acquire();
        if constexpr (std::is_void_v<decltype(m_work())>) {
            m_work();
            m_mark.token().release();
        } else {
            auto result = m_work();
            m_mark.token().release();
            return result;
        }
    }

    // After a blocking call: what the work wrote is ordered before what follows.
    void acquired() const { m_mark.token().acquire(); }

private:
    Work m_work;
    TsanHandoffMark m_mark;
};

template <typename Work> HandedOff<Work> handedOff(Work work)
{
    return HandedOff<Work>(std::move(work));
}

} // namespace core
