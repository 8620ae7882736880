// The compressor's worker threads (write_pool.h).
#include "level5/write_pool.h"

namespace mat::level5::wr {

namespace {

// A worker thread's entry. A type of this file alone, so that the thread's
// internals made for it stay out of the library's exports.
struct Entry {
    WorkerPool *pool;
    int worker;
    void (*loop)(WorkerPool *, int);
    void operator()() const { loop(pool, worker); }
};

}  // namespace

bool WorkerPool::start(int count, Run run, void *owner)
{
    run_ = run;
    owner_ = owner;
    stopping_ = false;
    workers_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        try {
            workers_.emplace_back(
                Entry{this, i, [](WorkerPool *pool, int worker) { pool->loop(worker); }});
        } catch (...) {
            break;  // no more threads to be had: fewer workers
        }
    }
    return !workers_.empty();
}

void WorkerPool::submit(PoolJob *job)
{
    {
        std::lock_guard<std::mutex> held(lock_);
        job->done = false;
        queue_.push_back(job);
    }
    work_.notify_one();
}

bool WorkerPool::isDone(const PoolJob *job)
{
    std::lock_guard<std::mutex> held(lock_);
    return job->done;
}

void WorkerPool::wait(const PoolJob *job)
{
    std::unique_lock<std::mutex> held(lock_);
    finished_.wait(held, [&] { return job->done; });
}

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
    workers_.clear();
}

void WorkerPool::loop(int worker)
{
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        work_.wait(held, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        PoolJob *job = queue_.front();
        queue_.pop_front();
        held.unlock();
        run_(owner_, job, worker);
        held.lock();
        job->done = true;
        finished_.notify_all();
    }
}

}  // namespace mat::level5::wr
