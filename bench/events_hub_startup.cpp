// Measures what building and dropping one event hub costs, as every `Commerce` does: the
// default hub (a multi-threaded runtime with one worker per processor, started only by the first
// delivery, so none here), the single-threaded form, and a hub without a runtime as the floor.
// Also the cost of one publication that reaches no subscription. Run: ninja bench_events_hub_startup && ./bench_events_hub_startup
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "events/event_hub.hpp"

using namespace velmora::events;
using Clock = std::chrono::steady_clock;

namespace {

double micros_per_hub(int rounds, RuntimeChoice choice) {
  EventHubOptions options;
  options.runtime = choice;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto hub = make_event_hub({}, options);
    hub.reset();
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  std::printf("processors: %zu\n", available_processors());
  std::printf("hub, multi-threaded runtime: %8.1f us per build and drop\n",
              micros_per_hub(rounds, RuntimeChoice::MultiThread));
  std::printf("hub, single-threaded runtime: %7.1f us per build and drop\n",
              micros_per_hub(rounds, RuntimeChoice::CurrentThread));
  std::printf("hub, no runtime: %20.1f us per build and drop\n",
              micros_per_hub(rounds, RuntimeChoice::Unavailable));

  auto hub = make_event_hub();
  const int events = 100'000;
  const auto start = Clock::now();
  for (int i = 0; i < events; ++i) {
    emit_event(*hub, CustomerCreated{.customer_id = Uuid::new_v4(),
                                     .email = "someone@example.test",
                                     .timestamp = Timestamp::now()});
  }
  std::printf("emit_event, no subscription: %8.2f us per event\n",
              std::chrono::duration<double, std::micro>(Clock::now() - start).count() / events);
  return 0;
}
