// The configuration check of the sync engine.
#include "sync/config.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::sync {

namespace {
// Indexed by the numeric value of SignerTrustMode, so the names must stay in the order of its
// values 0 to 2.
constexpr std::array<std::string_view, 3> kTrustModeNames{"pinned_keys", "trust_on_first_use", "allow_any_signer"};

bool blank(std::string_view text) { return core::trim(text).empty(); }

// An absent path has no fault; only a path that is present goes to the text check.
std::optional<std::string> path_fault(std::string_view field, const std::optional<std::string>& path) {
  return path ? core::path_text_fault(field, *path) : std::nullopt;
}

// The file a path names as the system resolves it, links aside: a relative path from the
// current directory, "." and ".." components and doubled separators folded. Only the current
// directory is asked for, no file.
std::filesystem::path as_opened(const std::string& path) {
  // The error code overload keeps a failed lookup of the current directory from throwing; the path
  // is then normalised as written. From /srv, both "data/../out.db" and "/srv/out.db" become
  // /srv/out.db.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal();
}
}  // namespace

std::string_view signer_trust_mode_text(SignerTrustMode m) { return kTrustModeNames[static_cast<std::size_t>(m)]; }

// Each check returns at once, so a configuration that breaks several rules reports only the
// earliest. Callers that show the message depend on this order.
SyncResult<void> validate_sync_config(const SyncConfig& c) {
  // Every refusal goes through here, so all of them carry the same error kind and differ only in
  // text.
  auto fail = [](std::string text) { return std::unexpected(SyncError::invalid_config(std::move(text))); };
  if (blank(c.agent_id)) return fail("agent_id must not be empty");
  if (blank(c.tenant_id)) return fail("tenant_id must not be empty");
  if (blank(c.store_id)) return fail("store_id must not be empty");
  if (c.buffer_capacity == 0) return fail("buffer_capacity must be greater than 0");
  if (c.batch_size == 0) return fail("batch_size must be greater than 0");
  if (c.outbox_capacity == 0) return fail("outbox_capacity must be greater than 0");
  if (c.confirmation_capacity == 0) return fail("confirmation_capacity must be greater than 0");
  // Leaving the path out is allowed, but giving a blank one is not: absence has a meaning of its
  // own, and a blank text names no file.
  if (c.outbox_path && blank(*c.outbox_path)) return fail("outbox_path must not be empty when provided");
  if (auto fault = path_fault("outbox_path", c.outbox_path)) return fail(*fault);
  if (c.state_path && blank(*c.state_path)) return fail("state_path must not be empty when provided");
  if (auto fault = path_fault("state_path", c.state_path)) return fail(*fault);
  // An empty list passes; only a blank entry within a list is refused, here and for the keys
  // below.
  for (const auto& id : c.commitment_trust.trusted_signer_ids)
    if (blank(id)) return fail("trusted commitment signer ids must not be empty");
  for (const auto& key : c.commitment_trust.trusted_signer_public_keys)
    if (blank(key)) return fail("trusted commitment signer public keys must not be empty");
  // Comes last, once both paths are known to be neither blank nor faulty as text. With either path
  // absent there is nothing to compare.
  if (c.outbox_path && c.state_path && as_opened(*c.outbox_path) == as_opened(*c.state_path))
    return fail("state_path must differ from outbox_path");
  return {};
}

}  // namespace velmora::sync
