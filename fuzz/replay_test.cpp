// Replays every kept fuzz input (the seeds of each corpus and the inputs that once broke a
// target) through the same targets the fuzzer runs, so each stays a regression test of the
// ordinary build; not a fuzzer itself.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace fs = std::filesystem;

namespace {

// Filled by record() while a target runs and cleared before each input, so a report is blamed on
// the right file. It is a global because FailureHandler is a plain function pointer and can carry
// no state.
std::vector<std::string> g_reports;

void record(const std::string& report) { g_reports.push_back(report); }

std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> files;
  // A missing directory gives an empty list instead of a throw from directory_iterator, so a
  // target needs no regressions directory; missing seeds are caught by the test itself.
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // directory_iterator promises no order; sorting keeps runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& t : velmora::fuzz::targets()) names.emplace_back(t.name);
  return names;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, KeptInputsHoldEveryProperty) {
  const auto& all = velmora::fuzz::targets();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.name == GetParam(); });
  ASSERT_NE(it, all.end());
  const fs::path root = fs::path(VELMORA_SOURCE_DIR) / "fuzz";
  const auto seeds = inputs_in(root / "corpus" / GetParam());
  EXPECT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/" << GetParam();
  auto files = seeds;
  const auto regressions = inputs_in(root / "regressions" / GetParam());
  files.insert(files.end(), regressions.begin(), regressions.end());

  // With record installed, a failed check returns from the target instead of aborting the process,
  // so the remaining files still run.
  velmora::fuzz::set_failure_handler(&record);
  for (const auto& file : files) {
    g_reports.clear();
    it->fn(read_file(file));
    for (const auto& report : g_reports) ADD_FAILURE() << file.string() << ": " << report;
  }
  velmora::fuzz::set_failure_handler(nullptr);
}

// GoogleTest expands the parameters in InitGoogleTest, after the static initializers of the linked
// targets have registered them.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
