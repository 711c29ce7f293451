// The task runtime of task commands: a pool of task workers and a pool of blocking workers.
//
// Both pools start on first use and live until the process ends. submit() never blocks the
// caller; run_blocking() is for a task that hands its work to the blocking pool and waits.
#pragma once

#include <functional>

namespace app {

// Runs `job` on a task worker.
void submit_task(std::function<void()> job);

// Runs `job` on the blocking pool and waits for it (called from a task worker).
void run_blocking(std::function<void()> job);

}  // namespace app
