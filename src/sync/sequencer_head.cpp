// The head exchange: the sequencer's head, state root and latest commitment, with the checks
// that a commitment claiming to be signed carries a complete manifest. No signature is
// verified here.
#include "sync/sequencer_http.hpp"

#include <array>

#include "sync/answer_members.hpp"

namespace velmora::sync {

namespace {

// Asks the sequencer for its head and turns the JSON answer into a HeadReport. fetch_head sends
// the request, and read_head_response binds the members through the tables of accepted spellings,
// then decides how much of the latest commitment can be reported: nothing, its id, or its id with
// a manifest. A commitment showing signs of a signature must be complete, or the whole answer is
// refused. Errors are transport errors, and the result of reading the body passes through redacted
// before it leaves.
SyncError decode_failure(std::string_view why) {
  return SyncError::transport("failed to decode sequencer head response: " + std::string(why));
}

// Each row lists the spellings accepted for one member. Rows are used by position in
// read_head_response, so their order must match the indexes there.
constexpr std::array<answer::Member, 3> kHeadMembers{{
    {{"headSequence", "head_sequence"}},
    {{"stateRoot", "state_root"}},
    {{"latestCommitment", "latest_commitment"}},
}};
constexpr std::array<answer::Member, 9> kCommitmentMembers{{
    {{"remoteHead", "remote_head", "sequence_end", "head_sequence"}},
    {{"previousBatchId", "previous_batch_id", "previous_commitment_id"}},
    {{"stateRoot", "state_root", "root"}},
    {{"batchId", "batch_id"}},
    {{"signerPublicKey", "signer_public_key", "publicKey", "public_key"}},
    {{"signatureScheme", "signature_scheme"}},
    {{"signerId", "signer_id"}},
    {{"issuedAt", "issued_at"}},
    {{"signature"}},
}};

struct LatestCommitment {
  // Every member is optional here, because whether an absence is a fault depends on the others and
  // is decided after reading.
  std::optional<std::uint64_t> remote_head;
  std::optional<std::string> previous, state_root, batch_id, public_key, scheme, signer_id, issued_at, signature;
};

}  // namespace

SyncResult<HeadReport> read_head_response(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(decode_failure("error decoding response body"));
  auto m = answer::bind(*value, kHeadMembers, false);
  if (!m) return std::unexpected(decode_failure("error decoding response body"));
  std::optional<std::uint64_t> head;
  std::optional<std::string> state_root;
  if (!answer::read_u64((*m)[0], head) || !answer::read_text((*m)[1], state_root))
    return std::unexpected(decode_failure("error decoding response body"));
  std::optional<LatestCommitment> latest;
  // An explicit null counts the same as a missing commitment.
  if (const json::Value* c = (*m)[2]; c != nullptr && !c->is_null()) {
    auto cm = answer::bind(*c, kCommitmentMembers, false);
    if (!cm) return std::unexpected(decode_failure("error decoding response body"));
    const auto& s = *cm;
    LatestCommitment l;
    // One member that cannot be read refuses the whole head, even when the commitment is unsigned.
    if (!answer::read_u64(s[0], l.remote_head) || !answer::read_text(s[1], l.previous) ||
        !answer::read_text(s[2], l.state_root) || !answer::read_text(s[3], l.batch_id) ||
        !answer::read_text(s[4], l.public_key) || !answer::read_text(s[5], l.scheme) ||
        !answer::read_text(s[6], l.signer_id) || !answer::read_text(s[7], l.issued_at) ||
        !answer::read_text(s[8], l.signature))
      return std::unexpected(decode_failure("error decoding response body"));
    latest = std::move(l);
  }

  HeadReport report;
  // An answer without a head sequence counts as head 0, not as an error.
  report.remote_head = head.value_or(0);
  report.state_root = state_root;
  // Without a batch id the commitment is ignored entirely, its state root included.
  if (!latest || !latest->batch_id) return report;
  const std::string& id = *latest->batch_id;
  report.commitment_id = id;
  // Any one of these four marks the commitment as signed. A signature scheme or previous id alone
  // does not, and then the id is reported without a manifest.
  if (!latest->signer_id && !latest->public_key && !latest->signature && !latest->issued_at) return report;

  auto missing = [&](const char* what) {
    return std::unexpected(SyncError::transport("latest commitment `" + id + "` is missing " + what +
                                                " required for signed manifest"));
  };
  // The commitment's own root takes precedence and the head's root fills in. The checks below run
  // in a fixed order, so a commitment with only a root and a signature is reported as missing
  // signer_id.
  const std::optional<std::string>& root = latest->state_root ? latest->state_root : state_root;
  if (!root) return missing("state_root");
  if (!latest->signer_id) return missing("signer_id");
  if (!latest->public_key) return missing("signer_public_key");
  if (!latest->signature) return missing("signature");
  if (!latest->issued_at) return missing("issued_at");
  auto issued = core::parse_rfc3339(*latest->issued_at);
  if (!issued) {
    return std::unexpected(SyncError::transport("latest commitment `" + id + "` had invalid issued_at `" +
                                                *latest->issued_at + "`: " +
                                                std::string(core::time_parse_error_message(issued.error()))));
  }
  CommitmentManifest manifest;
  manifest.commitment_id = id;
  manifest.previous_commitment_id = latest->previous;
  manifest.state_root = *root;
  // With a head of 42 and a commitment at 40, the manifest says 40 while the report keeps 42; a
  // commitment without its own number takes 42.
  manifest.remote_head = latest->remote_head ? *latest->remote_head : head.value_or(0);
  manifest.signer_id = *latest->signer_id;
  manifest.signature_scheme = latest->scheme.value_or("ed25519");
  manifest.signer_public_key = latest->public_key;
  manifest.signature = latest->signature;
  manifest.issued_at = *issued;
  // Fills the gap only when the head gave no root; a differing root in the head is kept beside the
  // manifest's.
  if (!report.state_root) report.state_root = manifest.state_root;
  report.manifest = std::move(manifest);
  return report;
}

SyncResult<HeadReport> SequencerHttpTransport::fetch_head() {
  auto url = sequencer_endpoint(*this, kHeadPath);
  if (!url) return std::unexpected(std::move(url.error()));
  net::BlockingHttpRequest request;
  // Encoding keeps a character such as "&" inside an id from starting another query parameter.
  request.url = *url + "?tenant_id=" + form_urlencode(tenant_id) + "&store_id=" + form_urlencode(store_id);
  auto response = send_sequencer_request(*this, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // A body that did not arrive properly is reported as a decoding failure and never parsed.
  if (response->body_error) return std::unexpected(decode_failure(*response->body_error));
  // The errors from reading can quote the batch id and issued_at as the sequencer sent them.
  return redacted(read_head_response(response->body));
}

}  // namespace velmora::sync
