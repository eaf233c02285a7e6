// The frame every fuzz target is written in: registration by name, the check that reports a
// broken property, and a reader that splits one input into the choices and texts a target
// needs. Not a test framework: the libFuzzer driver and the replay test decide what a failed
// check does (abort for the fuzzer, a recorded failure for the replay test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

using TargetFn = void (*)(std::string_view input);

struct Target {
  const char* name;
  TargetFn fn;
};

// Every target linked into this program, in registration order.
std::vector<Target>& targets();
bool register_target(const char* name, TargetFn fn);

// What a failed check does; the default prints the report and aborts, so that libFuzzer keeps
// the input as a crash.
using FailureHandler = void (*)(const std::string& report);
void set_failure_handler(FailureHandler handler);
void fail(const char* expression, const char* file, int line, std::string_view detail);

// Bytes shown in a report: printable ASCII as is, the rest as \xNN.
std::string printable(std::string_view bytes);

// Takes choices from the front of an input and hands out the rest as text.
class Input {
 public:
  explicit Input(std::string_view data) noexcept : data_(data) {}

  std::uint8_t byte() noexcept {
    if (data_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(data_.front());
    data_.remove_prefix(1);
    return b;
  }
  // Eight bytes (fewer at the end, zero-filled) as the bits of a double or an integer.
  std::uint64_t u64() noexcept {
    std::uint64_t v = 0;
    const std::size_t n = data_.size() < 8 ? data_.size() : 8;
    std::memcpy(&v, data_.data(), n);
    data_.remove_prefix(n);
    return v;
  }
  // The text up to the next byte `sep` (which is consumed), or all that is left.
  std::string_view until(char sep) noexcept {
    const std::size_t at = data_.find(sep);
    std::string_view part = data_.substr(0, at);
    data_.remove_prefix(at == std::string_view::npos ? data_.size() : at + 1);
    return part;
  }
  std::string_view rest() noexcept {
    std::string_view all = data_;
    data_ = {};
    return all;
  }
  bool empty() const noexcept { return data_.empty(); }

 private:
  std::string_view data_;
};

}  // namespace velmora::fuzz

#define VELMORA_FUZZ_CONCAT_(a, b) a##b
#define VELMORA_FUZZ_CONCAT(a, b) VELMORA_FUZZ_CONCAT_(a, b)

// Defines the body of the target `name`, a function of the whole input:
//   VELMORA_FUZZ_TARGET(uuid, input) { ... }
#define VELMORA_FUZZ_TARGET(name, input)                                                        \
  static void VELMORA_FUZZ_CONCAT(velmora_fuzz_, name)(std::string_view);                      \
  [[maybe_unused]] static const bool VELMORA_FUZZ_CONCAT(velmora_fuzz_registered_, name) =      \
      ::velmora::fuzz::register_target(#name, &VELMORA_FUZZ_CONCAT(velmora_fuzz_, name));       \
  static void VELMORA_FUZZ_CONCAT(velmora_fuzz_, name)(std::string_view input)

// A property that must hold; on failure reports and leaves the enclosing function (returning
// nothing, or `value` with FUZZ_CHECK_OR), so later steps never run on a broken value.
#define FUZZ_CHECK_OR(cond, detail, value)                              \
  do {                                                                  \
    if (!(cond)) {                                                      \
      ::velmora::fuzz::fail(#cond, __FILE__, __LINE__, (detail));       \
      return value;                                                     \
    }                                                                   \
  } while (false)
#define FUZZ_CHECK(cond, detail) FUZZ_CHECK_OR(cond, detail, )
