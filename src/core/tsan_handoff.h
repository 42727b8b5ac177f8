// Hand-offs between threads that ThreadSanitizer cannot see: Qt queues work to another
// thread under its own futex locks, and Debian's Qt is not built with ThreadSanitizer.
// handedOff(work) wraps a functor given to QMetaObject::invokeMethod: the wrapper marks a
// release once Qt has copied it into its queued call, an acquire when the call runs on the
// other thread, a release when the work is done and an acquire when Qt frees its copy
// (after a blocking call, on the caller's thread), so that ThreadSanitizer orders these and
// still reports any access of ours that no hand-off orders. After a blocking call the caller
// marks tsanAcquire() before it reads what the work wrote.
// Empty in other builds.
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
inline void *tsanHandoffToken()
{
    static char token;
    return &token;
}
inline void tsanRelease()
{
    __tsan_release(tsanHandoffToken());
}
inline void tsanAcquire()
{
    __tsan_acquire(tsanHandoffToken());
}
#else
inline void tsanRelease() {}
inline void tsanAcquire() {}
#endif

// The last member of HandedOff: every copy or move marks a release after the work is in
// place, the destruction an acquire before the work's captures go.
struct TsanHandoffMark
{
    TsanHandoffMark() { tsanRelease(); }
    TsanHandoffMark(const TsanHandoffMark &) { tsanRelease(); }
    TsanHandoffMark(TsanHandoffMark &&) noexcept { tsanRelease(); }
    TsanHandoffMark &operator=(const TsanHandoffMark &)
    {
        tsanRelease();
        return *this;
    }
    TsanHandoffMark &operator=(TsanHandoffMark &&) noexcept
    {
        tsanRelease();
        return *this;
    }
    ~TsanHandoffMark() { tsanAcquire(); }
};

template <typename Work> class HandedOff
{
public:
    explicit HandedOff(Work work) : m_work(std::move(work)) {}

    auto operator()() const
    {
        tsanAcquire();
        if constexpr (std::is_void_v<decltype(m_work())>) {
            m_work();
            tsanRelease();
        } else {
            auto result = m_work();
            tsanRelease();
            return result;
        }
    }

private:
    Work m_work;
    TsanHandoffMark m_mark;
};

template <typename Work> HandedOff<Work> handedOff(Work work)
{
    return HandedOff<Work>(std::move(work));
}

} // namespace core
