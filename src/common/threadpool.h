// TVLThreadPool: a small pool of worker threads for splitting one operation
// into blocks (the horizontal pass of the resampler, filters of proc/).
//
// Invariants: the pool is process-wide, created on first use and sized from
// the physical core count; Run() hands out `count` block indexes and returns
// only after every block has finished, so callers may keep their data on the
// stack. Blocks must not touch shared mutable state; no locks are taken by
// callers. An exception thrown by a block is captured and rethrown from Run()
// (the first one wins) after all blocks have finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TVLThreadPool {
  public:
    // The shared pool, sized from PhysicalCoreCount() (at least one worker).
    static TVLThreadPool& Instance();

    explicit TVLThreadPool(int workers);
    ~TVLThreadPool();
    TVLThreadPool(const TVLThreadPool&) = delete;
    TVLThreadPool& operator=(const TVLThreadPool&) = delete;

    int WorkerCount() const { return static_cast<int>(threads_.size()); }

    // Runs block(0) .. block(count - 1), at most `maxParallel` at a time (the
    // calling thread takes part), and waits for all of them. With count <= 1
    // or maxParallel <= 1 everything runs on the calling thread. Run() may be
    // called from one thread at a time; nested calls from a block run inline.
    void Run(int count, int maxParallel, const std::function<void(int)>& block);

  private:
    void WorkerLoop();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::mutex runMutex_; // one Run() at a time
    const std::function<void(int)>* job_ = nullptr;
    int next_ = 0;          // next block index to hand out
    int count_ = 0;         // blocks of the current job
    int pending_ = 0;       // blocks not finished yet
    int helpersWanted_ = 0; // workers still allowed to join the current job
    unsigned generation_ = 0;
    // generation_ as last published, read by workers without the lock while
    // they watch for the next job.
    std::atomic<unsigned> published_{0};
    static constexpr int kSpinMicros = 50;
    bool stop_ = false;
    std::exception_ptr error_;
};
