#include "refhost/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace ostrel::refhost {

struct WorkerPool::Job {
  TaskFn fn;
  void* context;
  std::int32_t tasks;
  std::atomic<std::int32_t> next{0};
  int attached = 0;  // pool threads inside claim_tasks for this job; guarded by mutex_
};

WorkerPool::WorkerPool(int size) : size_(size) {
  if (size < 1) throw std::invalid_argument("a worker pool needs at least one worker");
  threads_.reserve(static_cast<std::size_t>(size - 1));
  for (int w = 1; w < size; ++w) threads_.emplace_back([this, w] { worker_loop(w); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::claim_tasks(Job& job, int worker) noexcept {
  for (std::int32_t task = job.next.fetch_add(1); task < job.tasks; task = job.next.fetch_add(1)) {
    job.fn(job.context, worker, task);
  }
}

void WorkerPool::run(std::int32_t tasks, TaskFn fn, void* context) {
  if (tasks <= 0) return;
  Job job{fn, context, tasks};
  const bool share = size_ > 1 && tasks > 1;
  if (share) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&job);
    }
    work_ready_.notify_all();
  }
  claim_tasks(job, 0);
  if (!share) return;
  // Every task has been claimed; the job is done once no pool thread is still
  // inside one of them. Only then may it leave the queue and this frame.
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::find(queue_.begin(), queue_.end(), &job);
  if (it != queue_.end()) queue_.erase(it);
  job_left_.wait(lock, [&job] { return job.attached == 0; });
}

void WorkerPool::worker_loop(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job* job = queue_.front();
    ++job->attached;
    lock.unlock();
    claim_tasks(*job, worker);
    lock.lock();
    // An exhausted job leaves the queue so that idle workers do not spin on it.
    if (!queue_.empty() && queue_.front() == job) queue_.pop_front();
    if (--job->attached == 0) job_left_.notify_all();
  }
}

}  // namespace ostrel::refhost
