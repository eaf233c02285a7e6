// The Python classes of agent registry: `AgentIdentity`, `AgentFeedback`, `FeedbackSummary`, `AgentValidationRequest`, `AgentValidationResponse`, `AgentValidationStatus`, `ValidationSummary` and `Erc8004`.
// Declared over the shared frame; not the storage (db/repos/agent_*).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/channels/agent_feedback.hpp"
#include "core/models/channels/agent_identity.hpp"
#include "core/models/channels/agent_validation.hpp"
#include "db/backend.hpp"
#include "db/repos/channels/agent_identities.hpp"
#include "db/repos/channels/agent_reputation.hpp"
#include "db/repos/channels/agent_validation.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"
#include "primitives/int128.hpp"

namespace velmora::py::api {

namespace {

// Holds the values a Python `AgentIdentity` exposes, already turned into text, plain numbers and
// flags, so nothing here points back into the core record. identity_to_py fills it with designated
// initialisers, and C++ requires those to follow declaration order. Moving a member here therefore
// means moving its initialiser there too.
struct AgentIdentityData {
    std::string id;
    std::string agent_registry;
    std::string agent_id;
    std::string agent_uri;
    // From here to wallet_proof_deadline an empty optional means the stored record has no such
    // value. That stays distinct from a value that is present but happens to be an empty text.
    std::optional<std::string> agent_wallet;
    std::optional<std::string> owner_address;
    std::optional<std::string> agent_card_id;
    // Carried as one opaque text in both directions. Nothing in these functions parses or checks
    // the JSON that the class definition promises to Python callers.
    std::optional<std::string> registration;
    std::optional<std::string> registration_hash;
    // Holds the text form of the enum, produced by core::agent_wallet_proof_type_text.
    // proof_type_arg does the opposite conversion on the way in, so the two core functions must
    // agree on the spelling for a read value to be accepted again.
    std::optional<std::string> wallet_proof_type;
    std::optional<std::string> wallet_proof;
    // Decimal digits rather than a number, because the incoming chain id is parsed as an unsigned
    // 64-bit value and text keeps every digit whatever the reader uses to hold it.
    std::optional<std::string> wallet_proof_chain_id;
    std::optional<std::string> wallet_proof_deadline;
    // The initialiser covers only a default-constructed object. identity_to_py overwrites it with
    // the stored flag, so this is not the default for a registration made without `active`; that
    // case is passed to the store as an empty optional.
    bool active = true;
    std::string created_at;
    std::string updated_at;
    // Links the data struct to its Python class description. The function it calls is defined
    // after the anonymous namespace, because its builder needs this struct complete, and it
    // returns the same object on each call.
    static const ClassDef& py_class() { return agent_identity_class(); }
};

// Takes the record by value so its strings can be moved out instead of copied. Required fields and
// optionals that are already text go straight into the initialiser. The four optionals that need a
// conversion are left out there, start empty, and are filled below. After the initialiser the
// moved strings of `a` must not be read again; the four members used below are not among them.
AgentIdentityData identity_to_py(core::AgentIdentity a) {
    AgentIdentityData d{.id = uuid_text(a.id),
                        .agent_registry = std::move(a.agent_registry),
                        .agent_id = std::move(a.agent_id),
                        .agent_uri = std::move(a.agent_uri),
                        .agent_wallet = std::move(a.agent_wallet),
                        .owner_address = std::move(a.owner_address),
                        .registration = std::move(a.registration),
                        .registration_hash = std::move(a.registration_hash),
                        .wallet_proof = std::move(a.wallet_proof),
                        .active = a.active,
                        .created_at = timestamp_to_rfc3339_text(a.created_at),
                        .updated_at = timestamp_to_rfc3339_text(a.updated_at)};
    // Each of these four tests guards a dereference, since reading an empty optional is undefined
    // behaviour. When the test fails the target keeps the empty state it got from the initialiser,
    // which is how absence is passed on.
    if (a.agent_card_id) d.agent_card_id = uuid_text(*a.agent_card_id);
    if (a.wallet_proof_type) d.wallet_proof_type = std::string(core::agent_wallet_proof_type_text(*a.wallet_proof_type));
    // Chain id 8453, for example, becomes the text "8453", with no separators or padding.
    if (a.wallet_proof_chain_id) d.wallet_proof_chain_id = std::to_string(*a.wallet_proof_chain_id);
    if (a.wallet_proof_deadline) d.wallet_proof_deadline = timestamp_to_rfc3339_text(*a.wallet_proof_deadline);
    return d;
}

// Keeps "no such identity" apart from failure: an empty optional stays empty, and the callers wrap
// it as a successful result. Both lookups go through here, so they report a missing identity in
// the same way.
std::optional<AgentIdentityData> optional_identity_to_py(std::optional<core::AgentIdentity> a) {
    if (!a) return std::nullopt;
    return identity_to_py(std::move(*a));
}

// Has three results: an absent argument gives a successful empty optional, a known text gives the
// enum value, and an unknown text gives a ValueError that quotes what was passed. Only absence
// skips the parser, so a text that is present must match one of the known spellings.
Outcome<std::optional<core::AgentWalletProofType>> proof_type_arg(const std::optional<std::string>& text) {
    // The empty optional is spelled out with its type, so that the Outcome holds "success, no
    // proof type" and cannot be taken for an error.
    if (!text) return std::optional<core::AgentWalletProofType>();
    auto type = core::parse_agent_wallet_proof_type(*text);
    if (!type) return raise_value_error("Invalid agent wallet proof type: " + *text);
    return std::optional<core::AgentWalletProofType>(*type);
}

// The four converted fields that registering and updating share, in the order they are checked.
struct IdentityConversions {
    // The members stay empty for arguments the caller left out, and convert_identity_args hands
    // the struct back only when all four conversions have succeeded.
    std::optional<core::Uuid> agent_card_id;
    std::optional<core::AgentWalletProofType> wallet_proof_type;
    std::optional<std::uint64_t> wallet_proof_chain_id;
    std::optional<core::Timestamp> wallet_proof_deadline;
};

// Converts the text arguments before any store call is made, so a malformed one cannot leave a
// half-done write. The first failure ends the function: with a bad agent_card_id and a bad
// wallet_proof_type, only the card id is reported. Reordering the steps changes which error a
// caller sees.
Outcome<IdentityConversions> convert_identity_args(const std::optional<std::string>& agent_card_id,
                                                   const std::optional<std::string>& wallet_proof_type,
                                                   const std::optional<std::string>& wallet_proof_chain_id,
                                                   const std::optional<std::string>& wallet_proof_deadline) {
    IdentityConversions out;
    // The quoted name is the Python parameter name handed to the parser along with the value. It
    // has to be kept in step with the parameter lists in erc8004_class if a parameter is renamed.
    VELMORA_PY_TRY(out.agent_card_id, parse_optional_uuid_arg("agent_card_id", agent_card_id));
    VELMORA_PY_TRY(out.wallet_proof_type, proof_type_arg(wallet_proof_type));
    VELMORA_PY_TRY(out.wallet_proof_chain_id,
                   parse_optional_u64_text_arg("wallet_proof_chain_id", wallet_proof_chain_id));
    VELMORA_PY_TRY(out.wallet_proof_deadline,
                   parse_optional_timestamp_arg("wallet_proof_deadline", wallet_proof_deadline));
    // Reached only when none of the four steps failed, so an empty member here means "not given"
    // and not "could not be read".
    return out;
}

// Converts the four typed arguments first, then moves the remaining texts into the store's input
// record, and finally returns what the store answered rather than an echo of the arguments. Values
// such as id, created_at and updated_at are not arguments at all, so the returned object is where
// the caller learns them.
Outcome<AgentIdentityData> register_identity(
    Facade& f, std::string agent_registry, std::string agent_id, std::string agent_uri,
    std::optional<std::string> agent_wallet, std::optional<std::string> owner_address,
    std::optional<std::string> agent_card_id, std::optional<std::string> registration,
    std::optional<std::string> registration_hash, std::optional<std::string> wallet_proof_type,
    std::optional<std::string> wallet_proof, std::optional<std::string> wallet_proof_chain_id,
    std::optional<std::string> wallet_proof_deadline, std::optional<bool> active) {
    VELMORA_PY_TRY(IdentityConversions conv, convert_identity_args(agent_card_id, wallet_proof_type,
                                                                   wallet_proof_chain_id, wallet_proof_deadline));
    // The strings are moved into the temporary record and must not be used after this statement.
    // `active` is passed as an optional, so the choice of a default for an omitted flag lies with
    // the store; the record that comes back carries a definite true or false.
    VELMORA_PY_TRY(core::AgentIdentity a, f.backend().agent_identities()->register_identity(
                                              {.agent_registry = std::move(agent_registry),
                                               .agent_id = std::move(agent_id),
                                               .agent_uri = std::move(agent_uri),
                                               .agent_wallet = std::move(agent_wallet),
                                               .owner_address = std::move(owner_address),
                                               .agent_card_id = conv.agent_card_id,
                                               .registration = std::move(registration),
                                               .registration_hash = std::move(registration_hash),
                                               .wallet_proof_type = conv.wallet_proof_type,
                                               .wallet_proof = std::move(wallet_proof),
                                               .wallet_proof_chain_id = conv.wallet_proof_chain_id,
                                               .wallet_proof_deadline = conv.wallet_proof_deadline,
                                               .active = active}));
    return identity_to_py(std::move(a));
}

// Looks up by the pair of registry and agent id, which together name an identity throughout these
// methods. A store failure becomes an error, while a lookup that finds nothing is a success with
// an empty optional.
Outcome<std::optional<AgentIdentityData>> get_identity(Facade& f, std::string agent_registry, std::string agent_id) {
    VELMORA_PY_TRY(auto a, f.backend().agent_identities()->get_identity(agent_registry, agent_id));
    return optional_identity_to_py(std::move(a));
}

// The wallet text is passed on exactly as given, with no change of letter case or format check
// here, so any matching rule for addresses is the store's. As in get_identity, no match is a
// successful empty result.
Outcome<std::optional<AgentIdentityData>> get_identity_by_wallet(Facade& f, std::string agent_wallet) {
    VELMORA_PY_TRY(auto a, f.backend().agent_identities()->get_identity_by_wallet(agent_wallet));
    return optional_identity_to_py(std::move(a));
}

// Here the registry and agent id select the record and are passed separately, while the other
// arguments form the change set. Unlike in register_identity, agent_uri is optional. An omitted
// argument and an explicit None both arrive as an empty optional, so this method cannot tell
// "leave it" from "remove it"; removing a wallet has its own method, clear_agent_wallet.
Outcome<AgentIdentityData> update_identity(
    Facade& f, std::string agent_registry, std::string agent_id, std::optional<std::string> agent_uri,
    std::optional<std::string> agent_wallet, std::optional<std::string> owner_address,
    std::optional<std::string> agent_card_id, std::optional<std::string> registration,
    std::optional<std::string> registration_hash, std::optional<std::string> wallet_proof_type,
    std::optional<std::string> wallet_proof, std::optional<std::string> wallet_proof_chain_id,
    std::optional<std::string> wallet_proof_deadline, std::optional<bool> active) {
    VELMORA_PY_TRY(IdentityConversions conv, convert_identity_args(agent_card_id, wallet_proof_type,
                                                                   wallet_proof_chain_id, wallet_proof_deadline));
    // The two key strings are passed as they are and only the change set is moved from. `active`
    // stays an optional, so the store can see whether the caller mentioned the flag.
    VELMORA_PY_TRY(core::AgentIdentity a, f.backend().agent_identities()->update_identity(
                                              agent_registry, agent_id,
                                              {.agent_uri = std::move(agent_uri),
                                               .agent_wallet = std::move(agent_wallet),
                                               .owner_address = std::move(owner_address),
                                               .agent_card_id = conv.agent_card_id,
                                               .registration = std::move(registration),
                                               .registration_hash = std::move(registration_hash),
                                               .wallet_proof_type = conv.wallet_proof_type,
                                               .wallet_proof = std::move(wallet_proof),
                                               .wallet_proof_chain_id = conv.wallet_proof_chain_id,
                                               .wallet_proof_deadline = conv.wallet_proof_deadline,
                                               .active = active}));
    return identity_to_py(std::move(a));
}

// Binds a wallet and its proof data in a single store call. The conversions are those of
// convert_identity_args without the card id, written out because the parameters have shorter names
// here: the parser is given "proof_chain_id", not "wallet_proof_chain_id", matching what the
// Python caller typed.
Outcome<AgentIdentityData> set_agent_wallet(Facade& f, std::string agent_registry, std::string agent_id,
                                            std::string agent_wallet, std::optional<std::string> proof_type,
                                            std::optional<std::string> proof, std::optional<std::string> proof_chain_id,
                                            std::optional<std::string> proof_deadline) {
    // The three conversions run before the store is touched, in parameter order, so a bad deadline
    // is refused while the old binding is still in place. Any of the three may be empty, and no
    // combination is demanded here: a proof without a type passes on to the store.
    VELMORA_PY_TRY(auto type, proof_type_arg(proof_type));
    VELMORA_PY_TRY(auto chain_id, parse_optional_u64_text_arg("proof_chain_id", proof_chain_id));
    VELMORA_PY_TRY(auto deadline, parse_optional_timestamp_arg("proof_deadline", proof_deadline));
    VELMORA_PY_TRY(core::AgentIdentity a, f.backend().agent_identities()->set_agent_wallet(
                                              agent_registry, agent_id, agent_wallet, type, proof, chain_id, deadline));
    return identity_to_py(std::move(a));
}

// Returns the identity as it stands after the change, so the caller can see the resulting wallet
// fields without another lookup. The return type is not optional, so an identity that does not
// exist cannot be reported as an empty result the way get_identity does.
Outcome<AgentIdentityData> clear_agent_wallet(Facade& f, std::string agent_registry, std::string agent_id) {
    VELMORA_PY_TRY(core::AgentIdentity a, f.backend().agent_identities()->clear_agent_wallet(agent_registry, agent_id));
    return identity_to_py(std::move(a));
}

// Builds the filter for both list_identities and count_identities, so that the two always accept
// the same criteria. A new criterion has to be added here, in both callers and in both parameter
// lists of erc8004_class. Criteria that were not given stay empty optionals.
Outcome<core::AgentIdentityFilter> identity_filter(std::optional<std::string> agent_registry,
                                                   std::optional<std::string> agent_id,
                                                   std::optional<std::string> agent_wallet,
                                                   std::optional<std::string> owner_address,
                                                   const std::optional<std::string>& agent_card_id,
                                                   std::optional<bool> active, std::optional<std::uint32_t> limit,
                                                   std::optional<std::uint32_t> offset) {
    core::AgentIdentityFilter filter{.agent_registry = std::move(agent_registry),
                                     .agent_id = std::move(agent_id),
                                     .agent_wallet = std::move(agent_wallet),
                                     .owner_address = std::move(owner_address),
                                     .active = active,
                                     .limit = limit,
                                     .offset = offset};
    // Set after the initialiser because this is the one criterion whose conversion can fail. A
    // malformed id must end the call with an error; leaving the member empty instead would
    // silently widen the search to identities with any card.
    VELMORA_PY_TRY(filter.agent_card_id, parse_optional_uuid_arg("agent_card_id", agent_card_id));
    return filter;
}

// Runs in three steps: build the filter, fetch the rows, convert them in the order the store
// returned them. No match gives an empty vector, not an error. The limit is handed on as given,
// and no upper bound is applied here when it is absent.
Outcome<std::vector<AgentIdentityData>> list_identities(
    Facade& f, std::optional<std::string> agent_registry, std::optional<std::string> agent_id,
    std::optional<std::string> agent_wallet, std::optional<std::string> owner_address,
    std::optional<std::string> agent_card_id, std::optional<bool> active, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset) {
    VELMORA_PY_TRY(core::AgentIdentityFilter filter,
                   identity_filter(std::move(agent_registry), std::move(agent_id), std::move(agent_wallet),
                                   std::move(owner_address), agent_card_id, active, limit, offset));
    VELMORA_PY_TRY(std::vector<core::AgentIdentity> rows, f.backend().agent_identities()->list_identities(filter));
    std::vector<AgentIdentityData> out;
    out.reserve(rows.size());
    // The loop variable is a non-const reference so that each row's strings can be moved into the
    // result. The rows are used up by this and serve no purpose afterwards.
    for (core::AgentIdentity& a : rows) out.push_back(identity_to_py(std::move(a)));
    return out;
}

// Takes the same arguments as list_identities, limit and offset included, and passes them all on
// in the filter. How those two affect the number is decided by the repository's count_identities,
// not here.
Outcome<std::string> count_identities(Facade& f, std::optional<std::string> agent_registry,
                                      std::optional<std::string> agent_id, std::optional<std::string> agent_wallet,
                                      std::optional<std::string> owner_address,
                                      std::optional<std::string> agent_card_id, std::optional<bool> active,
                                      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    VELMORA_PY_TRY(core::AgentIdentityFilter filter,
                   identity_filter(std::move(agent_registry), std::move(agent_id), std::move(agent_wallet),
                                   std::move(owner_address), agent_card_id, active, limit, offset));
    // The count is a signed 64-bit value and leaves as decimal text, so no match gives "0" and
    // Python callers must convert the result with int() before doing arithmetic or comparing it.
    VELMORA_PY_TRY(std::int64_t n, f.backend().agent_identities()->count_identities(filter));
    return std::to_string(n);
}

// Python-side form of one feedback entry. The strings `value` and `feedback_index` are numbers
// written in decimal, while value_decimals is a real integer; the value means nothing without it.
// As with the identity struct, the member order must match the initialiser in feedback_to_py.
struct AgentFeedbackData {
    std::string id;
    std::string agent_registry;
    std::string agent_id;
    std::string client_address;
    // Tells apart several entries from the same client for the same agent. give_feedback takes no
    // index, so callers get it from the returned entry and pass the same text to read_feedback or
    // revoke_feedback.
    std::string feedback_index;
    // The unscaled signed number. With value "-1250" and value_decimals 2 the rating is -12.50;
    // reading the text alone would be off by a factor of a hundred.
    std::string value;
    std::uint32_t value_decimals = 0;
    std::optional<std::string> tag1;
    std::optional<std::string> tag2;
    std::optional<std::string> endpoint;
    std::optional<std::string> feedback_uri;
    std::optional<std::string> feedback_hash;
    // Copied from the record independently of revoked_at. Nothing in this struct ties the two
    // together, so code that changes one by hand must take care of the other.
    bool is_revoked = false;
    std::string created_at;
    std::optional<std::string> revoked_at;
    static const ClassDef& py_class() { return agent_feedback_class(); }
};

// Read summary_value together with its decimals, as for a single entry: "875" with 1 decimal
// stands for 87.5. The scale comes from the store's answer, so it should be taken from here and
// not assumed to equal that of any one entry.
struct FeedbackSummaryData {
    std::string count;
    std::string summary_value;
    std::uint32_t summary_value_decimals = 0;
    static const ClassDef& py_class() { return feedback_summary_class(); }
};

// Shared by each method that returns feedback, so an entry looks the same whether it was just
// given, revoked or read. The record is taken by value and its strings are moved out. Index and
// 128-bit value become decimal text, because text has no width limit that could cut them off.
AgentFeedbackData feedback_to_py(core::AgentFeedback e) {
    AgentFeedbackData d{.id = uuid_text(e.id),
                        .agent_registry = std::move(e.agent_registry),
                        .agent_id = std::move(e.agent_id),
                        .client_address = std::move(e.client_address),
                        .feedback_index = std::to_string(e.feedback_index),
                        .value = primitives::int128_to_string(e.value),
                        .value_decimals = e.value_decimals,
                        .tag1 = std::move(e.tag1),
                        .tag2 = std::move(e.tag2),
                        .endpoint = std::move(e.endpoint),
                        .feedback_uri = std::move(e.feedback_uri),
                        .feedback_hash = std::move(e.feedback_hash),
                        .is_revoked = e.is_revoked,
                        .created_at = timestamp_to_rfc3339_text(e.created_at)};
    // An entry without a revocation time keeps revoked_at empty, which is the state the
    // initialiser left it in.
    if (e.revoked_at) d.revoked_at = timestamp_to_rfc3339_text(*e.revoked_at);
    return d;
}

// Parses the value first and the decimals second, so with both wrong the value is the one
// reported. The decimals arrive as 32 bits and go through a checked narrowing to 8: a plain cast
// would turn 256 into 0 and store the feedback at a wrong but valid-looking scale. The returned
// entry carries the index the store gave it.
Outcome<AgentFeedbackData> give_feedback(Facade& f, std::string agent_registry, std::string agent_id,
                                         std::string client_address, std::string value, std::uint32_t value_decimals,
                                         std::optional<std::string> tag1, std::optional<std::string> tag2,
                                         std::optional<std::string> endpoint, std::optional<std::string> feedback_uri,
                                         std::optional<std::string> feedback_hash) {
    VELMORA_PY_TRY(const primitives::Int128 amount, parse_i128_text_arg("value", value));
    // 19..255 pass here: the store refuses them with its own text.
    VELMORA_PY_TRY(const std::uint8_t decimals, narrow_u8_arg("value_decimals", value_decimals));
    VELMORA_PY_TRY(core::AgentFeedback e, f.backend().agent_reputation()->give_feedback(
                                              {.agent_registry = std::move(agent_registry),
                                               .agent_id = std::move(agent_id),
                                               .client_address = std::move(client_address),
                                               .value = amount,
                                               .value_decimals = decimals,
                                               .tag1 = std::move(tag1),
                                               .tag2 = std::move(tag2),
                                               .endpoint = std::move(endpoint),
                                               .feedback_uri = std::move(feedback_uri),
                                               .feedback_hash = std::move(feedback_hash)}));
    return feedback_to_py(std::move(e));
}

// An entry is named by four parts: registry, agent id, client address and index. The index text is
// parsed before the store is called, so malformed digits never cause a revocation. The entry is
// returned and not removed from view: it comes back with its is_revoked flag and revocation time
// as the store reports them.
Outcome<AgentFeedbackData> revoke_feedback(Facade& f, std::string agent_registry, std::string agent_id,
                                           std::string client_address, std::string feedback_index) {
    VELMORA_PY_TRY(const std::uint64_t index, parse_u64_text_arg("feedback_index", feedback_index));
    VELMORA_PY_TRY(core::AgentFeedback e, f.backend().agent_reputation()->revoke_feedback(agent_registry, agent_id,
                                                                                          client_address, index));
    return feedback_to_py(std::move(e));
}

// Uses the same four-part key as revoke_feedback. There are two different negative results: an
// index that is not a valid unsigned number is an error, whereas a well-formed key that matches
// nothing is a success without a value.
Outcome<std::optional<AgentFeedbackData>> read_feedback(Facade& f, std::string agent_registry, std::string agent_id,
                                                        std::string client_address, std::string feedback_index) {
    VELMORA_PY_TRY(const std::uint64_t index, parse_u64_text_arg("feedback_index", feedback_index));
    VELMORA_PY_TRY(std::optional<core::AgentFeedback> e,
                   f.backend().agent_reputation()->read_feedback(agent_registry, agent_id, client_address, index));
    // The check has to come before the dereference below. The typed empty optional becomes the
    // content of a successful Outcome.
    if (!e) return std::optional<AgentFeedbackData>();
    return std::optional<AgentFeedbackData>(feedback_to_py(std::move(*e)));
}

// Every criterion may be left out, even registry and agent id, so a call without arguments asks
// the store for entries across agents. include_revoked is passed on as an optional: whether
// revoked entries appear when it is omitted is the store's default, not one set here.
Outcome<std::vector<AgentFeedbackData>> read_all_feedback(
    Facade& f, std::optional<std::string> agent_registry, std::optional<std::string> agent_id,
    std::optional<std::vector<std::string>> client_addresses, std::optional<std::string> tag1,
    std::optional<std::string> tag2, std::optional<bool> include_revoked, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset) {
    // client_addresses stays an optional, so the store can distinguish "no list given" from "an
    // empty list". feedback_summary does not keep that distinction.
    VELMORA_PY_TRY(std::vector<core::AgentFeedback> rows,
                   f.backend().agent_reputation()->read_all_feedback({.agent_registry = std::move(agent_registry),
                                                                      .agent_id = std::move(agent_id),
                                                                      .client_addresses = std::move(client_addresses),
                                                                      .tag1 = std::move(tag1),
                                                                      .tag2 = std::move(tag2),
                                                                      .include_revoked = include_revoked,
                                                                      .limit = limit,
                                                                      .offset = offset}));
    std::vector<AgentFeedbackData> out;
    out.reserve(rows.size());
    // Order is preserved, so paging with limit and offset gives pages in whatever order the store
    // sorts them.
    for (core::AgentFeedback& e : rows) out.push_back(feedback_to_py(std::move(e)));
    return out;
}

// Unlike read_all_feedback, this needs one specific agent and has no switch for revoked entries.
// The aggregation is done by the store; this method only turns the count and the 128-bit total
// into decimal text and passes the scale along.
Outcome<FeedbackSummaryData> feedback_summary(Facade& f, std::string agent_registry, std::string agent_id,
                                              std::optional<std::vector<std::string>> client_addresses,
                                              std::optional<std::string> tag1, std::optional<std::string> tag2) {
    // An omitted address list is replaced with an empty one, so None and [] are the same request
    // to the store here. Keep this in mind when changing what an empty list means there, since it
    // is also what a caller who gave no list sends.
    VELMORA_PY_TRY(core::FeedbackSummary s,
                   f.backend().agent_reputation()->feedback_summary(
                       agent_registry, agent_id, client_addresses.value_or(std::vector<std::string>{}), tag1, tag2));
    return FeedbackSummaryData{.count = std::to_string(s.count),
                               .summary_value = primitives::int128_to_string(s.summary_value),
                               .summary_value_decimals = s.summary_value_decimals};
}

// Has no id of its own: request_hash is the handle, and respond_validation and validation_status
// both take it to find the request again.
struct AgentValidationRequestData {
    std::string request_hash;
    std::string agent_registry;
    std::string agent_id;
    std::string validator_address;
    std::string request_uri;
    std::string created_at;
    static const ClassDef& py_class() { return agent_validation_request_class(); }
};

// One recorded answer, with its own id next to the request_hash it belongs to. The registry, agent
// and validator are repeated in it, so a reader need not fetch the request to know whom the score
// is about.
struct AgentValidationResponseData {
    std::string id;
    std::string request_hash;
    std::string agent_registry;
    std::string agent_id;
    std::string validator_address;
    // Held as 32 bits for Python although respond_validation narrows the incoming score to 8 bits;
    // widening on the way out cannot lose anything.
    std::uint32_t response = 0;
    std::optional<std::string> response_uri;
    std::optional<std::string> response_hash;
    std::optional<std::string> tag;
    std::string created_at;
    static const ClassDef& py_class() { return agent_validation_response_class(); }
};

// The state of one request as seen from its hash. The hash itself is not repeated, because the
// caller had to supply it, and there is no record id. The time is last_update, not a creation
// time.
struct AgentValidationStatusData {
    std::string validator_address;
    std::string agent_registry;
    std::string agent_id;
    std::uint32_t response = 0;
    std::optional<std::string> response_hash;
    std::optional<std::string> tag;
    std::string last_update;
    static const ClassDef& py_class() { return agent_validation_status_class(); }
};

// The average is a whole number, so a fraction cannot be shown: scores of 80 and 85 average 82.5,
// and a reader gets an integer near that as computed by the store. Do not rebuild an exact sum by
// multiplying it with the count.
struct ValidationSummaryData {
    std::string count;  // decimal digits: the count may exceed what every caller's int type holds
    std::uint32_t average_response = 0;
    static const ClassDef& py_class() { return validation_summary_class(); }
};

// All five arguments are plain texts, so nothing can fail before the store call; hash, address and
// URI are not checked for form here. The answer is moved field by field into the Python-side
// struct, adding the creation time set by the store.
Outcome<AgentValidationRequestData> request_validation(Facade& f, std::string request_hash, std::string agent_registry,
                                                       std::string agent_id, std::string validator_address,
                                                       std::string request_uri) {
    VELMORA_PY_TRY(core::AgentValidationRequest r,
                   f.backend().agent_validation()->request_validation({.request_hash = std::move(request_hash),
                                                                       .agent_registry = std::move(agent_registry),
                                                                       .agent_id = std::move(agent_id),
                                                                       .validator_address = std::move(validator_address),
                                                                       .request_uri = std::move(request_uri)}));
    return AgentValidationRequestData{.request_hash = std::move(r.request_hash),
                                      .agent_registry = std::move(r.agent_registry),
                                      .agent_id = std::move(r.agent_id),
                                      .validator_address = std::move(r.validator_address),
                                      .request_uri = std::move(r.request_uri),
                                      .created_at = timestamp_to_rfc3339_text(r.created_at)};
}

// The caller names the request only by its hash; registry, agent and validator in the result come
// from the stored answer. The score is narrowed with a check because a plain cast would turn 300
// into 44, which lies within the documented 0-100 range and would be recorded as a genuine score.
// The 8-bit check runs before the store is called.
Outcome<AgentValidationResponseData> respond_validation(Facade& f, std::string request_hash, std::uint32_t response,
                                                        std::optional<std::string> response_uri,
                                                        std::optional<std::string> response_hash,
                                                        std::optional<std::string> tag) {
    // Scores of 101..255 pass here on purpose: the store refuses them with its own text.
    VELMORA_PY_TRY(const std::uint8_t score, narrow_u8_arg("response", response));
    // Only the three optional texts are moved into the record. The hash is passed beside it as the
    // lookup key, and the result's request_hash is taken from the store's answer.
    VELMORA_PY_TRY(core::AgentValidationResponse r,
                   f.backend().agent_validation()->respond_validation(
                       request_hash, {.response = score,
                                      .response_uri = std::move(response_uri),
                                      .response_hash = std::move(response_hash),
                                      .tag = std::move(tag)}));
    return AgentValidationResponseData{.id = uuid_text(r.id),
                                       .request_hash = std::move(r.request_hash),
                                       .agent_registry = std::move(r.agent_registry),
                                       .agent_id = std::move(r.agent_id),
                                       .validator_address = std::move(r.validator_address),
                                       .response = r.response,
                                       .response_uri = std::move(r.response_uri),
                                       .response_hash = std::move(r.response_hash),
                                       .tag = std::move(r.tag),
                                       .created_at = timestamp_to_rfc3339_text(r.created_at)};
}

// An unknown hash, as reported by the store with an empty optional, is a successful result without
// a value, so callers can poll for a status without handling an exception. Errors from the store
// itself still end the call as errors.
Outcome<std::optional<AgentValidationStatusData>> validation_status(Facade& f, std::string request_hash) {
    VELMORA_PY_TRY(std::optional<core::AgentValidationStatus> s,
                   f.backend().agent_validation()->validation_status(request_hash));
    // Must stay ahead of the accesses through `s->` below, which are only valid when a status is
    // present.
    if (!s) return std::optional<AgentValidationStatusData>();
    return std::optional<AgentValidationStatusData>(
        AgentValidationStatusData{.validator_address = std::move(s->validator_address),
                                  .agent_registry = std::move(s->agent_registry),
                                  .agent_id = std::move(s->agent_id),
                                  .response = s->response,
                                  .response_hash = std::move(s->response_hash),
                                  .tag = std::move(s->tag),
                                  .last_update = timestamp_to_rfc3339_text(s->last_update)});
}

// Passes validator_addresses on as an optional, so here None and an empty list reach the store as
// different requests, in contrast to client_addresses in feedback_summary. Filtering and averaging
// both happen in the store.
Outcome<ValidationSummaryData> validation_summary(Facade& f, std::string agent_registry, std::string agent_id,
                                                  std::optional<std::vector<std::string>> validator_addresses,
                                                  std::optional<std::string> tag) {
    VELMORA_PY_TRY(core::ValidationSummary s, f.backend().agent_validation()->validation_summary(
                                                  agent_registry, agent_id, validator_addresses, tag));
    // With no responses counted the text is "0"; callers should look at the count before giving
    // weight to the average, since the average has no separate "no data" state.
    return ValidationSummaryData{.count = std::to_string(s.count), .average_response = s.average_response};
}

}  // namespace

// Defined outside the anonymous namespace so that other files can link to it. The description is
// built on the first call and kept for the life of the program; C++ guarantees that concurrent
// first calls build it once. The member pointers are checked by the compiler, but the quoted names
// are not: they are the Python attribute names, and changing one breaks callers without a build
// error.
const ClassDef& agent_identity_class() {
    static const ClassDef def = ClassBuilder<AgentIdentityData>("AgentIdentity", "An ERC-8004 agent identity record.")
        .field<&AgentIdentityData::id>("id")
        .field<&AgentIdentityData::agent_registry>("agent_registry")
        .field<&AgentIdentityData::agent_id>("agent_id")
        .field<&AgentIdentityData::agent_uri>("agent_uri")
        .field<&AgentIdentityData::agent_wallet>("agent_wallet")
        .field<&AgentIdentityData::owner_address>("owner_address")
        .field<&AgentIdentityData::agent_card_id>("agent_card_id")
        .field<&AgentIdentityData::registration>("registration", "JSON-encoded registration document")
        .field<&AgentIdentityData::registration_hash>("registration_hash")
        .field<&AgentIdentityData::wallet_proof_type>("wallet_proof_type", "Snake-case proof type: eip712 or erc1271")
        .field<&AgentIdentityData::wallet_proof>("wallet_proof")
        .field<&AgentIdentityData::wallet_proof_chain_id>("wallet_proof_chain_id", "Chain id as a decimal string")
        .field<&AgentIdentityData::wallet_proof_deadline>("wallet_proof_deadline", "RFC3339 timestamp")
        .field<&AgentIdentityData::active>("active")
        .field<&AgentIdentityData::created_at>("created_at")
        .field<&AgentIdentityData::updated_at>("updated_at")
        .build();
    return def;
}

// Lists the struct's members in declaration order. Value, index and decimals have no field notes
// here; that the first two are decimal strings is told to Python users only in the text of the
// `Erc8004` class.
const ClassDef& agent_feedback_class() {
    static const ClassDef def = ClassBuilder<AgentFeedbackData>("AgentFeedback", "A feedback entry about an agent.")
        .field<&AgentFeedbackData::id>("id")
        .field<&AgentFeedbackData::agent_registry>("agent_registry")
        .field<&AgentFeedbackData::agent_id>("agent_id")
        .field<&AgentFeedbackData::client_address>("client_address")
        .field<&AgentFeedbackData::feedback_index>("feedback_index")
        .field<&AgentFeedbackData::value>("value")
        .field<&AgentFeedbackData::value_decimals>("value_decimals")
        .field<&AgentFeedbackData::tag1>("tag1")
        .field<&AgentFeedbackData::tag2>("tag2")
        .field<&AgentFeedbackData::endpoint>("endpoint")
        .field<&AgentFeedbackData::feedback_uri>("feedback_uri")
        .field<&AgentFeedbackData::feedback_hash>("feedback_hash")
        .field<&AgentFeedbackData::is_revoked>("is_revoked")
        .field<&AgentFeedbackData::created_at>("created_at")
        .field<&AgentFeedbackData::revoked_at>("revoked_at")
        .build();
    return def;
}

// summary_value and summary_value_decimals must be exposed together, because the first cannot be
// interpreted without the second.
const ClassDef& feedback_summary_class() {
    static const ClassDef def = ClassBuilder<FeedbackSummaryData>("FeedbackSummary",
        "Aggregate feedback summary for an agent.")
        .field<&FeedbackSummaryData::count>("count")
        .field<&FeedbackSummaryData::summary_value>("summary_value")
        .field<&FeedbackSummaryData::summary_value_decimals>("summary_value_decimals")
        .build();
    return def;
}

// Every member of the struct is listed, and the Python names equal the C++ ones. Keep it so when
// adding a member: it needs a line here as well as an initialiser in request_validation.
const ClassDef& agent_validation_request_class() {
    static const ClassDef def = ClassBuilder<AgentValidationRequestData>("AgentValidationRequest",
        "A validation request submitted for an agent.")
        .field<&AgentValidationRequestData::request_hash>("request_hash")
        .field<&AgentValidationRequestData::agent_registry>("agent_registry")
        .field<&AgentValidationRequestData::agent_id>("agent_id")
        .field<&AgentValidationRequestData::validator_address>("validator_address")
        .field<&AgentValidationRequestData::request_uri>("request_uri")
        .field<&AgentValidationRequestData::created_at>("created_at")
        .build();
    return def;
}

// Differs from the status class by exposing id, request_hash, response_uri and created_at, and by
// having no last_update. Scripts cannot swap the two objects freely even though several attributes
// match.
const ClassDef& agent_validation_response_class() {
    static const ClassDef def = ClassBuilder<AgentValidationResponseData>("AgentValidationResponse",
        "A validator's response to a validation request.")
        .field<&AgentValidationResponseData::id>("id")
        .field<&AgentValidationResponseData::request_hash>("request_hash")
        .field<&AgentValidationResponseData::agent_registry>("agent_registry")
        .field<&AgentValidationResponseData::agent_id>("agent_id")
        .field<&AgentValidationResponseData::validator_address>("validator_address")
        .field<&AgentValidationResponseData::response>("response")
        .field<&AgentValidationResponseData::response_uri>("response_uri")
        .field<&AgentValidationResponseData::response_hash>("response_hash")
        .field<&AgentValidationResponseData::tag>("tag")
        .field<&AgentValidationResponseData::created_at>("created_at")
        .build();
    return def;
}

// The time attribute is called last_update here, not created_at as on requests and responses,
// following the struct's own member name.
const ClassDef& agent_validation_status_class() {
    static const ClassDef def = ClassBuilder<AgentValidationStatusData>("AgentValidationStatus",
        "Current validation status for a request hash.")
        .field<&AgentValidationStatusData::validator_address>("validator_address")
        .field<&AgentValidationStatusData::agent_registry>("agent_registry")
        .field<&AgentValidationStatusData::agent_id>("agent_id")
        .field<&AgentValidationStatusData::response>("response")
        .field<&AgentValidationStatusData::response_hash>("response_hash")
        .field<&AgentValidationStatusData::tag>("tag")
        .field<&AgentValidationStatusData::last_update>("last_update")
        .build();
    return def;
}

// The two attributes have different Python types: count is a string of digits and average_response
// an integer, as the struct members dictate.
const ClassDef& validation_summary_class() {
    static const ClassDef def = ClassBuilder<ValidationSummaryData>("ValidationSummary",
        "Aggregate validation summary for an agent.")
        .field<&ValidationSummaryData::count>("count")
        .field<&ValidationSummaryData::average_response>("average_response")
        .build();
    return def;
}

// Ties the functions above to Python methods. Each `.params` list must follow the C++ parameter
// order after `Facade&`: most are strings, so two swapped names would still compile and bind
// values to the wrong argument. "=None" belongs on the std::optional parameters, which can hold
// its absence. Each `.error` text ends in a colon and a space because it is a prefix for the
// actual cause. read_feedback and read_all_feedback share the same prefix, so it does not tell
// which of them failed.
const ClassDef& erc8004_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Erc8004",
        "ERC-8004 trustless agent registries: identity, reputation and validation.\n"
        "\n"
        "Large integers (chain ids, feedback indexes, counts, signed feedback values)\n"
        "cross as exact decimal strings; timestamps as RFC3339 strings; enums as\n"
        "snake_case strings.")
        .method<&register_identity>({.name = "register_identity",
                                     .params = {"agent_registry", "agent_id", "agent_uri", "agent_wallet=None", "owner_address=None", "agent_card_id=None", "registration=None", "registration_hash=None", "wallet_proof_type=None", "wallet_proof=None", "wallet_proof_chain_id=None", "wallet_proof_deadline=None", "active=None"},
                                     .error = "Failed to register agent identity: ",
                                     .doc = "Register a new agent identity.\n"
                                            "\n"
                                            "`wallet_proof_type` is eip712 or erc1271."})
        .method<&get_identity>({.name = "get_identity",
                                .params = {"agent_registry", "agent_id"},
                                .error = "Failed to get agent identity: ",
                                .doc = "Get an agent identity by registry and agent id."})
        .method<&get_identity_by_wallet>({.name = "get_identity_by_wallet",
                                          .params = {"agent_wallet"},
                                          .error = "Failed to get agent identity by wallet: ",
                                          .doc = "Get an agent identity by its bound wallet address."})
        .method<&update_identity>({.name = "update_identity",
                                   .params = {"agent_registry", "agent_id", "agent_uri=None", "agent_wallet=None", "owner_address=None", "agent_card_id=None", "registration=None", "registration_hash=None", "wallet_proof_type=None", "wallet_proof=None", "wallet_proof_chain_id=None", "wallet_proof_deadline=None", "active=None"},
                                   .error = "Failed to update agent identity: ",
                                   .doc = "Update an agent identity."})
        .method<&set_agent_wallet>({.name = "set_agent_wallet",
                                    .params = {"agent_registry", "agent_id", "agent_wallet", "proof_type=None",
                                               "proof=None", "proof_chain_id=None", "proof_deadline=None"},
                                    .error = "Failed to set agent wallet: ",
                                    .doc = "Bind a wallet to an agent identity, with optional on-chain proof data."})
        .method<&clear_agent_wallet>({.name = "clear_agent_wallet",
                                      .params = {"agent_registry", "agent_id"},
                                      .error = "Failed to clear agent wallet: ",
                                      .doc = "Clear the wallet binding on an agent identity."})
        .method<&list_identities>({.name = "list_identities",
                                   .params = {"agent_registry=None", "agent_id=None", "agent_wallet=None", "owner_address=None", "agent_card_id=None", "active=None", "limit=None", "offset=None"},
                                   .error = "Failed to list agent identities: ",
                                   .doc = "List agent identities matching the filter."})
        .method<&count_identities>({.name = "count_identities",
                                    .params = {"agent_registry=None", "agent_id=None", "agent_wallet=None", "owner_address=None", "agent_card_id=None", "active=None", "limit=None", "offset=None"},
                                    .error = "Failed to count agent identities: ",
                                    .doc = "Count identities matching a filter (returned as a decimal string)."})
        .method<&give_feedback>({.name = "give_feedback",
                                 .params = {"agent_registry", "agent_id", "client_address", "value", "value_decimals",
                                            "tag1=None", "tag2=None", "endpoint=None", "feedback_uri=None",
                                            "feedback_hash=None"},
                                 .error = "Failed to give agent feedback: ",
                                 .doc = "Give feedback about an agent.\n"
                                        "\n"
                                        "`value` is a signed integer decimal string scaled by `value_decimals`."})
        .method<&revoke_feedback>({.name = "revoke_feedback",
                                   .params = {"agent_registry", "agent_id", "client_address", "feedback_index"},
                                   .error = "Failed to revoke agent feedback: ",
                                   .doc = "Revoke a previously given feedback entry."})
        .method<&read_feedback>({.name = "read_feedback",
                                 .params = {"agent_registry", "agent_id", "client_address", "feedback_index"},
                                 .error = "Failed to read agent feedback: ",
                                 .doc = "Read a single feedback entry."})
        .method<&read_all_feedback>({.name = "read_all_feedback",
                                     .params = {"agent_registry=None", "agent_id=None", "client_addresses=None",
                                                "tag1=None", "tag2=None", "include_revoked=None", "limit=None",
                                                "offset=None"},
                                     .error = "Failed to read agent feedback: ",
                                     .doc = "Read all feedback entries matching the filter."})
        .method<&feedback_summary>({.name = "feedback_summary",
                                    .params = {"agent_registry", "agent_id", "client_addresses=None", "tag1=None",
                                               "tag2=None"},
                                    .error = "Failed to get feedback summary: ",
                                    .doc = "Aggregate feedback summary for an agent."})
        .method<&request_validation>({.name = "request_validation",
                                      .params = {"request_hash", "agent_registry", "agent_id", "validator_address",
                                                 "request_uri"},
                                      .error = "Failed to request validation: ",
                                      .doc = "Submit a validation request for an agent."})
        .method<&respond_validation>({.name = "respond_validation",
                                      .params = {"request_hash", "response", "response_uri=None", "response_hash=None",
                                                 "tag=None"},
                                      .error = "Failed to respond to validation: ",
                                      .doc = "Record a validator's response to a validation request.\n"
                                             "\n"
                                             "`response` is a validation score in the range 0-100."})
        .method<&validation_status>({.name = "validation_status",
                                     .params = {"request_hash"},
                                     .error = "Failed to get validation status: ",
                                     .doc = "Current validation status for a request hash."})
        .method<&validation_summary>({.name = "validation_summary",
                                      .params = {"agent_registry", "agent_id", "validator_addresses=None", "tag=None"},
                                      .error = "Failed to get validation summary: ",
                                      .doc = "Aggregate validation summary for an agent."})
        .build();
    return def;
}

}  // namespace velmora::py::api
