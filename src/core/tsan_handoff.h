// Hand-offs between threads that ThreadSanitizer cannot see: Qt queues work to another
// thread under its own futex locks, and Debian's Qt is not built with ThreadSanitizer. The
// sending side calls tsanRelease(token) before the hand-off and the receiving side
// tsanAcquire(token) where the work runs, so that ThreadSanitizer orders the two and still
// reports any access of ours that no hand-off orders. Empty in other builds.
#pragma once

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

inline void tsanRelease([[maybe_unused]] const void *token)
{
#ifdef HZN_TSAN
    __tsan_release(const_cast<void *>(token));
#endif
}

inline void tsanAcquire([[maybe_unused]] const void *token)
{
#ifdef HZN_TSAN
    __tsan_acquire(const_cast<void *>(token));
#endif
}

} // namespace core
