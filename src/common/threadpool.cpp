#include "common/threadpool.h"

#include <algorithm>
#include <chrono>

#include "common/threadcount.h"

namespace {
// Set on pool threads (and on the caller while it runs blocks), so a block
// that itself calls Run() does its work inline instead of deadlocking.
thread_local bool t_insideBlock = false;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Waits until `a` no longer holds `value` and returns what it holds then.
// The change usually comes within microseconds (the next job of a filter's
// passes or of frame after frame, a helper's last block), far sooner than the
// scheduler would wake a sleeping thread, so the value is watched for a short
// while before the thread sleeps in the kernel.
int WaitWhile(std::atomic<int>& a, int value, int spinMicros) {
    int v = a.load(std::memory_order_acquire);
    if (v != value) return v;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
    for (int i = 1;; ++i) {
        CpuRelax();
        v = a.load(std::memory_order_acquire);
        if (v != value) return v;
        if ((i & 127) == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    for (;;) {
        a.wait(value, std::memory_order_acquire);
        v = a.load(std::memory_order_acquire);
        if (v != value) return v;
    }
}
} // namespace

TVLThreadPool& TVLThreadPool::Instance() {
    // The caller always works too, so one thread fewer than the cores.
    static TVLThreadPool pool(std::max(1, PhysicalCoreCount() - 1));
    return pool;
}

TVLThreadPool::TVLThreadPool(int workers) {
    workers = std::max(1, workers);
    slots_ = std::make_unique<TSlot[]>(static_cast<size_t>(workers));
    shares_ = std::make_unique<TShare[]>(static_cast<size_t>(workers) + 1);
    threads_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { WorkerLoop(i); });
}

TVLThreadPool::~TVLThreadPool() {
    // No job is running (Run() returns only when every invitation is back),
    // so every slot is idle and its worker watches or sleeps on it.
    for (size_t i = 0; i < threads_.size(); ++i) {
        slots_[i].state.store(kStop, std::memory_order_release);
        slots_[i].state.notify_all();
    }
    for (auto& t : threads_) t.join();
}

void TVLThreadPool::TakeBlocks(int participant) {
    const std::function<void(int)>& job = *job_;
    for (int k = 0; k < participants_; ++k) {
        TShare& share = shares_[size_t((participant + k) % participants_)];
        for (;;) {
            const int index = share.next.fetch_add(1, std::memory_order_relaxed);
            if (index >= share.end) break;
            try {
                job(index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex_);
                if (!error_) error_ = std::current_exception();
            }
        }
    }
}

void TVLThreadPool::WakeHelpers(int index) {
    for (int child = 2 * index + 2; child <= 2 * index + 3 && child < helpers_; ++child)
        slots_[size_t(child)].state.notify_all();
}

void TVLThreadPool::Run(int count, int maxParallel, const std::function<void(int)>& block) {
    if (count <= 0) return;
    if (count == 1 || maxParallel <= 1 || t_insideBlock) {
        for (int i = 0; i < count; ++i) block(i);
        return;
    }
    std::lock_guard<std::mutex> runLock(runMutex_);
    // Only the workers the job can use are woken, always the first ones:
    // they are the ones still watching after the previous job, and the rest
    // sleep on undisturbed.
    const int helpers = std::min({maxParallel - 1, count - 1, WorkerCount()});
    job_ = &block;
    error_ = nullptr;
    participants_ = helpers + 1;
    for (int p = 0; p < participants_; ++p) {
        TShare& share = shares_[size_t(p)];
        share.next.store(int(int64_t(count) * p / participants_), std::memory_order_relaxed);
        share.end = int(int64_t(count) * (p + 1) / participants_);
    }
    helpers_ = helpers;
    for (int i = 0; i < helpers; ++i)
        slots_[size_t(i)].state.store(kInvited, std::memory_order_release);
    // Workers still watching see their invitation at once. Sleeping ones
    // must be woken by a system call each; the caller wakes the first two
    // and every worker that comes wakes two more (WorkerLoop), so the wake-ups
    // spread over the threads instead of queueing on the caller.
    WakeHelpers(-1);

    // The caller takes blocks as well; it returns only when all are done.
    t_insideBlock = true;
    TakeBlocks(0);
    t_insideBlock = false;

    // Every block has been handed out. A worker that has not claimed its
    // invitation yet gets nothing more to do: the invitation is taken back.
    // One that did may still run its last block, which the caller waits for.
    for (int i = 0; i < helpers; ++i) {
        std::atomic<int>& state = slots_[size_t(i)].state;
        int expected = kInvited;
        if (state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) continue;
        WaitWhile(state, kWorking, kSpinMicros);
    }
    job_ = nullptr;
    std::exception_ptr error;
    std::swap(error, error_);
    if (error) std::rethrow_exception(error);
}

void TVLThreadPool::WorkerLoop(int index) {
    t_insideBlock = true;
    TSlot& slot = slots_[size_t(index)];
    for (;;) {
        const int s = WaitWhile(slot.state, kIdle, kSpinMicros);
        if (s == kStop) return;
        int expected = kInvited;
        if (!slot.state.compare_exchange_strong(expected, kWorking, std::memory_order_acq_rel)) {
            if (expected == kStop) return;
            continue; // taken back before this worker came to it
        }
        WakeHelpers(index);
        TakeBlocks(index + 1);
        slot.state.store(kIdle, std::memory_order_release);
        slot.state.notify_all(); // the caller may be sleeping on it
    }
}
