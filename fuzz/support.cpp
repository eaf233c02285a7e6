// The registry and the failure report of the fuzz targets.
#include "support.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

namespace {

void abort_on_failure(const std::string& report) {
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

FailureHandler g_handler = &abort_on_failure;

}  // namespace

// A function-local static is built on first use, so static initializers in other source files can
// register targets whatever order they run in.
std::vector<Target>& targets() {
  static std::vector<Target> all;
  return all;
}

// The constant result lets VELMORA_FUZZ_TARGET register through the initializer of a static bool.
// Only the name pointer is stored, so the string must outlive the registry.
bool register_target(const char* name, TargetFn fn) {
  targets().push_back(Target{name, fn});
  return true;
}

void set_failure_handler(FailureHandler handler) { g_handler = handler ? handler : &abort_on_failure; }

void fail(const char* expression, const char* file, int line, std::string_view detail) {
  std::string report = "fuzz check failed: ";
  report += expression;
  report += " at ";
  report += file;
  report += ':';
  report += std::to_string(line);
  if (!detail.empty()) {
    report += ": ";
    report += printable(detail);
  }
  report += '\n';
  g_handler(report);
}

std::string printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and break the range test and the
    // kHex index.
    const auto b = static_cast<unsigned char>(c);
    // A backslash is escaped too, as \x5c, so it can't be mistaken for the start of an escape.
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace velmora::fuzz
