// The reduced page exchange every transport offers over its own page exchange.
#include "sync/transport.hpp"

namespace velmora::sync {

SyncResult<PullBatch> SequencerTransport::pull_batch(std::uint64_t after, std::uint64_t limit) {
  auto page = pull_page(after, limit);
  if (!page) return std::unexpected(std::move(page.error()));
  return PullBatch{std::move(page->events), page->remote_head, page->has_more};
}

}  // namespace velmora::sync
