#include "app/task_runtime.h"

#include <future>
#include <thread>

#include "app/thread_pool.h"

namespace app {
namespace {

// Never destroyed: tasks may still run while the process ends (it ends with _exit).
ThreadPool& task_pool() {
  static ThreadPool* pool = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

// Blocking work (network, key derivation) gets its own threads so it never starves tasks.
ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(16);
  return *pool;
}

}  // namespace

void submit_task(std::function<void()> job) { task_pool().submit(std::move(job)); }

void run_blocking(std::function<void()> job) {
  std::promise<void> done;
  auto finished = done.get_future();
  blocking_pool().submit([&] {
    job();
    done.set_value();
  });
  finished.wait();
}

}  // namespace app
