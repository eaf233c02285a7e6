// The Python classes of loyalty: `Loyalty` with its fourteen methods (programs, accounts and
// points, rewards), the data classes `LoyaltyProgram`, `LoyaltyTier`, `LoyaltyAccount`,
// `LoyaltyTransaction` and `Reward`, and the input class `LoyaltyTierInput`, declared over the
// shared frame. Not the storage (db/repos/sales/loyalty, db/repos/sales/rewards).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/loyalty.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/loyalty.hpp"
#include "db/repos/sales/rewards.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// One tier as Python reads it from a program. It is declared ahead of LoyaltyProgramData because
// that struct holds a vector of these, and to_data builds it from a core::LoyaltyTier.
struct LoyaltyTierData {
    std::string name;
    // Signed here although the core tier holds an unsigned 64-bit threshold, so values cross
    // through a cast in both directions.
    std::int64_t min_points = 0;
    double multiplier = 1.0;
    std::vector<std::string> perks;
    // Ties the struct to its Python class definition. The functions named by these py_class hooks
    // are defined at the end of the file, so a new data struct needs both the hook and a matching
    // definition there.
    static const ClassDef& py_class() { return loyalty_tier_class(); }
};

// Carries the same four fields as LoyaltyTierData but travels the other way, from a script into
// create_program. It is a class of its own because scripts construct it and assign to its fields,
// while the tier read back from a program has no constructor.
struct LoyaltyTierInputData {
    std::string name;
    std::int64_t min_points = 0;
    double multiplier = 1.0;
    std::vector<std::string> perks;
    static const ClassDef& py_class() { return loyalty_tier_input_class(); }
};

// Result form of a program. Ids, status and timestamps are already text here, so reading an
// attribute needs no further conversion from core types.
struct LoyaltyProgramData {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::uint32_t points_per_dollar = 0;
    std::vector<LoyaltyTierData> tiers;
    std::string status;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return loyalty_program_class(); }
};

// Result form of an account. It is a snapshot taken when the call returned: a later adjust_points
// does not change an object the script already holds, so the script has to fetch the account again
// to see a new balance.
struct LoyaltyAccountData {
    std::string id;
    std::string customer_id;
    std::string program_id;
    std::int64_t points_balance = 0;
    std::int64_t lifetime_points = 0;
    std::string tier;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return loyalty_account_class(); }
};

// Result form of one points movement. The transaction type is the text of the core enum, while
// reference_id is carried as free text and is not parsed as a UUID anywhere on its way in or out.
struct LoyaltyTransactionData {
    std::string id;
    std::string account_id;
    std::int64_t points = 0;
    std::string transaction_type;
    std::optional<std::string> reference_id;
    std::optional<std::string> description;
    std::string created_at;
    static const ClassDef& py_class() { return loyalty_transaction_class(); }
};

// Result form of a reward. The value is decimal text rather than a double, because an amount such
// as 0.1 has no exact binary form; it stays empty when the reward has no value.
struct RewardData {
    std::string id;
    std::string program_id;
    std::string name;
    std::optional<std::string> description;
    std::int64_t points_cost = 0;
    std::string reward_type;
    std::optional<std::string> value;
    bool is_active = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return reward_class(); }
};

// The two capabilities are checked separately: program, account and points methods require
// kLoyalty, reward methods require kRewards. is_supported asks for both, so a backend with only
// one of them reports False even though the methods of that one group still pass their own check.
constexpr db::BackendCapability kLoyalty = db::BackendCapability::Loyalty;
constexpr db::BackendCapability kRewards = db::BackendCapability::Rewards;
// Shared by create_reward and list_rewards so that a bad type gives the same message whether it is
// being stored or filtered on.
constexpr const char* kInvalidRewardType = "Invalid reward_type";

