// A fixed team of worker threads for the host's iteration services.
//
// run() hands out the task numbers 0 .. tasks - 1, each exactly once, to the
// calling thread (worker 0) and the pool's own threads (workers 1 .. size - 1),
// and returns when every task has finished. The caller always takes part, so a
// task may itself call run() on the same pool, and several threads may call
// run() at once: a busy pool only means the caller does more of its own tasks.
// A pool of size 1 has no threads of its own and runs everything on the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::refhost {

class WorkerPool {
 public:
  // The body of a task: (context, worker index, task number). It must not throw.
  using TaskFn = void (*)(void* context, int worker, std::int32_t task) noexcept;

  // size >= 1 workers in all, the caller included; throws std::invalid_argument otherwise.
  explicit WorkerPool(int size);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const noexcept { return size_; }

  void run(std::int32_t tasks, TaskFn fn, void* context);

  // Convenience over run() for a callable taking (worker, task).
  template <typename F>
  void for_each(std::int32_t tasks, F& body) {
    run(tasks, [](void* c, int worker, std::int32_t task) noexcept { (*static_cast<F*>(c))(worker, task); },
        &body);
  }

 private:
  struct Job;
  void worker_loop(int worker);
  static void claim_tasks(Job& job, int worker) noexcept;

  int size_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_left_;
  std::deque<Job*> queue_;  // jobs that may still have unclaimed tasks
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::refhost
