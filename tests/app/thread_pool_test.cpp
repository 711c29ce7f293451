/*
 * Checks that the pool runs each job handed to it, also with zero threads asked for, and that its
 * destructor finishes what is still queued.
 */
#include "app/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>

namespace {

TEST(ThreadPool, RunsEveryJobAndDrainsTheQueueOnDestruction) {
  std::atomic<int> ran{0};
  {
    app::ThreadPool pool(3);
    for (int i = 0; i < 1000; ++i) pool.submit([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 1000);
}

TEST(ThreadPool, JobsRunConcurrentlyOnSeparateThreads) {
  app::ThreadPool pool(4);
  // A job counts itself in and then blocks, so no thread can take a second one before all four
  // have started.
  std::latch all_started(4);
  std::latch release(1);
  std::mutex m;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 4; ++i)
    pool.submit([&] {
      {
        std::lock_guard lock(m);
        ids.insert(std::this_thread::get_id());
      }
      all_started.count_down();
      release.wait();
    });
  all_started.wait();  // would hang if the pool ran fewer than four at once
  release.count_down();
  std::lock_guard lock(m);
  EXPECT_EQ(ids.size(), 4u);
}

TEST(ThreadPool, AJobMaySubmitAnother) {
  std::atomic<int> ran{0};
  std::latch done(2);
  // Declared after ran and done, so it is destroyed first, while its jobs may still use them.
  app::ThreadPool pool(1);
  pool.submit([&] {
    ran++;
    pool.submit([&] {
      ran++;
      done.count_down();
    });
    done.count_down();
  });
  done.wait();
  EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadPool, ZeroThreadsStillRunsJobs) {
  std::atomic<int> ran{0};
  {
    app::ThreadPool pool(0);
    pool.submit([&] { ran++; });
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
