// The threads that compress the pieces of one variable: a fixed set of
// workers taking jobs from one queue, in the order given, each job marked
// done when its worker has run it. What a job is and how it is run belongs to
// the owner; the pool knows only the queue and the completion.
#ifndef MATSUITE_WRITE_POOL_H
#define MATSUITE_WRITE_POOL_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace mat::level5::wr {

// What the pool runs; owners derive their jobs from it.
struct PoolJob {
    bool done = false;  // guarded by the pool's lock while the job is queued
};

class WorkerPool {
public:
    // Runs job on worker number worker (0 to size() - 1), on that thread.
    using Run = void (*)(void *owner, PoolJob *job, int worker);

    WorkerPool() = default;
    ~WorkerPool() { stop(); }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Starts up to count workers (fewer when the system gives no more
    // threads); false when none was started.
    bool start(int count, Run run, void *owner);
    int size() const { return static_cast<int>(workers_.size()); }
    // Queues job, which the caller leaves alone until it is done.
    void submit(PoolJob *job);
    bool isDone(const PoolJob *job);
    void wait(const PoolJob *job);
    // Runs what is queued, then ends the workers.
    void stop();

private:
    void loop(int worker);

    Run run_ = nullptr;
    void *owner_ = nullptr;
    std::mutex lock_;
    std::condition_variable work_, finished_;
    std::deque<PoolJob *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace mat::level5::wr

#endif
