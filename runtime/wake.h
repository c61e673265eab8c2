// wake.h: a wake-up for threads that sleep until they have news: a count of wake-ups and a
// condition. A thread reads the count, does its work, then waits from that count, so a wake-up
// that came while it worked ends the wait at once. Make it with new and never delete it: threads
// may still wait on it when the process ends, and a condition destroyed under a waiter hangs.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include "runtime/types.h"

class sys_wake_t {
public:
    u64 seen(void)
    {
        std::lock_guard<std::mutex> g(mx_);
        return gen_;
    }
    void wake(void)
    {
        {
            std::lock_guard<std::mutex> g(mx_);
            gen_++;
        }
        cv_.notify_all();
    }
    // At most ms, less when a wake-up came after the count `seen` was read.
    void wait(u64 seen, u32 ms)
    {
        std::unique_lock<std::mutex> g(mx_);
        cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return gen_ != seen; });
    }

private:
    std::mutex mx_;
    std::condition_variable cv_;
    u64 gen_ = 0;
};
