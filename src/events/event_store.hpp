// The event store: the in-memory log of the most recent published events of one hub, with
// store-wide sequence numbers, the entity each event concerns, and the event's JSON text. Not
// persistent, and not the decoder that reads the JSON back (the store is handed one).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "events/commerce_event.hpp"

namespace velmora::events {

using core::CommerceError;

// One record of the log.
struct StoredEvent {
  Uuid id;                                 // random, unrelated to any id inside the event
  std::string event_type;                  // `event_type_name` of the event
  std::optional<std::string> entity_type;  // always set by `append_event`
  std::optional<std::string> entity_id;    // always set by `append_event`
  std::uint64_t sequence = 0;              // the first record appended is 1
  std::string data;                        // the compact JSON form
  Timestamp timestamp;                     // when it was appended, not the event's own time
};

// Reads an event back from its JSON form; the error is the decoder's message.
using EventDecoder = std::expected<CommerceEvent, std::string> (*)(std::string_view json);

class EventStore {
 public:
  virtual ~EventStore() = default;

  // Appends the event (read, not taken over) and returns its sequence number.
  virtual core::Result<std::uint64_t> append_event(const CommerceEvent& event) = 0;
  // Up to `limit` events with a sequence number above `after_sequence`, oldest first.
  virtual core::Result<std::vector<std::pair<std::uint64_t, CommerceEvent>>> events_after(
      std::uint64_t after_sequence, std::uint32_t limit) = 0;
  // Every event of that entity, oldest first; kind and id compared byte for byte.
  virtual core::Result<std::vector<CommerceEvent>> events_for_entity(
      std::string_view entity_type, std::string_view entity_id) = 0;
  // The last sequence number handed out, 0 before the first append.
  virtual core::Result<std::uint64_t> latest_sequence() = 0;
};

// The log in a ring of `capacity` records, all reserved at creation, bounded as well by the
// encoded size of what it keeps (`max_bytes`, the JSON texts added up): an append that would
// go past either bound first evicts the oldest records, so a few huge events cannot pin more
// memory than many small ones. The newest record is always kept, even one larger than the
// byte bound on its own. Sequence numbers are never reset or reused.
class InMemoryEventStore final : public EventStore {
 public:
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;  // 64 MiB

  // `decoder` reads the records back for the two queries; without one, every query that
  // reaches a record fails as a record that does not decode.
  explicit InMemoryEventStore(std::size_t capacity, EventDecoder decoder = nullptr,
                              std::size_t max_bytes = kDefaultMaxBytes);

  core::Result<std::uint64_t> append_event(const CommerceEvent& event) override;
  core::Result<std::vector<std::pair<std::uint64_t, CommerceEvent>>> events_after(
      std::uint64_t after_sequence, std::uint32_t limit) override;
  core::Result<std::vector<CommerceEvent>> events_for_entity(std::string_view entity_type,
                                                             std::string_view entity_id) override;
  core::Result<std::uint64_t> latest_sequence() override;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t max_bytes() const noexcept { return max_bytes_; }
  // The records kept now and their encoded size.
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  // Calls `take(record)` for each record oldest first until it returns false.
  template <class F>
  void walk(F&& take) const;

  const std::size_t capacity_;
  const std::size_t room_;  // records kept: the capacity, and at least the newest one
  const std::size_t max_bytes_;
  const EventDecoder decoder_;
  std::atomic<std::uint64_t> sequence_{0};
  mutable std::shared_mutex lock_;
  // Guarded by lock_: `room_` slots, of which `count_` from `oldest_` on (wrapping) hold
  // records; the others are empty and own no memory.
  std::vector<StoredEvent> ring_;
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;  // the `data` sizes of the records held
};

// The entity an event concerns: its kind ("order", "inventory", ...) and its id as text.
std::pair<std::string_view, std::string> event_entity(const CommerceEvent& event);

}  // namespace velmora::events
