// The small asynchronous runtime that webhook deliveries run on: worker threads that run jobs,
// a timer queue, and an I/O driver that runs the HTTP library's transfers side by side, in a
// multi-threaded form (one worker per processor) and a single-threaded form (one thread that
// does everything). Not a general scheduler: jobs are plain callables that run to their end,
// and a job that waits for something schedules its continuation instead of blocking.
//
// Shutting a runtime down stops and joins every thread it started and drops all pending work
// at once: queued jobs, timers not yet due and transfers in flight are destroyed without
// running, so whatever they captured is released.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::events {

namespace detail {
struct RuntimeCore;
}

// One transfer for the I/O driver: an easy handle of the HTTP library, and what to do when it
// has ended. The driver owns the transfer from `start_transfer` on; it destroys it (the handle
// with it) after `finished` has run, or unrun at shutdown.
class Transfer {
 public:
  virtual ~Transfer() = default;
  // The library's easy handle (a CURL*), fully set up; the driver only adds and removes it.
  virtual void* easy_handle() noexcept = 0;
  // Runs as a job once the transfer has ended, with the library's result code.
  virtual void finished(int result_code) = 0;
};

enum class RuntimeFlavor : std::uint8_t {
  MultiThread,    // worker threads run jobs; one more thread drives timers and I/O
  CurrentThread,  // one thread drives timers and I/O and runs every job itself
};

// A shared reference to a running runtime: spawning work on it, but not owning its threads.
// Work handed to a runtime that has shut down is dropped at once.
class RuntimeHandle {
 public:
  using Job = std::move_only_function<void()>;

  // Runs `job` on one of the runtime's threads, soon.
  void spawn(Job job) const;
  // Runs `job` once `delay` has passed; no thread is held while waiting.
  void spawn_after(std::chrono::nanoseconds delay, Job job) const;
  // Hands a transfer to the I/O driver.
  void start_transfer(std::unique_ptr<Transfer> transfer) const;

  RuntimeFlavor flavor() const noexcept;
  // Threads that run jobs: the workers, or 1 for the single-threaded form.
  std::size_t worker_count() const noexcept;
  // Threads started by the runtime that have not ended yet (for tests and diagnostics).
  std::size_t live_threads() const noexcept;

  // The runtime whose thread is calling, if any.
  static std::optional<RuntimeHandle> current();

  friend bool operator==(const RuntimeHandle& a, const RuntimeHandle& b) noexcept {
    return a.core_ == b.core_;
  }

 private:
  friend class Runtime;
  explicit RuntimeHandle(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::RuntimeCore> core_;
};

// The owner of a runtime's threads. Its threads start when it is built; destroying it (or
// `shutdown`) stops and joins them and drops every pending job, timer and transfer.
class Runtime {
 public:
  // `workers` = 0: one worker per processor this process may run on.
  static std::expected<Runtime, std::string> multi_thread(std::size_t workers = 0);
  static std::expected<Runtime, std::string> current_thread();

  Runtime(Runtime&& other) noexcept;
  Runtime& operator=(Runtime&& other) noexcept;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  RuntimeHandle handle() const { return RuntimeHandle(core_); }
  // Idempotent. Called from one of the runtime's own threads it cannot join that thread, which
  // then ends as soon as its current job returns.
  void shutdown() noexcept;

 private:
  static std::expected<Runtime, std::string> start(RuntimeFlavor flavor, std::size_t workers);
  explicit Runtime(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::RuntimeCore> core_;
};

// The number of processors this process may run on (at least 1).
std::size_t available_processors() noexcept;

// Prepares the HTTP library for use from many threads; every user calls it before the first
// handle is made. Cheap after the first call.
void ensure_http_library() noexcept;

}  // namespace velmora::events
