/*
 * Runs queued tasks on threads started by the constructor. Submit and Run meet at a queue guarded
 * by the mutex, and Shutdown sets the flag under that mutex, wakes the threads and joins them.
 */
#include "cmd/brimhaven-agent/work_pool.h"

namespace brimhaven::agent {

WorkPool::WorkPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkPool::~WorkPool() { Shutdown(); }

bool WorkPool::Submit(std::function<void()> task) {
  {
    MutexLock lock(mutex_);
    if (shutdown_) return false;
    tasks_.push_back(std::move(task));
  }
  ready_.NotifyOne();
  return true;
}

void WorkPool::Shutdown() {
  {
    MutexLock lock(mutex_);
    shutdown_ = true;
    tasks_.clear();
  }
  ready_.NotifyAll();
  for (std::thread& thread : threads_) {
    // A task must not call Shutdown, as its thread would join itself.
    if (thread.joinable()) thread.join();
  }
}

void WorkPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mutex_);
      ready_.Wait(mutex_,
                  [this]() BRIMHAVEN_REQUIRES(mutex_) { return shutdown_ || !tasks_.empty(); });
      if (shutdown_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so other threads can queue and take tasks meanwhile.
    task();
  }
}

}  // namespace brimhaven::agent
