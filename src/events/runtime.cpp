// The runtime's threads: workers that take jobs from one queue, and a driver that fires due
// timers and runs the HTTP library's multi handle. The multi handle is touched by the driver
// thread alone; other threads hand it transfers through the queue and wake it with the
// library's thread-safe wake-up call.
#include "events/runtime.hpp"

#include "net/http_exchange.hpp"

#include <unistd.h>

#include <curl/curl.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora::events {

using Clock = std::chrono::steady_clock;
using Job = RuntimeHandle::Job;

namespace detail {

struct Timer {
  Clock::time_point due;
  std::uint64_t seq;  // keeps timers with the same deadline in the order they were set
  Job job;
};

// Orders the timer heap so that its front is the earliest deadline.
struct TimerLater {
  bool operator()(const Timer& a, const Timer& b) const {
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
  }
};

struct RuntimeCore {
  RuntimeFlavor flavor = RuntimeFlavor::MultiThread;
  std::size_t workers = 1;
  CURLM* multi = nullptr;

  std::mutex m;
  std::condition_variable work_ready;
  std::deque<Job> ready;
  std::vector<Timer> timers;  // a heap under TimerLater
  std::uint64_t timer_seq = 0;
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::vector<std::thread> threads;  // touched by the owner only
  pid_t owner = ::getpid();

  std::atomic<std::size_t> live{0};

  // Driver thread only: transfers inside the multi handle.
  std::unordered_map<void*, std::unique_ptr<Transfer>> running;

  ~RuntimeCore() {
    for (auto& entry : running) curl_multi_remove_handle(multi, entry.first);
    running.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void wake_driver() {
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

}  // namespace detail

namespace {

using detail::RuntimeCore;

thread_local RuntimeCore* t_current = nullptr;
thread_local std::weak_ptr<RuntimeCore> t_current_ref;

void enter_thread(const std::shared_ptr<RuntimeCore>& core, const char* name) {
  t_current = core.get();
  t_current_ref = core;
  pthread_setname_np(pthread_self(), name);
}

void worker_main(std::shared_ptr<RuntimeCore> core) {
  enter_thread(core, "velmora-worker");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(core->m);
      core->work_ready.wait(lock, [&] { return core->stopping || !core->ready.empty(); });
      if (core->stopping) break;
      job = std::move(core->ready.front());
      core->ready.pop_front();
    }
    job();
    job = nullptr;  // whatever the job captured goes before the next wait, outside the lock
  }
  core->live.fetch_sub(1);
}

// Runs the jobs queued for a single-threaded runtime; stops early when shutting down.
// Returns whether any job ran.
bool run_ready_jobs(RuntimeCore& core) {
  bool ran = false;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(core.m);
      if (core.stopping || core.ready.empty()) return ran;
      job = std::move(core.ready.front());
      core.ready.pop_front();
    }
    job();
    ran = true;
  }
}

void driver_main(std::shared_ptr<RuntimeCore> core) {
  enter_thread(core, "velmora-driver");
  const bool runs_jobs = core->flavor == RuntimeFlavor::CurrentThread;
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> adds;
    Clock::time_point next_due = Clock::time_point::max();
    {
      std::lock_guard lock(core->m);
      if (core->stopping) break;
      const auto now = Clock::now();
      std::size_t fired = 0;
      while (!core->timers.empty() && core->timers.front().due <= now) {
        std::pop_heap(core->timers.begin(), core->timers.end(), detail::TimerLater{});
        core->ready.push_back(std::move(core->timers.back().job));
        core->timers.pop_back();
        ++fired;
      }
      if (!core->timers.empty()) next_due = core->timers.front().due;
      adds.swap(core->incoming);
      if (!runs_jobs) {
        if (fired == 1) core->work_ready.notify_one();
        if (fired > 1) core->work_ready.notify_all();
      }
    }

    for (auto& transfer : adds) {
      void* handle = transfer->easy_handle();
      if (curl_multi_add_handle(core->multi, handle) == CURLM_OK) {
        core->running.emplace(handle, std::move(transfer));
      } else {
        // The multi handle refused it: it ends at once, as a transfer that could not start.
        std::lock_guard lock(core->m);
        core->ready.push_back(
            [t = std::move(transfer)]() mutable { t->finished(CURLE_FAILED_INIT); });
        if (!runs_jobs) core->work_ready.notify_one();
      }
    }

    int still_running = 0;
    curl_multi_perform(core->multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(core->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* handle = message->easy_handle;
      const int result = static_cast<int>(message->data.result);
      curl_multi_remove_handle(core->multi, handle);  // the message is gone after this
      auto node = core->running.extract(handle);
      if (node.empty()) continue;
      std::lock_guard lock(core->m);
      core->ready.push_back(
          [t = std::move(node.mapped()), result]() mutable { t->finished(result); });
      if (!runs_jobs) core->work_ready.notify_one();
    }

    if (runs_jobs && run_ready_jobs(*core)) continue;  // they may have queued more

    int timeout_ms = 60'000;
    if (next_due != Clock::time_point::max()) {
      const auto wait = next_due - Clock::now();
      // Rounded up, so that a timer never fires before its deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(ms, 0, timeout_ms));
    }
    // Returns early for I/O, for the library's own time-outs and for a wake-up call.
    curl_multi_poll(core->multi, nullptr, 0, timeout_ms, nullptr);
  }

  // Transfers in flight are abandoned: out of the multi handle and destroyed unrun.
  for (auto& entry : core->running) curl_multi_remove_handle(core->multi, entry.first);
  core->running.clear();
  core->live.fetch_sub(1);
}

}  // namespace

