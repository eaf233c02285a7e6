// The messages of SyncError, built in this one place.
#include "sync/error.hpp"

namespace velmora::sync {

// Turns an error's kind and stored values into one line of text. Each factory in SyncError fills
// just the fields its kind needs, and this switch reads the same ones back. The two numbers change
// meaning with the kind: outbox_full(100, 100) gives "outbox full: capacity 100, current 100",
// while sequence_out_of_range(9, 4) gives "sequence 9 is out of range (head: 4)".
std::string SyncError::message() const {
  switch (kind_) {
    case SyncErrorKind::OutboxFull:
      return "outbox full: capacity " + std::to_string(first_) + ", current " + std::to_string(second_);
    case SyncErrorKind::BufferFull:
      return "buffer full: capacity " + std::to_string(first_);
    case SyncErrorKind::Transport:
      return "transport error: " + text_;
    case SyncErrorKind::Trust:
      return "trust error: " + text_;
    case SyncErrorKind::Conflict:
      return "conflict on entity " + entity_type_ + "/" + entity_id_ + ": " + text_;
    case SyncErrorKind::NotInitialized:
      return "sync engine not initialized";
    case SyncErrorKind::NotFound:
      return "not found: " + text_;
    case SyncErrorKind::Serialization:
      return "serialization error: " + text_;
    case SyncErrorKind::Storage:
      return "storage error: " + text_;
    case SyncErrorKind::InvalidConfig:
      return "invalid config: " + text_;
    case SyncErrorKind::DuplicateEventId:
      return "duplicate event id: " + text_;
    case SyncErrorKind::InvalidEvent:
      return "invalid event: " + text_;
    case SyncErrorKind::SequenceOutOfRange:
      return "sequence " + std::to_string(first_) + " is out of range (head: " + std::to_string(second_) + ")";
  }
  // Reached only when kind_ holds no declared enumerator; leaving out a default lets compilers
  // warn about a new kind without a message.
  return {};
}

}  // namespace velmora::sync