// Takes the record by value so that its strings can be moved out instead of copied. The overloads
// of to_data differ only in the record type, which lets to_optional_data pick the right one.
LoyaltyProgramData to_data(core::LoyaltyProgram p) {
    LoyaltyProgramData out{.id = uuid_text(p.id),
                           .name = std::move(p.name),
                           .description = std::move(p.description),
                           // The same 32 bits: a rate stored negative shows as the unsigned number.
                           .points_per_dollar = static_cast<std::uint32_t>(p.points_per_dollar),
                           .status = std::string(core::loyalty_program_status_text(p.status)),
                           .created_at = timestamp_to_rfc3339_text(p.created_at),
                           .updated_at = timestamp_to_rfc3339_text(p.updated_at)};
    // The tiers are left out of the initializer above and start empty. Nothing has been moved out
    // of p.tiers at this point, so it is still whole when the loop reads it, and the tiers keep
    // the order of the record.
    out.tiers.reserve(p.tiers.size());
    // Iterates by non-const reference because each name and perks list is moved out; with a const
    // reference the moves would quietly become copies.
    for (core::LoyaltyTier& t : p.tiers) {
        out.tiers.push_back(LoyaltyTierData{.name = std::move(t.name),
                                            .min_points = static_cast<std::int64_t>(t.min_points),
                                            .multiplier = t.multiplier,
                                            .perks = std::move(t.perks)});
    }
    return out;
}

// Only the tier name is moved. The three ids and both timestamps are formatted into new text, and
// the point counts pass through unchanged.
LoyaltyAccountData to_data(core::LoyaltyAccount a) {
    return LoyaltyAccountData{.id = uuid_text(a.id),
                              .customer_id = uuid_text(a.customer_id),
                              .program_id = uuid_text(a.program_id),
                              .points_balance = a.points_balance,
                              .lifetime_points = a.lifetime_points,
                              .tier = std::move(a.tier),
                              .created_at = timestamp_to_rfc3339_text(a.created_at),
                              .updated_at = timestamp_to_rfc3339_text(a.updated_at)};
}

// Both optional texts keep their absent state: a transaction without a reference or description
// gives fields without a value, not empty strings.
LoyaltyTransactionData to_data(core::LoyaltyTransaction t) {
    return LoyaltyTransactionData{
        .id = uuid_text(t.id),
        .account_id = uuid_text(t.account_id),
        .points = t.points,
        .transaction_type = std::string(core::loyalty_transaction_type_text(t.transaction_type)),
        .reference_id = std::move(t.reference_id),
        .description = std::move(t.description),
        .created_at = timestamp_to_rfc3339_text(t.created_at)};
}

// decimal_text is given the record's value as it stands, and its result fills the optional text
// field, so a reward without a value needs no branch here.
RewardData to_data(core::Reward r) {
    return RewardData{.id = uuid_text(r.id),
                      .program_id = uuid_text(r.program_id),
                      .name = std::move(r.name),
                      .description = std::move(r.description),
                      .points_cost = r.points_cost,
                      .reward_type = std::string(core::reward_type_text(r.reward_type)),
                      .value = decimal_text(r.value),
                      .is_active = r.is_active,
                      .created_at = timestamp_to_rfc3339_text(r.created_at),
                      .updated_at = timestamp_to_rfc3339_text(r.updated_at)};
}

// Lifts to_data over an optional record, for lookups where finding nothing is a normal answer. The
// return type is worked out from the to_data overload for Record. Those overloads must stay
// declared above this template: the records live in another namespace, so an overload added below
// would not be found when the template is used.
template <class Record>
auto to_optional_data(std::optional<Record> r) -> std::optional<decltype(to_data(std::move(*r)))> {
    // An absent record must return before the dereference below. It becomes an empty optional, not
    // an error, so a script can tell "no such row" from a failed call.
    if (!r) return std::nullopt;
    return to_data(std::move(*r));
}

// Constructor behind LoyaltyTierInput. A wrapper without a value takes the default, so giving only
// the name "Gold" yields 0 points, a multiplier of 1.0 and no perks. A negative min_points is kept
// as given at this stage; create_program raises it to 0 later.
LoyaltyTierInputData new_tier_input(std::string name, NoneRefused<std::int64_t> min_points,
                                    NoneRefused<double> multiplier, NoneRefused<std::vector<std::string>> perks) {
    // perks.value is moved before value_or so that the list itself is moved out; called on an
    // lvalue, value_or would copy every string.
    return LoyaltyTierInputData{.name = std::move(name),
                                .min_points = min_points.value_or(0),
                                .multiplier = multiplier.value_or(1.0),
                                .perks = std::move(perks.value).value_or(std::vector<std::string>())};
}

// ---- Programs -------------------------------------------------------------------------------

bool is_supported(Facade& f) { return f.backend().supports(kLoyalty) && f.backend().supports(kRewards); }

