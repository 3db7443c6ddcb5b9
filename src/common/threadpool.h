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
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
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
    // One worker's invitation: kIdle until the caller invites it to the
    // current job (kInvited); the worker claims it (kWorking) and hands it
    // back (kIdle) when the job's blocks are gone. An invitation the worker
    // has not claimed when the job is over is taken back by the caller, so a
    // worker the scheduler wakes late never holds up the job's end.
    struct alignas(64) TSlot {
        std::atomic<int> state{0};
    };
    static constexpr int kIdle = 0, kInvited = 1, kWorking = 2, kStop = 3;

    // The blocks of one participant of a job (the caller is participant 0,
    // worker i participant i + 1): a run of consecutive blocks, the same run
    // for the same participant in every job of the same shape, so frame after
    // frame each thread meets the rows it touched before still in its caches.
    // A participant that has finished its own run takes blocks from the
    // others' runs, so a thread the scheduler holds up only delays its own.
    struct alignas(64) TShare {
        std::atomic<int> next{0};
        int end = 0;
    };

    void WorkerLoop(int index);
    // Wakes the two helpers below `index` in the wake-up tree of the current
    // job (the caller is -1, worker i has 2i + 2 and 2i + 3).
    void WakeHelpers(int index);
    // Takes block indexes of the current job until none is left, its own
    // share first.
    void TakeBlocks(int participant);

    std::vector<std::thread> threads_;
    std::unique_ptr<TSlot[]> slots_;
    std::unique_ptr<TShare[]> shares_; // one per worker, and the caller's
    std::mutex runMutex_;              // one Run() at a time
    // The current job, written by Run() before the invitations go out and
    // read by a worker only after it has claimed one.
    const std::function<void(int)>* job_ = nullptr;
    int participants_ = 0;
    int helpers_ = 0; // workers invited to the current job: 0 .. helpers_ - 1
    std::mutex errorMutex_;
    std::exception_ptr error_;
    // How long a worker that has just finished watches for the next job, and
    // the caller for its helpers' last blocks, before sleeping.
    static constexpr int kSpinMicros = 50;
};