// ---- RuntimeHandle ------------------------------------------------------------------------

void RuntimeHandle::spawn(Job job) const {
  std::unique_lock lock(core_->m);
  if (core_->stopping) {
    lock.unlock();  // the job is dropped, outside the lock: its captures may spawn again
    return;
  }
  core_->ready.push_back(std::move(job));
  if (core_->flavor == RuntimeFlavor::CurrentThread) {
    lock.unlock();
    core_->wake_driver();
  } else {
    lock.unlock();
    core_->work_ready.notify_one();
  }
}

void RuntimeHandle::spawn_after(std::chrono::nanoseconds delay, Job job) const {
  const auto now = Clock::now();
  const auto room = Clock::time_point::max() - now;
  const auto due = delay >= room ? Clock::time_point::max()
                                 : now + std::chrono::duration_cast<Clock::duration>(delay);
  std::unique_lock lock(core_->m);
  if (core_->stopping) {
    lock.unlock();
    return;
  }
  core_->timers.push_back(detail::Timer{due, core_->timer_seq++, std::move(job)});
  std::push_heap(core_->timers.begin(), core_->timers.end(), detail::TimerLater{});
  lock.unlock();
  core_->wake_driver();
}

void RuntimeHandle::start_transfer(std::unique_ptr<Transfer> transfer) const {
  std::unique_lock lock(core_->m);
  if (core_->stopping) {
    lock.unlock();
    return;
  }
  core_->incoming.push_back(std::move(transfer));
  lock.unlock();
  core_->wake_driver();
}

RuntimeFlavor RuntimeHandle::flavor() const noexcept { return core_->flavor; }

std::size_t RuntimeHandle::worker_count() const noexcept { return core_->workers; }

std::size_t RuntimeHandle::live_threads() const noexcept { return core_->live.load(); }

std::optional<RuntimeHandle> RuntimeHandle::current() {
  if (t_current == nullptr) return std::nullopt;
  auto core = t_current_ref.lock();
  if (!core) return std::nullopt;
  return RuntimeHandle(std::move(core));
}

// ---- Runtime ------------------------------------------------------------------------------

std::expected<Runtime, std::string> Runtime::multi_thread(std::size_t workers) {
  return start(RuntimeFlavor::MultiThread, workers == 0 ? available_processors() : workers);
}

std::expected<Runtime, std::string> Runtime::current_thread() {
  return start(RuntimeFlavor::CurrentThread, 1);
}

Runtime::Runtime(Runtime&& other) noexcept = default;

Runtime& Runtime::operator=(Runtime&& other) noexcept {
  if (this != &other) {
    shutdown();
    core_ = std::move(other.core_);
  }
  return *this;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() noexcept {
  if (!core_) return;
  if (::getpid() != core_->owner) {
    // A child made by fork() has none of the worker threads, and a lock may have been held
    // by one of them at the fork: leave the copied runtime untouched rather than hang.
    new std::shared_ptr<detail::RuntimeCore>(std::move(core_));
    return;
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(core_->m);
    core_->stopping = true;
    threads.swap(core_->threads);
  }
  core_->work_ready.notify_all();
  core_->wake_driver();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // ends when the job that shut its runtime down returns
    } else {
      thread.join();
    }
  }
  // Pending work is dropped outside the lock: destroying it may try to spawn, which a
  // stopping runtime refuses.
  std::deque<Job> ready;
  std::vector<detail::Timer> timers;
  std::vector<std::unique_ptr<Transfer>> incoming;
  {
    std::lock_guard lock(core_->m);
    ready.swap(core_->ready);
    timers.swap(core_->timers);
    incoming.swap(core_->incoming);
  }
}

std::expected<Runtime, std::string> Runtime::start(RuntimeFlavor flavor, std::size_t workers) {
  net::ensure_http_library();
  auto core = std::make_shared<RuntimeCore>();
  core->flavor = flavor;
  core->workers = workers;
  core->multi = curl_multi_init();
  if (core->multi == nullptr) return std::unexpected(std::string("cannot create the I/O driver"));
  Runtime runtime(core);
  try {
    if (flavor == RuntimeFlavor::MultiThread) {
      for (std::size_t i = 0; i < workers; ++i) {
        core->live.fetch_add(1);
        try {
          core->threads.emplace_back(worker_main, core);
        } catch (...) {
          core->live.fetch_sub(1);
          throw;
        }
      }
    }
    core->live.fetch_add(1);
    try {
      core->threads.emplace_back(driver_main, core);
    } catch (...) {
      core->live.fetch_sub(1);
      throw;
    }
  } catch (const std::system_error& error) {
    runtime.shutdown();  // the threads already started are joined
    return std::unexpected(std::string(error.what()));
  }
  return runtime;
}

std::size_t available_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hinted = std::thread::hardware_concurrency();
  return hinted > 0 ? hinted : 1;
}

void ensure_http_library() noexcept { net::ensure_http_library(); }

}  // namespace velmora::events