// The tier inputs were copied out of their Python objects before the lock was taken.
Outcome<LoyaltyProgramData> create_program(Facade& f, std::string name, std::uint32_t points_per_dollar,
                                           std::optional<std::string> description,
                                           NoneRefused<std::vector<LoyaltyTierInputData>> tiers) {
    // The rate is unsigned on the Python side and signed in the core model, and the cast keeps the
    // bits. A rate of 10 stays 10; 4000000000 becomes -294967296 here, and to_data turns those
    // same bits back into 4000000000.
    core::CreateLoyaltyProgram input{.name = std::move(name),
                                     .description = std::move(description),
                                     .points_per_dollar = static_cast<std::int32_t>(points_per_dollar)};
    // Without a tier list input.tiers stays empty, which is the same input that an empty list
    // produces.
    if (tiers.value) {
        input.tiers.reserve(tiers.value->size());
        // Each threshold is clamped before the cast to unsigned: 250 stays 250 and -5 becomes 0.
        // Without the clamp, -1 would wrap to 18446744073709551615, a threshold no balance could
        // reach. The strings can be moved because these tier inputs are the call's own copies.
        for (LoyaltyTierInputData& t : *tiers.value) {
            input.tiers.push_back(core::LoyaltyTier{
                .name = std::move(t.name),
                .min_points = t.min_points < 0 ? 0 : static_cast<std::uint64_t>(t.min_points),
                .multiplier = t.multiplier,
                .perks = std::move(t.perks)});
        }
    }
    // The capability check has to come before loyalty() is used: on a backend without it the call
    // ends here with an error and never reaches the repository. Every method below that touches a
    // repository keeps this order.
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(core::LoyaltyProgram p, f.backend().loyalty()->create_program(input));
    return to_data(std::move(p));
}

