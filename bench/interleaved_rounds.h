#pragma once
// Timing in interleaved rounds, for benchmark figures on a shared, noisy
// machine: each round runs every side once, one after the other, so that all
// sides see the same load; a side's figure is the median of its per-round
// ratios to the baseline side, which a burst of load on one round cannot move.

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ztrx::bench {

// The middle value (the upper one of an even count); `values` is not empty.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds on `clock`: CLOCK_MONOTONIC for wall time, CLOCK_THREAD_CPUTIME_ID
// for pure computation (page faults included), which other processes disturb less.
inline double Now(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One side of a comparison: `prepare` runs untimed before each timed `run`.
struct Side {
  std::string name;
  std::function<void()> run;
  std::function<void()> prepare = [] {};
};

// A side's figures over all rounds.
struct SideFigures {
  double median_seconds = 0;
  double median_ratio = 0;  // median over the rounds of this side's time / the baseline's
  double lowest_ratio = 0;  // the spread of the per-round ratios
  double highest_ratio = 0;
};

// Runs `rounds` rounds (at least one) of every side in order and returns each
// side's figures, in the order of `sides`, against `sides[baseline]`.
inline std::vector<SideFigures> RunInterleaved(const std::vector<Side>& sides, std::size_t baseline, int rounds,
                                               clockid_t clock = CLOCK_MONOTONIC) {
  std::vector<std::vector<double>> seconds(sides.size());
  std::vector<std::vector<double>> ratios(sides.size());
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> this_round;
    for (const Side& side : sides) {
      side.prepare();
      const double start = Now(clock);
      side.run();
      this_round.push_back(Now(clock) - start);
    }
    for (std::size_t i = 0; i < sides.size(); ++i) {
      seconds[i].push_back(this_round[i]);
      ratios[i].push_back(this_round[i] / this_round[baseline]);
    }
  }
  std::vector<SideFigures> figures(sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    figures[i].median_seconds = Median(seconds[i]);
    figures[i].median_ratio = Median(ratios[i]);
    figures[i].lowest_ratio = *std::min_element(ratios[i].begin(), ratios[i].end());
    figures[i].highest_ratio = *std::max_element(ratios[i].begin(), ratios[i].end());
  }
  return figures;
}

}  // namespace ztrx::bench
