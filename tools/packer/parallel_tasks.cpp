/*
 * Spreads numbered tasks over threads that all run the same loop under one mutex. Each thread
 * claims the lowest unclaimed index, so tasks start in index order. A task starts only when
 * nothing is running or the weights in flight leave room for its weight. A failed task lowers the
 * shared stop index. Every finish wakes all waiting threads so they check the stop index and the
 * budget again.
 */
#include "tools/packer/parallel_tasks.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ztrx::packer {

unsigned ThreadCount(unsigned requested) {
  if (requested != 0) return requested;
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

void RunTasksInOrder(std::size_t count, const TaskLimits& limits,
                     const std::function<std::uint64_t(std::size_t)>& weight,
                     const std::function<bool(std::size_t)>& task) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t first_failure = count;  // no task at or above it starts
  std::size_t running = 0;
  std::uint64_t in_flight = 0;

  auto work = [&] {
    std::unique_lock lock(mutex);
    while (true) {
      std::uint64_t next_weight = 0;
      changed.wait(lock, [&] {
        if (next >= first_failure || next >= count) return true;
        next_weight = weight(next);
        // Checking in_flight against the budget first keeps the subtraction from wrapping; e.g.
        // with budget 10 and 6 in flight, a weight of 5 waits and a weight of 4 starts.
        return running == 0 || (in_flight <= limits.weight_budget && next_weight <= limits.weight_budget - in_flight);
      });
      if (next >= first_failure || next >= count) return;
      std::size_t mine = next++;
      ++running;
      in_flight += next_weight;
      lock.unlock();
      bool succeeded = task(mine);
      lock.lock();
      --running;
      in_flight -= next_weight;
      // Only the lowest failing index is kept, so tasks already running above it finish while none
      // above it starts.
      if (!succeeded && mine < first_failure) first_failure = mine;
      changed.notify_all();
    }
  };

  std::vector<std::thread> helpers;
  std::size_t wanted = std::min<std::size_t>(limits.threads, count);
  if (wanted > 1) helpers.reserve(wanted - 1);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no thread to be had: those already started (and this one) carry on
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace ztrx::packer
