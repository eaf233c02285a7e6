// The in-process broadcast bus of one hub: a bounded ring of events that every listener reads
// with its own cursor, and the two counters of what was published and what found no listener.
// Not a queue with back-pressure: a slow listener misses what the ring has overwritten and is
// told how much.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "events/commerce_event.hpp"

namespace velmora::events {

namespace detail {
struct BusChannel;
}

// Why a receive gave no event.
struct BusRecvError {
  enum class Kind : std::uint8_t {
    Empty,   // nothing new yet (or the wait ran out)
    Lagged,  // `missed` events were overwritten before this listener read them; the cursor
             // now stands at the oldest event still held
    Closed,  // the bus is gone and everything sent has been read
  };
  Kind kind = Kind::Empty;
  std::uint64_t missed = 0;
};

// One listener: sees every event sent after it subscribed, in order, as long as it keeps up
// with the ring. Moving it keeps its place; destroying it detaches it.
class BusReceiver {
 public:
  BusReceiver(BusReceiver&& other) noexcept;
  BusReceiver& operator=(BusReceiver&& other) noexcept;
  BusReceiver(const BusReceiver&) = delete;
  BusReceiver& operator=(const BusReceiver&) = delete;
  ~BusReceiver();

  std::expected<CommerceEvent, BusRecvError> try_recv();
  // As try_recv, waiting up to `timeout` for an event when there is none yet.
  std::expected<CommerceEvent, BusRecvError> recv_for(std::chrono::milliseconds timeout);

 private:
  friend class EventBus;
  BusReceiver(std::shared_ptr<detail::BusChannel> channel, std::uint64_t cursor)
      : channel_(std::move(channel)), cursor_(cursor) {}
  void detach() noexcept;
  std::shared_ptr<detail::BusChannel> channel_;
  std::uint64_t cursor_ = 0;  // position of the next event to read
};

class EventBus {
 public:
  // Room for `capacity` events (at least 1) is reserved now; the bus starts with no listener.
  explicit EventBus(std::size_t capacity);
  ~EventBus();  // closes the ring: listeners read what is left, then get Closed
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Counts the event as published; with at least one listener a copy goes into the next slot
  // (replacing the oldest event once the ring is full) and the listeners are woken, otherwise
  // it is counted as undelivered and no copy is made.
  void publish(const CommerceEvent& event);

  BusReceiver subscribe();

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t listener_count() const;
  std::uint64_t published_count() const noexcept { return published_.load(); }
  std::uint64_t undelivered_count() const noexcept { return undelivered_.load(); }

 private:
  const std::size_t capacity_;
  std::shared_ptr<detail::BusChannel> channel_;
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> undelivered_{0};
};

}  // namespace velmora::events
