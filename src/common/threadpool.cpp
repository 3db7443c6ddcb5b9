#include "common/threadpool.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/threadcount.h"

namespace {
// Set on pool threads (and on the caller while it runs blocks), so a block
// that itself calls Run() does its work inline instead of deadlocking.
thread_local bool t_insideBlock = false;
} // namespace

TVLThreadPool& TVLThreadPool::Instance() {
    // The caller always works too, so one thread fewer than the cores.
    static TVLThreadPool pool(std::max(1, PhysicalCoreCount() - 1));
    return pool;
}

TVLThreadPool::TVLThreadPool(int workers) {
    workers = std::max(1, workers);
    threads_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

TVLThreadPool::~TVLThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void TVLThreadPool::Run(int count, int maxParallel, const std::function<void(int)>& block) {
    if (count <= 0) return;
    if (count == 1 || maxParallel <= 1 || t_insideBlock) {
        for (int i = 0; i < count; ++i) block(i);
        return;
    }
    std::lock_guard<std::mutex> runLock(runMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &block;
        next_ = 0;
        count_ = count;
        pending_ = count;
        helpersWanted_ = std::min({maxParallel - 1, count - 1, WorkerCount()});
        error_ = nullptr;
        ++generation_;
        published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();

    // The caller takes blocks as well; it returns only when all are done.
    t_insideBlock = true;
    for (;;) {
        int index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= count_) break;
            index = next_++;
        }
        try {
            block(index);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
    }
    t_insideBlock = false;

    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
        helpersWanted_ = 0;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

void TVLThreadPool::WorkerLoop() {
    t_insideBlock = true;
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return stop_ || (generation_ != seen && helpersWanted_ > 0); };
    for (;;) {
        if (!ready()) {
            // Operations often come in quick succession (the passes of one
            // filter, frame after frame): a worker that has just finished
            // watches for the next job a moment before it sleeps, so the job
            // does not wait for the scheduler to wake it. The wait below
            // checks again under the lock, so nothing published is missed.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
            for (int i = 0; published_.load(std::memory_order_acquire) == seen; ++i) {
                if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
                std::this_thread::yield();
            }
            lock.lock();
        }
        wake_.wait(lock, ready);
        if (stop_) return;
        seen = generation_;
        --helpersWanted_;
        const std::function<void(int)>* job = job_;
        while (next_ < count_) {
            int index = next_++;
            lock.unlock();
            try {
                (*job)(index);
            } catch (...) {
                lock.lock();
                if (!error_) error_ = std::current_exception();
                lock.unlock();
            }
            lock.lock();
            if (--pending_ == 0) done_.notify_all();
        }
    }
}
