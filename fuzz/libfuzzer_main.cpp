// The libFuzzer entry of one fuzz program: hands each input to the single target linked in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const velmora::fuzz::TargetFn fn = [] {
    auto& all = velmora::fuzz::targets();
    if (all.size() != 1) {
      std::fprintf(stderr, "a fuzz program links exactly one target, this one has %zu\n", all.size());
      std::abort();
    }
    return all.front().fn;
  }();
  fn(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
