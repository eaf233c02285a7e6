// The bus ring: slot i holds the event at position p with p % capacity == i; the positions
// still held are [tail - size, tail).
#include "events/event_bus.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::events {

namespace detail {

// Owned jointly by the bus and its receivers, so a receiver can still drain the ring after the bus
// is destroyed. Everything but the const capacity is read and changed under m.
struct BusChannel {
  explicit BusChannel(std::size_t capacity) : capacity(capacity) { slots.reserve(capacity); }

  const std::size_t capacity;
  std::mutex m;
  std::condition_variable sent;
  std::vector<CommerceEvent> slots;  // filled once, then overwritten in turn
  std::uint64_t tail = 0;            // position of the next event sent
  std::size_t listeners = 0;
  bool closed = false;

  // Until the ring is full this is 0, as tail equals slots.size(). With capacity 4 and tail 6 it
  // is 2: slots 0 and 1 now hold positions 4 and 5.
  std::uint64_t oldest() const { return tail - slots.size(); }
};

}  // namespace detail

namespace {

// The caller must hold c.m.
std::expected<CommerceEvent, BusRecvError> take_locked(detail::BusChannel& c,
                                                       std::uint64_t& cursor) {
  // A lagging call yields no event, only the count: with oldest 2 and cursor 0, missed is 2 and
  // the next call starts from position 2.
  if (cursor < c.oldest()) {
    const std::uint64_t missed = c.oldest() - cursor;
    cursor = c.oldest();
    return std::unexpected(BusRecvError{BusRecvError::Kind::Lagged, missed});
  }
  // closed counts only once the cursor has reached tail, so events left in the ring are still
  // handed out.
  if (cursor == c.tail) {
    return std::unexpected(
        BusRecvError{c.closed ? BusRecvError::Kind::Closed : BusRecvError::Kind::Empty, 0});
  }
  CommerceEvent event = c.slots[static_cast<std::size_t>(cursor % c.capacity)];
  ++cursor;
  return event;
}

}  // namespace

// Zero becomes 1 because slots are found modulo the capacity.
EventBus::EventBus(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity),
      channel_(std::make_shared<detail::BusChannel>(capacity_)) {}

EventBus::~EventBus() {
  {
    // Set under the lock so that a receiver cannot test closed just before the change and then
    // sleep through the notification.
    std::lock_guard lock(channel_->m);
    channel_->closed = true;
  }
  channel_->sent.notify_all();
}

void EventBus::publish(const CommerceEvent& event) {
  published_.fetch_add(1);
  detail::BusChannel& c = *channel_;
  {
    std::lock_guard lock(c.m);
    if (c.listeners != 0) {
      if (c.slots.size() < c.capacity) {
        c.slots.push_back(event);
      } else {
        c.slots[static_cast<std::size_t>(c.tail % c.capacity)] = event;
      }
      ++c.tail;
      c.sent.notify_all();
      return;
    }
  }
  undelivered_.fetch_add(1);
}

BusReceiver EventBus::subscribe() {
  // Counting the listener and reading tail under one lock makes the next event published the first
  // one this receiver sees.
  std::lock_guard lock(channel_->m);
  ++channel_->listeners;
  return BusReceiver(channel_, channel_->tail);
}

std::size_t EventBus::listener_count() const {
  std::lock_guard lock(channel_->m);
  return channel_->listeners;
}

// The source is left with a null channel, so its detach does nothing and the listener is counted
// once.
BusReceiver::BusReceiver(BusReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), cursor_(other.cursor_) {}

BusReceiver& BusReceiver::operator=(BusReceiver&& other) noexcept {
  if (this != &other) {
    detach();
    channel_ = std::move(other.channel_);
    cursor_ = other.cursor_;
  }
  return *this;
}

BusReceiver::~BusReceiver() { detach(); }

void BusReceiver::detach() noexcept {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->m);
    --channel_->listeners;
  }
  channel_.reset();  // after the lock: this may be the channel's last owner
}

std::expected<CommerceEvent, BusRecvError> BusReceiver::try_recv() {
  if (!channel_) return std::unexpected(BusRecvError{BusRecvError::Kind::Closed, 0});
  std::lock_guard lock(channel_->m);
  return take_locked(*channel_, cursor_);
}

std::expected<CommerceEvent, BusRecvError> BusReceiver::recv_for(
    std::chrono::milliseconds timeout) {
  if (!channel_) return std::unexpected(BusRecvError{BusRecvError::Kind::Closed, 0});
  std::unique_lock lock(channel_->m);
  // A lagged cursor also differs from tail, so it returns without waiting.
  channel_->sent.wait_for(lock, timeout,
                          [&] { return channel_->closed || cursor_ != channel_->tail; });
  return take_locked(*channel_, cursor_);
}

}  // namespace velmora::events