// Returns an empty optional for an id that matches no program. Malformed id text is an error
// instead, and ends the call before any lookup.
Outcome<std::optional<LoyaltyProgramData>> get_program(Facade& f, std::string id) {
    // Ids are parsed before the capability check, here and in the other methods that take one, so
    // a malformed id is reported as such even on a backend that lacks loyalty.
    VELMORA_PY_TRY(core::Uuid program_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(std::optional<core::LoyaltyProgram> p, f.backend().loyalty()->get_program(program_id));
    return to_optional_data(std::move(p));
}

Outcome<std::vector<LoyaltyProgramData>> list_programs(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(std::vector<core::LoyaltyProgram> rows, f.backend().loyalty()->list_programs());
    // The lambda is needed because to_data is overloaded: its bare name could not be passed to a
    // template, which would have no way to choose between the overloads.
    return convert_each(std::move(rows), [](core::LoyaltyProgram p) { return to_data(std::move(p)); });
}

// ---- Accounts and points --------------------------------------------------------------------

Outcome<LoyaltyAccountData> enroll(Facade& f, std::string customer_id, std::string program_id) {
    // With two ids in one call, each parse carries a label so that the error can say which one was
    // malformed. The customer is parsed first, so if both are bad only the customer is reported.
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(core::Uuid program, parse_uuid_arg("program", program_id));
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(core::LoyaltyAccount a, f.backend().loyalty()->enroll(customer, program));
    return to_data(std::move(a));
}

// Looks an account up by its own id. When the script knows only the customer and the program,
// get_account_by_customer answers the same question from that pair.
Outcome<std::optional<LoyaltyAccountData>> get_account(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid account_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(std::optional<core::LoyaltyAccount> a, f.backend().loyalty()->get_account(account_id));
    return to_optional_data(std::move(a));
}

// Returns the transaction that was recorded, not the account, so a script that needs the resulting
// balance calls get_account afterwards. The points go to the repository with their sign unchanged;
// this function does not derive a sign from the transaction type.
Outcome<LoyaltyTransactionData> adjust_points(Facade& f, std::string account_id, std::int64_t points,
                                              std::string transaction_type, std::optional<std::string> reference_id,
                                              std::optional<std::string> description) {
    // Only the fields that need no parsing are set here. The account id and the transaction type
    // are filled in below, and the input must not be handed on before both have succeeded.
    core::AdjustLoyaltyPoints input{
        .points = points, .reference_id = std::move(reference_id), .description = std::move(description)};
    VELMORA_PY_TRY(input.account_id, parse_uuid_arg("account", account_id));
    // The type arrives as text and has to match a name known to the core parser; anything else
    // ends the call with this message before the backend is touched.
    VELMORA_PY_TRY(input.transaction_type, parse_enum_arg(transaction_type, core::parse_loyalty_transaction_type,
                                                          "Invalid transaction_type"));
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(core::LoyaltyTransaction t, f.backend().loyalty()->adjust_points(input));
    return to_data(std::move(t));
}

Outcome<std::vector<LoyaltyTransactionData>> get_transactions(Facade& f, std::string account_id,
                                                              std::optional<std::uint32_t> limit) {
    VELMORA_PY_TRY(core::Uuid account, parse_uuid_inline(account_id));
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    // The limit is passed on as an optional, so leaving it out reaches the repository as "no limit
    // given" rather than as 0. No default is applied here.
    VELMORA_PY_TRY(std::vector<core::LoyaltyTransaction> rows, f.backend().loyalty()->get_transactions(account, limit));
    return convert_each(std::move(rows), [](core::LoyaltyTransaction t) { return to_data(std::move(t)); });
}

// Finds the account a customer holds in one program. Both ids are required, and a customer without
// an account there gives an empty optional, so a script can call this first to decide whether to
// enroll.
Outcome<std::optional<LoyaltyAccountData>> get_account_by_customer(Facade& f, std::string customer_id,
                                                                   std::string program_id) {
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(core::Uuid program, parse_uuid_arg("program", program_id));
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(std::optional<core::LoyaltyAccount> a,
                   f.backend().loyalty()->get_account_by_customer(customer, program));
    return to_optional_data(std::move(a));
}

// Every argument is optional and narrows or pages the result. A call without arguments sends a
// filter whose criteria were all left unset by the caller.
Outcome<std::vector<LoyaltyAccountData>> list_accounts(Facade& f, std::optional<std::string> customer_id,
                                                       std::optional<std::string> program_id,
                                                       std::optional<std::string> tier,
                                                       std::optional<std::uint32_t> limit,
                                                       std::optional<std::uint32_t> offset) {
    // The tier is matched as plain text and needs no parsing, so a misspelled tier name is not
    // refused here. The two ids are parsed below, where malformed text is an error.
    core::LoyaltyAccountFilter filter{.tier = std::move(tier), .limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.customer_id, parse_optional_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(filter.program_id, parse_optional_uuid_arg("program", program_id));
    VELMORA_PY_CHECK(f.backend().require(kLoyalty));
    VELMORA_PY_TRY(std::vector<core::LoyaltyAccount> rows, f.backend().loyalty()->list_accounts(filter));
    return convert_each(std::move(rows), [](core::LoyaltyAccount a) { return to_data(std::move(a)); });
}

// ---- Rewards --------------------------------------------------------------------------------

Outcome<RewardData> create_reward(Facade& f, std::string program_id, std::string name, std::int64_t points_cost,
                                  std::string reward_type, std::optional<std::string> description,
                                  std::optional<std::string> value) {
    // A negative cost is stored as 0, never refused.
    core::CreateReward input{.name = std::move(name),
                             .description = std::move(description),
                             .points_cost = points_cost < 0 ? 0 : points_cost};
    // Checks run in the order program id, reward type, value, and the first failure ends the call.
    // Nothing is stored until all of them and the capability check have passed.
    VELMORA_PY_TRY(input.program_id, parse_uuid_arg("program", program_id));
    VELMORA_PY_TRY(input.reward_type, parse_enum_arg(reward_type, core::parse_reward_type, kInvalidRewardType));
    // The value is parsed from text and not taken as a float, so "12.50" arrives as that exact
    // decimal. If it is left out, input.value keeps its initial state; text that is not a decimal
    // is an error and does not count as absent.
    if (value) {
        VELMORA_PY_TRY(input.value, parse_decimal_arg("value", *value));
    }
    VELMORA_PY_CHECK(f.backend().require(kRewards));
    VELMORA_PY_TRY(core::Reward r, f.backend().rewards()->create(input));
    return to_data(std::move(r));
}

// Follows the same pattern as get_program, but against the rewards repository and its own
// capability.
Outcome<std::optional<RewardData>> get_reward(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid reward_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kRewards));
    VELMORA_PY_TRY(std::optional<core::Reward> r, f.backend().rewards()->get(reward_id));
    return to_optional_data(std::move(r));
}

// Only success or failure of the removal is passed on. Success returns NoneResult, so the script
// gets no copy of the reward and must call get_reward beforehand if it needs one.
Outcome<NoneResult> delete_reward(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid reward_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kRewards));
    VELMORA_PY_CHECK(f.backend().rewards()->remove(reward_id));
    return NoneResult{};
}

