#pragma once
// Runs numbered tasks on several threads while keeping their results in task
// order, so that what the packer writes never depends on the thread count or
// on scheduling.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ztrx::packer {

// The number of threads `requested` asks for: 0 means one per hardware thread
// (at least one).
unsigned ThreadCount(unsigned requested);

struct TaskLimits {
  unsigned threads = 1;  // the caller's thread counts as one
  // Tasks start only while the weights of the tasks in flight stay within this
  // budget; a task heavier than the budget runs alone.
  std::uint64_t weight_budget = UINT64_MAX;
};

// Calls task(i) once for each i in [0, count), on up to `limits.threads`
// threads (the caller's among them), starting tasks in increasing order of i.
// task(i) must not throw, may run on any of the threads, and reports its own
// result (each task writes only its own slot). Once a task returns false, no
// task above it starts; every task below it still runs, so the first failure
// in task order is the one a single thread would have met. Returns when every
// started task has finished. If no further thread can be started, fewer are used.
void RunTasksInOrder(std::size_t count, const TaskLimits& limits,
                     const std::function<std::uint64_t(std::size_t)>& weight,
                     const std::function<bool(std::size_t)>& task);

}  // namespace ztrx::packer
