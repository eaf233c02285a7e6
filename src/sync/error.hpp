// SyncError: the one error type of the sync engine, its configuration readers and its sequencer
// transport, with the fixed message of each variant. Not for JSON reader faults, which reach it
// as the text of a Serialization error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace velmora::sync {

// The variants keep their declared order: the position is the variant's number.
enum class SyncErrorKind : std::uint8_t {
  OutboxFull = 0,          // "outbox full: capacity C, current N"
  BufferFull = 1,          // "buffer full: capacity C"
  Transport = 2,           // "transport error: <text>"
  Trust = 3,               // "trust error: <text>"
  Conflict = 4,            // "conflict on entity <type>/<id>: <reason>"
  NotInitialized = 5,      // "sync engine not initialized"
  NotFound = 6,            // "not found: <text>"
  Serialization = 7,       // "serialization error: <text>"
  Storage = 8,             // "storage error: <text>"
  InvalidConfig = 9,       // "invalid config: <text>"
  DuplicateEventId = 10,   // "duplicate event id: <text>"
  InvalidEvent = 11,       // "invalid event: <text>"
  SequenceOutOfRange = 12, // "sequence S is out of range (head: H)"
};

class SyncError {
 public:
  static SyncError outbox_full(std::uint64_t capacity, std::uint64_t current) {
    SyncError e(SyncErrorKind::OutboxFull);
    e.first_ = capacity;
    e.second_ = current;
    return e;
  }
  static SyncError buffer_full(std::uint64_t capacity) {
    SyncError e(SyncErrorKind::BufferFull);
    e.first_ = capacity;
    return e;
  }
  static SyncError transport(std::string text) { return {SyncErrorKind::Transport, std::move(text)}; }
  static SyncError trust(std::string text) { return {SyncErrorKind::Trust, std::move(text)}; }
  static SyncError conflict(std::string entity_type, std::string entity_id, std::string reason) {
    SyncError e(SyncErrorKind::Conflict, std::move(reason));
    e.entity_type_ = std::move(entity_type);
    e.entity_id_ = std::move(entity_id);
    return e;
  }
  static SyncError not_initialized() { return SyncError(SyncErrorKind::NotInitialized); }
  static SyncError not_found(std::string text) { return {SyncErrorKind::NotFound, std::move(text)}; }
  static SyncError serialization(std::string text) { return {SyncErrorKind::Serialization, std::move(text)}; }
  static SyncError storage(std::string text) { return {SyncErrorKind::Storage, std::move(text)}; }
  static SyncError invalid_config(std::string text) { return {SyncErrorKind::InvalidConfig, std::move(text)}; }
  static SyncError duplicate_event_id(std::string text) {
    return {SyncErrorKind::DuplicateEventId, std::move(text)};
  }
  static SyncError invalid_event(std::string text) { return {SyncErrorKind::InvalidEvent, std::move(text)}; }
  static SyncError sequence_out_of_range(std::uint64_t sequence, std::uint64_t head) {
    SyncError e(SyncErrorKind::SequenceOutOfRange);
    e.first_ = sequence;
    e.second_ = head;
    return e;
  }

  SyncErrorKind kind() const noexcept { return kind_; }
  // The text of the text-carrying variants (the reason of Conflict); empty for the others.
  const std::string& text() const noexcept { return text_; }
  const std::string& entity_type() const noexcept { return entity_type_; }
  const std::string& entity_id() const noexcept { return entity_id_; }
  // capacity (OutboxFull, BufferFull) or sequence (SequenceOutOfRange); 0 otherwise.
  std::uint64_t first() const noexcept { return first_; }
  // current (OutboxFull) or head (SequenceOutOfRange); 0 otherwise.
  std::uint64_t second() const noexcept { return second_; }

  // The single-line message that callers put after their own context.
  std::string message() const;

  friend bool operator==(const SyncError&, const SyncError&) = default;

 private:
  explicit SyncError(SyncErrorKind kind) : kind_(kind) {}
  SyncError(SyncErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  SyncErrorKind kind_;
  std::string text_;
  std::string entity_type_;
  std::string entity_id_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

}  // namespace velmora::sync