// Lists rewards by any mix of criteria. is_active has three states: True and False each ask for
// that state, while leaving it out sends no value, so leaving it out is not the same as passing
// False.
Outcome<std::vector<RewardData>> list_rewards(Facade& f, std::optional<std::string> program_id,
                                              std::optional<std::string> reward_type, std::optional<bool> is_active,
                                              std::optional<std::uint32_t> limit,
                                              std::optional<std::uint32_t> offset) {
    core::RewardFilter filter{.is_active = is_active, .limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.program_id, parse_optional_uuid_arg("program", program_id));
    // The optional parser accepts the text still wrapped, so an omitted type needs no branch,
    // while a type that is given must be one the core parser knows.
    VELMORA_PY_TRY(filter.reward_type,
                   parse_optional_enum_arg(reward_type, core::parse_reward_type, kInvalidRewardType));
    VELMORA_PY_CHECK(f.backend().require(kRewards));
    VELMORA_PY_TRY(std::vector<core::Reward> rows, f.backend().rewards()->list(filter));
    return convert_each(std::move(rows), [](core::Reward r) { return to_data(std::move(r)); });
}

}  // namespace

// Binds the functions above to the Python class. The params of each method must follow the order
// of the C++ parameters after Facade&, with "=None" on the std::optional ones; tiers, a
// NoneRefused parameter, is written "=..." instead. The error text leads the message when a call
// fails; is_supported has none because it returns a plain bool and not an Outcome.
const ClassDef& loyalty_class() {
    // A function-local static is built once, on the first call, and its initialization is
    // thread-safe. Returning a reference to it is therefore valid for the rest of the process, and
    // the same holds for the definitions below.
    static const ClassDef def =
        ClassBuilder<ApiState>("Loyalty")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the loyalty backend is available on this engine build."})
            .method<&create_program>({.name = "create_program",
                                      .params = {"name", "points_per_dollar", "description=None", "tiers=..."},
                                      .error = "Failed to create program: ",
                                      .doc = "Create a loyalty program. `tiers` is a list of LoyaltyTierInput."})
            .method<&get_program>({.name = "get_program", .params = {"id"}, .error = "Failed to get program: "})
            .method<&list_programs>({.name = "list_programs", .error = "Failed to list programs: "})
            .method<&enroll>({.name = "enroll", .params = {"customer_id", "program_id"}, .error = "Failed to enroll: ",
                              .doc = "Enroll a customer in a loyalty program."})
            .method<&get_account>({.name = "get_account", .params = {"id"}, .error = "Failed to get account: "})
            .method<&adjust_points>(
                {.name = "adjust_points",
                 .params = {"account_id", "points", "transaction_type", "reference_id=None", "description=None"},
                 .error = "Failed to adjust points: ",
                 .doc = "Adjust an account's points. `transaction_type` is e.g. \"earn\", \"redeem\"."})
            .method<&get_transactions>({.name = "get_transactions", .params = {"account_id", "limit=None"},
                                        .error = "Failed to get transactions: "})
            .method<&create_reward>({.name = "create_reward",
                                     .params = {"program_id", "name", "points_cost", "reward_type",
                                                "description=None", "value=None"},
                                     .error = "Failed to create reward: ",
                                     .doc = "Create a reward. `value` is an exact decimal string (optional)."})
            .method<&get_reward>({.name = "get_reward", .params = {"id"}, .error = "Failed to get reward: "})
            .method<&delete_reward>({.name = "delete_reward", .params = {"id"}, .error = "Failed to delete reward: "})
            .method<&get_account_by_customer>({.name = "get_account_by_customer",
                                               .params = {"customer_id", "program_id"},
                                               .error = "Failed to get account: "})
            .method<&list_accounts>({.name = "list_accounts",
                                     .params = {"customer_id=None", "program_id=None", "tier=None", "limit=None",
                                                "offset=None"},
                                     .error = "Failed to list accounts: "})
            .method<&list_rewards>({.name = "list_rewards",
                                    .params = {"program_id=None", "reward_type=None", "is_active=None", "limit=None",
                                               "offset=None"},
                                    .error = "Failed to list rewards: "})
            .build();
    return def;
}

