// What the checks cost in package bytes: each pair of trees packed twice with
// the default settings, once with every entry inside a Checked entry (the
// default) and once without, all else equal. Prints one Markdown row a pair
// and a total row.
//
//   checked_cost LABEL OLD-DIR NEW-DIR [LABEL OLD-DIR NEW-DIR ...]

#include <cstdio>
#include <string>

#include "tools/packer/packer.h"

namespace {

struct Sizes {
  std::uint64_t entries = 0, unchecked = 0, checked = 0;
};

bool Pack(const std::string& old_root, const std::string& new_root, bool checked, ztrx::packer::BuildResult& out) {
  ztrx::packer::BuildOptions options;
  options.old_roots = {old_root};
  options.new_root = new_root;
  options.checked = checked;
  out = ztrx::packer::BuildPackage(options);
  if (out.outcome == ztrx::packer::BuildOutcome::Built) return true;
  for (const std::string& problem : out.problems) std::fprintf(stderr, "checked_cost: %s\n", problem.c_str());
  return false;
}

void Row(const char* label, const Sizes& sizes) {
  const double difference = static_cast<double>(sizes.checked) - static_cast<double>(sizes.unchecked);
  std::printf("| %s | %llu | %llu | %llu | %+.0f | %.1f | %.4f |\n", label, static_cast<unsigned long long>(sizes.entries),
              static_cast<unsigned long long>(sizes.unchecked), static_cast<unsigned long long>(sizes.checked),
              difference, sizes.entries ? difference / static_cast<double>(sizes.entries) : 0.0,
              sizes.unchecked ? static_cast<double>(sizes.checked) / static_cast<double>(sizes.unchecked) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: checked_cost LABEL OLD-DIR NEW-DIR [LABEL OLD-DIR NEW-DIR ...]\n");
    return 2;
  }
  std::printf("| pair | entries | package without checks | with checks | bytes | bytes an entry | with / without |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  Sizes total;
  for (int i = 1; i + 2 < argc; i += 3) {
    ztrx::packer::BuildResult plain, checked;
    if (!Pack(argv[i + 1], argv[i + 2], false, plain) || !Pack(argv[i + 1], argv[i + 2], true, checked)) return 1;
    // The same plan either way: only the wrappers differ.
    if (plain.entries.size() != checked.entries.size()) {
      std::fprintf(stderr, "checked_cost: %s: the plans differ\n", argv[i]);
      return 1;
    }
    Sizes sizes{plain.entries.size(), plain.package.size(), checked.package.size()};
    Row(argv[i], sizes);
    total.entries += sizes.entries;
    total.unchecked += sizes.unchecked;
    total.checked += sizes.checked;
  }
  Row("**total**", total);
  return 0;
}
