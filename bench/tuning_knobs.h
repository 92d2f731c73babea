/*
 * Maps a "name=value" text onto one field of the matcher's DeltaTuning, so benchmarks can take
 * --tuning arguments. SetKnob parses the value once as decimal, then tries the flag names, the
 * reference rules, the two wider knobs and last the uint32 table. The first name that matches is
 * written and nothing else changes; an unmatched name returns false with the tuning untouched.
 */
#pragma once
// The matcher's knobs by name, for benchmarks that measure each one's effect.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "tools/packer/delta_engine.h"

namespace ztrx::bench {

// Sets the knob named in `assignment` ("min_inner_copy=2"); false for an unknown one.
inline bool SetKnob(ztrx::packer::DeltaTuning& tuning, const std::string& assignment) {
  std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) return false;
  std::string knob = assignment.substr(0, equals);
  char* end = nullptr;
  unsigned long value = std::strtoul(assignment.c_str() + equals + 1, &end, 10);
  // Rejects an empty value ("min_anchor=") and trailing text ("min_anchor=3x"), since strtoul
  // stops at the first non-digit.
  if (end == assignment.c_str() + equals + 1 || *end != '\0') return false;
  // Pairs a knob name with a pointer to a uint32 member of DeltaTuning, so one loop can set any of
  // them.
  struct Knob {
    const char* name;
    std::uint32_t ztrx::packer::DeltaTuning::*field;
  };
  static const Knob kKnobs[] = {
      {"min_anchor", &ztrx::packer::DeltaTuning::min_anchor},
      {"min_resume", &ztrx::packer::DeltaTuning::min_resume},
      {"probe_step", &ztrx::packer::DeltaTuning::probe_step},
      {"drop_limit", &ztrx::packer::DeltaTuning::drop_limit},
      {"min_inner_copy", &ztrx::packer::DeltaTuning::min_inner_copy},
      {"near_window", &ztrx::packer::DeltaTuning::near_window},
      {"min_near", &ztrx::packer::DeltaTuning::min_near},
      {"switch_margin", &ztrx::packer::DeltaTuning::switch_margin},
      {"min_alignment_copy", &ztrx::packer::DeltaTuning::min_alignment_copy},
      {"approx_merge_gap", &ztrx::packer::DeltaTuning::approx_merge_gap},
      {"approx_exact_run", &ztrx::packer::DeltaTuning::approx_exact_run},
  };
  // Reference rules are on or off: any nonzero value turns one on, so "ref_absolute=0" clears
  // reference_rules.absolute.
  static const std::pair<const char*, bool ztrx::ReferenceRules::*> kRules[] = {
      {"ref_absolute", &ztrx::ReferenceRules::absolute},
      {"ref_relative", &ztrx::ReferenceRules::relative},
      {"ref_section_fallback", &ztrx::ReferenceRules::section_fallback},
      {"ref_nearest_piece", &ztrx::ReferenceRules::nearest_piece},
      {"ref_rip_relative", &ztrx::ReferenceRules::rip_relative},
      {"ref_exceptions", &ztrx::ReferenceRules::exceptions},
  };
  if (knob == "predict_relocations") {
    tuning.predict_relocations = value != 0;
    return true;
  }
  if (knob == "predict_exceptions") {
    tuning.predict_exceptions = value != 0;
    return true;
  }
  if (knob == "reference_matching") {
    tuning.reference_matching = value != 0;
    return true;
  }
  for (const auto& [name, field] : kRules) {
    if (knob == name) {
      tuning.reference_rules.*field = value != 0;
      return true;
    }
  }
  if (knob == "block_matching_from") {
    // Reads the digits again with strtoull, so this knob takes the full unsigned long long value
    // rather than `value`.
    tuning.block_matching_from = std::strtoull(assignment.c_str() + equals + 1, nullptr, 10);
    return true;
  }
  if (knob == "anchor_candidates") {
    tuning.anchor_candidates = value;
    return true;
  }
  // Example: "min_inner_copy=2" splits at index 14, matches this table and stores 2 in
  // tuning.min_inner_copy.
  for (const Knob& entry : kKnobs) {
    if (knob == entry.name) {
      tuning.*entry.field = static_cast<std::uint32_t>(value);
      return true;
    }
  }
  return false;
}

}  // namespace ztrx::bench