// The strings are the attribute names scripts use, so renaming one breaks callers even if the C++
// member keeps its name. The tiers field yields LoyaltyTier objects, whose class comes from the
// py_class hook of LoyaltyTierData.
const ClassDef& loyalty_program_class() {
    static const ClassDef def = ClassBuilder<LoyaltyProgramData>("LoyaltyProgram")
                                    .field<&LoyaltyProgramData::id>("id")
                                    .field<&LoyaltyProgramData::name>("name")
                                    .field<&LoyaltyProgramData::description>("description")
                                    .field<&LoyaltyProgramData::points_per_dollar>("points_per_dollar")
                                    .field<&LoyaltyProgramData::tiers>("tiers")
                                    .field<&LoyaltyProgramData::status>("status")
                                    .field<&LoyaltyProgramData::created_at>("created_at")
                                    .field<&LoyaltyProgramData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Has no constructor, since these objects come only from to_data. Scripts that want to describe a
// new tier use LoyaltyTierInput.
const ClassDef& loyalty_tier_class() {
    static const ClassDef def = ClassBuilder<LoyaltyTierData>("LoyaltyTier")
                                    .field<&LoyaltyTierData::name>("name")
                                    .field<&LoyaltyTierData::min_points>("min_points")
                                    .field<&LoyaltyTierData::multiplier>("multiplier")
                                    .field<&LoyaltyTierData::perks>("perks")
                                    .build();
    return def;
}

// The one class here with a constructor and writable fields. Its defaults are written in the text
// signature, in the constructor's parameter list and in new_tier_input, so a change to one must be
// made in all three.
const ClassDef& loyalty_tier_input_class() {
    static const ClassDef def =
        ClassBuilder<LoyaltyTierInputData>("LoyaltyTierInput")
            .text_signature("(name, min_points=0, multiplier=1.0, perks=...)")
            .constructor<&new_tier_input>({"name", "min_points=0", "multiplier=1.0", "perks=..."})
            .field_rw<&LoyaltyTierInputData::name>("name")
            .field_rw<&LoyaltyTierInputData::min_points>("min_points")
            .field_rw<&LoyaltyTierInputData::multiplier>("multiplier")
            .field_rw<&LoyaltyTierInputData::perks>("perks")
            .build();
    return def;
}

// Shared by enroll, get_account, get_account_by_customer and list_accounts, so a field added here
// shows up in the results of all four.
const ClassDef& loyalty_account_class() {
    static const ClassDef def = ClassBuilder<LoyaltyAccountData>("LoyaltyAccount")
                                    .field<&LoyaltyAccountData::id>("id")
                                    .field<&LoyaltyAccountData::customer_id>("customer_id")
                                    .field<&LoyaltyAccountData::program_id>("program_id")
                                    .field<&LoyaltyAccountData::points_balance>("points_balance")
                                    .field<&LoyaltyAccountData::lifetime_points>("lifetime_points")
                                    .field<&LoyaltyAccountData::tier>("tier")
                                    .field<&LoyaltyAccountData::created_at>("created_at")
                                    .field<&LoyaltyAccountData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Describes what both adjust_points and get_transactions return, so a freshly recorded movement
// and one read from the history have the same attributes.
const ClassDef& loyalty_transaction_class() {
    static const ClassDef def = ClassBuilder<LoyaltyTransactionData>("LoyaltyTransaction")
                                    .field<&LoyaltyTransactionData::id>("id")
                                    .field<&LoyaltyTransactionData::account_id>("account_id")
                                    .field<&LoyaltyTransactionData::points>("points")
                                    .field<&LoyaltyTransactionData::transaction_type>("transaction_type")
                                    .field<&LoyaltyTransactionData::reference_id>("reference_id")
                                    .field<&LoyaltyTransactionData::description>("description")
                                    .field<&LoyaltyTransactionData::created_at>("created_at")
                                    .build();
    return def;
}

// The value attribute is text in the form create_reward accepts as input, which lets a script read
// it from one reward and pass it on to another without going through a float.
const ClassDef& reward_class() {
    static const ClassDef def = ClassBuilder<RewardData>("Reward")
                                    .field<&RewardData::id>("id")
                                    .field<&RewardData::program_id>("program_id")
                                    .field<&RewardData::name>("name")
                                    .field<&RewardData::description>("description")
                                    .field<&RewardData::points_cost>("points_cost")
                                    .field<&RewardData::reward_type>("reward_type")
                                    .field<&RewardData::value>("value")
                                    .field<&RewardData::is_active>("is_active")
                                    .field<&RewardData::created_at>("created_at")
                                    .field<&RewardData::updated_at>("updated_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
