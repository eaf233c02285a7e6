// Tests of the warranty store on real SQLite files: the term end and its range, validity at its
// bounds, the status steps, the active-only listing, claim filing under the claim limit, the
// update rules with their payout checks, the four decisions with their refusal texts, and the
// batches.
#include "db/repos/sales/warranties.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::ClaimDecision;
using velmora::core::ClaimResolution;
using velmora::core::ClaimStatus;
using velmora::core::CreateWarranty;
using velmora::core::Timestamp;
using velmora::core::UpdateWarranty;
using velmora::core::UpdateWarrantyClaim;
using velmora::core::Uuid;
using velmora::core::Warranty;
using velmora::core::WarrantyClaim;
using velmora::core::WarrantyStatus;
using velmora::db::WarrantyRepository;
using velmora::primitives::Decimal;

// Gives the refusal text, or "<success>" for a value, so a test can compare any result with an
// expected message: an unexpected success shows up as a plain text mismatch, and error() is not
// called on a result that holds a value.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The parse result is dereferenced without a check, here and in at() below, so both helpers are
// only for literals known to parse.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
Timestamp at(std::string_view text) { return *velmora::core::parse_rfc3339(text); }

// The two customer ids differ only in their last hex digit. kUnknown is given to no stored row, so
// looking it up as a warranty or claim id has to end in "Record not found".
const Uuid kCustomer = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const Uuid kOtherCustomer = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fa");
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// The helpers return objects, and the fatal ASSERT macros work only in functions returning void. A
// failed create is therefore recorded with EXPECT and a default object comes back, so the test
// runs on and later checks may fail as a consequence.
class WarrantiesTest : public velmora::testing::RepositoryTest<WarrantyRepository> {
protected:
    Warranty make(CreateWarranty in = {.customer_id = kCustomer}) {
        auto w = repo().create_warranty(in);
        EXPECT_TRUE(w) << error_text(w);
        return w ? *w : Warranty{};
    }
    WarrantyClaim claim(const Warranty& w) {
        auto c = repo().create_claim({.warranty_id = w.id, .issue_description = "Cracked"});
        EXPECT_TRUE(c) << error_text(c);
        return c ? *c : WarrantyClaim{};
    }
    // A claim planted in `status` with `resolution`.
    WarrantyClaim claim_in(ClaimStatus status, ClaimResolution resolution = ClaimResolution::None) {
        // The claim is filed through the repository first, so its warranty exists and has
        // claims_used at 1. The SQL then sets status and resolution directly, which reaches states
        // such as Completed without passing the transition rules.
        const WarrantyClaim c = claim(make());
        exec("UPDATE warranty_claims SET status = '" + std::string(velmora::core::claim_status_text(status)) +
             "', resolution = '" + std::string(velmora::core::claim_resolution_text(resolution)) + "' WHERE id = '" +
             c.id.to_string() + "'");
        // This is the claim as it was filed, not as it now stands in the table: its status field
        // still says Submitted. Callers take only the id from it.
        return c;
    }
};

// ---- Warranties ----------------------------------------------------------------------------

TEST_F(WarrantiesTest, ANewWarrantyTakesItsDefaults) {
    const Warranty w = make();
    EXPECT_EQ(w.status, WarrantyStatus::Active);
    EXPECT_EQ(w.warranty_type, velmora::core::WarrantyType::Standard);
    // Purchase, start, creation and update times are compared for equality, so one instant has to
    // serve for all four. Separate clock readings could differ and break this.
    EXPECT_EQ(w.purchase_date, w.created_at);
    EXPECT_EQ(w.start_date, w.created_at);
    EXPECT_EQ(w.updated_at, w.created_at);
    EXPECT_FALSE(w.end_date || w.max_claims || w.duration_months);
    EXPECT_EQ(w.claims_used, 0);
    // 4 characters of prefix, 17 digits, a dash and 8 hex digits make 30, the layout of the
    // literal planted further down.
    EXPECT_EQ(w.warranty_number.size(), 30u);
    EXPECT_EQ(w.warranty_number.rfind("WRN-", 0), 0u);
    // The star opens the result and the assertion then tests the optional inside it: a number that
    // matches nothing is a successful lookup with an empty value, not an error.
    ASSERT_TRUE(*repo().get_warranty_by_number(w.warranty_number));
    // Numbers match byte for byte: the hex letters in upper case find nothing.
    exec("UPDATE warranties SET warranty_number = 'WRN-20250101000000000-abcdef01'");
    EXPECT_TRUE(*repo().get_warranty_by_number("WRN-20250101000000000-abcdef01"));
    EXPECT_FALSE(*repo().get_warranty_by_number("WRN-20250101000000000-ABCDEF01"));
}

TEST_F(WarrantiesTest, TheTermIsThirtyDaysAMonthWithinTheStorableYears) {
    // 12 months count as 12 * 30 = 360 days, five short of a full year, so a start on 31 January
    // 2025 ends on 26 January 2026 at the same time of day.
    const Warranty w = make({.customer_id = kCustomer, .start_date = at("2025-01-31T10:00:00Z"), .duration_months = 12});
    EXPECT_EQ(velmora::core::format_rfc3339(*w.end_date), "2026-01-26T10:00:00+00:00");
    // A given end date wins over the one the duration would produce, yet the duration is still
    // stored as given.
    const Warranty given = make({.customer_id = kCustomer, .end_date = at("2030-01-01T00:00:00Z"), .duration_months = 3});
    EXPECT_EQ(velmora::core::format_rfc3339(*given.end_date), "2030-01-01T00:00:00+00:00");
    EXPECT_EQ(given.duration_months, std::optional<std::int32_t>(3));
    // Both values fit in 32 bits, but at 30 days a month they come to 60 billion days forwards or
    // backwards, far beyond the dates that can be stored. The refusal has to be the same text for
    // either sign.
    for (std::int32_t months : {2'000'000'000, -2'000'000'000}) {
        EXPECT_EQ(error_text(repo().create_warranty({.customer_id = kCustomer, .duration_months = months})),
                  "Validation error: `DateTime + TimeDelta` overflowed");
        EXPECT_EQ(error_text(repo().create_warranties_batch_atomic({{.customer_id = kCustomer},
                                                                    {.customer_id = kCustomer,
                                                                     .duration_months = months}})),
                  "Validation error: `DateTime + TimeDelta` overflowed");
    }
    // Only the two warranties made at the top are stored. The valid first entry of each refused
    // atomic batch has left no row behind.
    EXPECT_EQ(value("SELECT COUNT(*) FROM warranties"), "2");
}

// One row of the validity table. The name becomes the test's suffix, so it must be unique and made
// of letters and digits. An empty end_offset means no end date, and an empty max_claims means no
// limit.
struct ValidityCase {
    const char* name;
    WarrantyStatus status;
    std::int64_t start_offset;              // seconds from now
    std::optional<std::int64_t> end_offset;  // nanoseconds from now
    std::optional<std::int32_t> max_claims;
    std::int32_t claims_used;
    bool valid;
};

class WarrantyValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(WarrantyValidityTest, DecidesAtTheBounds) {
    const ValidityCase& c = GetParam();
    // The clock is read once, and the same instant both builds the dates and is passed to the
    // check. With a second reading, time would have moved on and the rows one nanosecond apart
    // could not be told from each other.
    const Timestamp now = Timestamp::now();
    Warranty w{.status = c.status, .start_date = now.plus_seconds(c.start_offset), .max_claims = c.max_claims,
               .claims_used = c.claims_used};
    if (c.end_offset) w.end_date = now + std::chrono::nanoseconds(*c.end_offset);
    EXPECT_EQ(velmora::core::warranty_is_valid_at(w, now), c.valid);
}

// Both ends of the term are inclusive: offset 0 is valid as a start and as an end, while an end
// one nanosecond back is not. With a limit of 3, two used claims leave room and three do not. A
// limit of 0 permits no claims, unlike an absent limit.
INSTANTIATE_TEST_SUITE_P(
    Bounds, WarrantyValidityTest,
    ::testing::Values(ValidityCase{"StartsNow", WarrantyStatus::Active, 0, std::nullopt, std::nullopt, 0, true},
                      ValidityCase{"StartsLater", WarrantyStatus::Active, 1, std::nullopt, std::nullopt, 0, false},
                      ValidityCase{"EndsNow", WarrantyStatus::Active, -10, 0, std::nullopt, 0, true},
                      ValidityCase{"EndedANanosecondAgo", WarrantyStatus::Active, -10, -1, std::nullopt, 0, false},
                      ValidityCase{"BelowLimit", WarrantyStatus::Active, -10, std::nullopt, 3, 2, true},
                      ValidityCase{"AtLimit", WarrantyStatus::Active, -10, std::nullopt, 3, 3, false},
                      ValidityCase{"ZeroLimit", WarrantyStatus::Active, -10, std::nullopt, 0, 0, false},
                      ValidityCase{"Transferred", WarrantyStatus::Transferred, -10, std::nullopt, std::nullopt, 0,
                                   false},
                      ValidityCase{"Expired", WarrantyStatus::Expired, -10, std::nullopt, std::nullopt, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WarrantiesTest, StatusStepsFollowTheMachine) {
    const Warranty w = make();
    EXPECT_EQ(error_text(repo().transfer_warranty(w.id, kCustomer)),
              "Validation error: Warranty already belongs to this customer");
    // A transfer changes the owner and the status together, and a transferred warranty then
    // refuses claims even for its new owner. It can still be expired, as the next step shows.
    auto moved = repo().transfer_warranty(w.id, kOtherCustomer);
    ASSERT_TRUE(moved) << error_text(moved);
    EXPECT_EQ(moved->status, WarrantyStatus::Transferred);
    EXPECT_EQ(moved->customer_id, kOtherCustomer);
    EXPECT_EQ(error_text(repo().create_claim({.warranty_id = w.id, .issue_description = "x"})),
              "Validation error: Warranty is not valid for claims");
    ASSERT_TRUE(repo().expire_warranty(w.id));
    // Taken after the successful expiry and compared after three refused steps, so a refusal that
    // still touched the row would be noticed. The query needs no WHERE because the second warranty
    // is not made until later.
    const std::string stamp = value("SELECT updated_at FROM warranties");
    EXPECT_EQ(error_text(repo().expire_warranty(w.id)), "Validation error: Warranty is already expired");
    EXPECT_EQ(error_text(repo().void_warranty(w.id)), "Validation error: Cannot void an expired warranty");
    EXPECT_EQ(error_text(repo().transfer_warranty(w.id, kCustomer)),
              "Validation error: Cannot transfer an expired warranty");
    EXPECT_EQ(value("SELECT updated_at FROM warranties"), stamp);

    const Warranty v = make();
    ASSERT_TRUE(repo().void_warranty(v.id));
    EXPECT_EQ(error_text(repo().void_warranty(v.id)), "Validation error: Warranty is already voided");
    EXPECT_EQ(error_text(repo().expire_warranty(v.id)), "Validation error: Cannot expire a voided warranty");
    // An update sets any status.
    auto back = repo().update_warranty(v.id, {.status = WarrantyStatus::Active, .serial_number = "SN-1"});
    ASSERT_TRUE(back && back->status == WarrantyStatus::Active);
    // An empty update succeeds and leaves absent fields alone: the serial number set by the
    // previous call is still there.
    auto kept = repo().update_warranty(v.id, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->serial_number, std::optional<std::string>("SN-1"));
    EXPECT_EQ((*repo().get_warranty_by_serial("SN-1"))->id, v.id);
    EXPECT_EQ(error_text(repo().void_warranty(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().update_warranty(kUnknown, {})), "Record not found");
}

TEST_F(WarrantiesTest, ActiveOnlyComparesWithTheCurrentInstant) {
    // The end dates lie an hour to either side of this reading, so the time the test itself takes
    // cannot move a warranty across the bound when the repository compares with its own current
    // instant.
    const Timestamp now = Timestamp::now();
    const Warranty ended = make({.customer_id = kCustomer, .end_date = now.plus_seconds(-3600)});
    const Warranty ending = make({.customer_id = kCustomer, .end_date = now.plus_seconds(3600)});
    const Warranty open = make();
    const Warranty voided = make();
    ASSERT_TRUE(repo().void_warranty(voided.id));
    auto listed = repo().list_warranties({.active_only = true});
    ASSERT_TRUE(listed) << error_text(listed);
    std::vector<Uuid> ids;
    for (const Warranty& w : *listed) ids.push_back(w.id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ended.id), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ending.id), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), open.id), 1);
    // Of the four warranties, the ended and the voided one drop out. The size check also catches a
    // voided entry, which has no count of its own above.
    EXPECT_EQ(ids.size(), 2u);
    // The count ignores the limit: two warranties match although the filter asks for one.
    EXPECT_EQ(*repo().count_warranties({.active_only = true, .limit = 1}), 2);
    EXPECT_EQ(*repo().count_warranties({.active_only = false}), 4);
    // A limit of 0 gives an empty list instead of being taken as no limit. An offset of 3 over
    // four rows leaves one.
    EXPECT_EQ(repo().list_warranties({.limit = 0})->size(), 0u);
    EXPECT_EQ(repo().list_warranties({.offset = 3})->size(), 1u);
}

// ---- Claims --------------------------------------------------------------------------------

TEST_F(WarrantiesTest, ClaimsCountAgainstTheLimit) {
    // With a limit of 1, the first claim uses the warranty up and the second is refused by the
    // same validity text that a transferred warranty gives.
    const Warranty w = make({.customer_id = kCustomer, .max_claims = 1});
    const WarrantyClaim c = claim(w);
    EXPECT_EQ(c.status, ClaimStatus::Submitted);
    EXPECT_EQ(c.resolution, ClaimResolution::None);
    EXPECT_EQ(c.customer_id, kCustomer);
    EXPECT_EQ(c.submitted_at, c.created_at);
    EXPECT_EQ(c.claim_number.size(), 30u);
    EXPECT_EQ(c.claim_number.rfind("CLM-", 0), 0u);
    EXPECT_EQ(error_text(repo().create_claim({.warranty_id = w.id, .issue_description = "again"})),
              "Validation error: Warranty is not valid for claims");
    // The refused claim has not raised the counter.
    EXPECT_EQ(value("SELECT claims_used FROM warranties"), "1");
    EXPECT_EQ(error_text(repo().create_claim({.warranty_id = kUnknown})), "Record not found");
    // A denied claim keeps counting.
    const Warranty open = make();
    const WarrantyClaim first = claim(open);
    ASSERT_TRUE(repo().deny_claim(first.id, "no"));
    claim(open);
    EXPECT_EQ((*repo().get_warranty(open.id))->claims_used, 2);
    EXPECT_EQ(repo().get_claims_for_warranty(open.id)->size(), 2u);
    // All three stored claims belong to kCustomer, yet a count for an unknown customer is still 3:
    // the customer field does not narrow this count. The warranty and status fields do, as the
    // next line shows.
    EXPECT_EQ(*repo().count_claims({.customer_id = kUnknown}), 3);
    EXPECT_EQ(*repo().count_claims({.warranty_id = open.id, .status = ClaimStatus::Denied}), 1);
}

// One row of the update table: a claim planted in `stored` with no resolution receives `changes`
// through update_claim. The expected error leaves out the "Validation error: " prefix, which the
// test adds.
struct UpdateCase {
    const char* name;
    ClaimStatus stored;
    UpdateWarrantyClaim changes;
    std::string error;  // empty: accepted
};

class ClaimUpdateTest : public WarrantiesTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(ClaimUpdateTest, FollowsTheTransitionAndResolutionRules) {
    const UpdateCase& c = GetParam();
    const WarrantyClaim stored = claim_in(c.stored);
    // Read after the claim is planted, and without a WHERE because each case has a single claim. A
    // refused update must leave this stamp as it was.
    const std::string before = value("SELECT updated_at FROM warranty_claims");
    auto r = repo().update_claim(stored.id, c.changes);
    if (c.error.empty()) {
        ASSERT_TRUE(r) << error_text(r);
    } else {
        EXPECT_EQ(error_text(r), "Validation error: " + c.error);
        EXPECT_EQ(value("SELECT updated_at FROM warranty_claims"), before);
    }
}

// Repeating the current status is accepted, and so is an empty update of a cancelled claim. The
// row that denies with a repair resolution supplies a reason, so only the resolution rule can
// refuse it. A denial without any resolution is refused for its missing reason alone, and
// whitespace does not count as a reason.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClaimUpdateTest,
    ::testing::Values(
        UpdateCase{"SubmittedToCompleted", ClaimStatus::Submitted, {.status = ClaimStatus::Completed},
                   "Invalid claim status transition from submitted to completed"},
        UpdateCase{"ApprovedToApproved", ClaimStatus::Approved, {.status = ClaimStatus::Approved}, ""},
        UpdateCase{"TerminalRewrite", ClaimStatus::Cancelled, {}, ""},
        UpdateCase{"DeniedWithRepair", ClaimStatus::Submitted,
                   {.status = ClaimStatus::Denied, .resolution = ClaimResolution::Repair, .denial_reason = "x"},
                   "Denied claims must use denied resolution"},
        UpdateCase{"DeniedWithoutReason", ClaimStatus::Submitted, {.status = ClaimStatus::Denied},
                   "Denial reason is required"},
        UpdateCase{"DeniedWithBlankReason", ClaimStatus::Submitted,
                   {.status = ClaimStatus::Denied, .denial_reason = "  \t"}, "Denial reason is required"},
        UpdateCase{"CompletedWithoutResolution", ClaimStatus::Approved, {.status = ClaimStatus::Completed},
                   "Completed claims require a non-denied resolution"},
        UpdateCase{"CompletedWithRefund", ClaimStatus::Approved,
                   {.status = ClaimStatus::Completed, .resolution = ClaimResolution::Refund}, ""},
        UpdateCase{"DeniedResolutionOnApproval", ClaimStatus::Submitted,
                   {.status = ClaimStatus::Approved, .resolution = ClaimResolution::Denied},
                   "Denied resolution is only valid for denied claims"},
        UpdateCase{"NegativeRepair", ClaimStatus::Submitted, {.repair_cost = dec("-1")},
                   "Claim payout amounts must be non-negative"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WarrantiesTest, PayoutsStayWithinTheCoverageLimit) {
    const Warranty w = make({.customer_id = kCustomer, .max_coverage_amount = dec("100.00")});
    const WarrantyClaim c = claim(w);
    // The amounts build on each other through the stored claim. With 40.00 refunded, a repair of
    // 60.01 makes 100.01 and is refused, while 60.00 reaches the limit of 100.00 exactly and
    // passes.
    ASSERT_TRUE(repo().update_claim(c.id, {.refund_amount = dec("40.00")}));
    EXPECT_EQ(error_text(repo().update_claim(c.id, {.repair_cost = dec("60.01")})),
              "Validation error: Claim payout 100.01 exceeds warranty coverage limit 100.00");
    ASSERT_TRUE(repo().update_claim(c.id, {.repair_cost = dec("60.00")}));
    // Zero counts as non-negative, and it replaces the stored 40.00, so the total falls to 60.00.
    ASSERT_TRUE(repo().update_claim(c.id, {.refund_amount = dec("0")}));
    // The checks run only when an amount is given, whatever is stored.
    exec("UPDATE warranty_claims SET repair_cost = '500'");
    ASSERT_TRUE(repo().update_claim(c.id, {.status = ClaimStatus::UnderReview, .internal_notes = "n"}));
    // The amount equals 2^96 - 1, and the check adds it to the stored repair cost of 500. The sum
    // leaves the decimal range, which is reported with its own text and not as a payout over the
    // limit.
    EXPECT_EQ(error_text(repo().update_claim(c.id, {.refund_amount = dec("79228162514264337593543950335")})),
              "Validation error: Claim payout amounts exceed the supported decimal range");
    // Approval through a plain update also stamps approved_at, but leaves resolved_at empty
    // because the claim is not finished.
    auto approved = repo().update_claim(c.id, {.status = ClaimStatus::Approved});
    ASSERT_TRUE(approved);
    EXPECT_TRUE(approved->approved_at);
    EXPECT_FALSE(approved->resolved_at);
}

struct DecisionCase {
    ClaimStatus stored;
    ClaimDecision decision;
    std::string argument;  // the reason, or the resolution text
    std::string error;     // empty: accepted
};

class ClaimDecisionTest : public WarrantiesTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(ClaimDecisionTest, RefusesWithTheStatusCheckFirst) {
    const DecisionCase& c = GetParam();
    const WarrantyClaim stored = claim_in(c.stored);
    const std::string before = value("SELECT updated_at FROM warranty_claims");
    // The result needs some value before the switch assigns the real one. Starting from an error
    // means that a decision without a case would fail both branches below instead of passing as a
    // success.
    velmora::core::Result<WarrantyClaim> r = std::unexpected(velmora::core::CommerceError::not_found());
    switch (c.decision) {
        case ClaimDecision::Approve: r = repo().approve_claim(stored.id); break;
        case ClaimDecision::Deny: r = repo().deny_claim(stored.id, c.argument); break;
        case ClaimDecision::Complete:
            // The text goes through the request parser, so the rows also cover its spellings:
            // "STORE_CREDIT" and "refund" are both accepted, while "fixed" ends up refused as a
            // missing resolution.
            r = repo().complete_claim(stored.id, velmora::core::claim_resolution_from_request(c.argument));
            break;
        case ClaimDecision::Cancel: r = repo().cancel_claim(stored.id); break;
    }
    if (c.error.empty()) {
        ASSERT_TRUE(r) << error_text(r);
        // Filing the claim raised the counter to 1, and no accepted decision changes it. A
        // cancelled claim does not give its place back.
        EXPECT_EQ(value("SELECT claims_used FROM warranties"), "1");
        return;
    }
    EXPECT_EQ(error_text(r), "Validation error: " + c.error);
    EXPECT_EQ(value("SELECT updated_at FROM warranty_claims"), before);
}

// Several rows break two rules at once to fix the order of the checks. Completing a claim under
// review with an empty resolution reports the status, and denying a denied claim with an empty
// reason reports that it is already denied, not that a reason is needed.
INSTANTIATE_TEST_SUITE_P(
    Table, ClaimDecisionTest,
    ::testing::Values(
        DecisionCase{ClaimStatus::Submitted, ClaimDecision::Complete, "Repair", "Claim must be approved before completion"},
        DecisionCase{ClaimStatus::UnderReview, ClaimDecision::Complete, "", "Claim must be approved before completion"},
        DecisionCase{ClaimStatus::Approved, ClaimDecision::Approve, "", "Claim is already approved"},
        DecisionCase{ClaimStatus::Approved, ClaimDecision::Deny, "x", "Cannot deny an approved claim"},
        DecisionCase{ClaimStatus::Approved, ClaimDecision::Complete, "fixed", "Claim resolution is required for completion"},
        DecisionCase{ClaimStatus::Approved, ClaimDecision::Complete, "DENIED", "Use deny_claim for denied resolutions"},
        DecisionCase{ClaimStatus::Approved, ClaimDecision::Complete, "STORE_CREDIT", ""},
        DecisionCase{ClaimStatus::InProgress, ClaimDecision::Approve, "", "Cannot approve a claim already in progress"},
        DecisionCase{ClaimStatus::InProgress, ClaimDecision::Complete, "refund", ""},
        DecisionCase{ClaimStatus::Denied, ClaimDecision::Deny, "", "Claim is already denied"},
        DecisionCase{ClaimStatus::Denied, ClaimDecision::Cancel, "", "Cannot cancel a denied claim"},
        DecisionCase{ClaimStatus::Completed, ClaimDecision::Approve, "", "Cannot approve a completed claim"},
        DecisionCase{ClaimStatus::Cancelled, ClaimDecision::Cancel, "", "Claim is already cancelled"},
        DecisionCase{ClaimStatus::Submitted, ClaimDecision::Deny, " \n", "Denial reason is required"},
        DecisionCase{ClaimStatus::InfoRequested, ClaimDecision::Cancel, "", ""}));

TEST_F(WarrantiesTest, DecisionsSetTheirFields) {
    const WarrantyClaim c = claim(make());
    auto approved = repo().approve_claim(c.id);
    ASSERT_TRUE(approved);
    // The approval time and the update time come from one instant, and approving does not choose a
    // resolution.
    EXPECT_EQ(approved->approved_at, approved->updated_at);
    EXPECT_EQ(approved->resolution, ClaimResolution::None);
    auto done = repo().complete_claim(c.id, ClaimResolution::StoreCredit);
    ASSERT_TRUE(done);
    // This query has no WHERE, so it has to run before the second claim is filed below.
    EXPECT_EQ(value("SELECT resolution FROM warranty_claims"), "store_credit");
    // Completion keeps the earlier approval time. The comparison after it allows equality, since
    // both steps may fall on the same clock reading.
    EXPECT_EQ(done->approved_at, approved->approved_at);
    EXPECT_GE(*done->resolved_at, *done->approved_at);

    const WarrantyClaim d = claim(make());
    auto denied = repo().deny_claim(d.id, " worn");
    ASSERT_TRUE(denied);
    // The reason is stored as given, leading space included, although a reason made only of
    // whitespace is refused.
    EXPECT_EQ(denied->denial_reason, std::optional<std::string>(" worn"));
    EXPECT_EQ(denied->resolution, ClaimResolution::Denied);
    EXPECT_EQ(error_text(repo().approve_claim(kUnknown)), "Record not found");
}

// ---- Batches -------------------------------------------------------------------------------

TEST_F(WarrantiesTest, BatchesAcceptAThousandAndApplyAllOrNothing) {
    const std::string refused = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // An oversized batch is refused as a whole, even by the variants that otherwise report
    // failures item by item. The ids are default values that match no row, so the size has to be
    // checked before any lookup.
    EXPECT_EQ(error_text(repo().void_warranties_batch(std::vector<Uuid>(1001))), refused);
    EXPECT_EQ(error_text(repo().void_warranties_batch_atomic(std::vector<Uuid>(1001))), refused);
    EXPECT_EQ(error_text(repo().get_warranties_by_ids(std::vector<Uuid>(1001))), refused);
    EXPECT_EQ(error_text(repo().create_warranties_batch(std::vector<CreateWarranty>(1001))), refused);
    auto thousand = repo().create_warranties_batch_atomic(std::vector<CreateWarranty>(1000, CreateWarranty{.customer_id = kCustomer}));
    ASSERT_TRUE(thousand) << error_text(thousand);
    // A thousand warranties created in one call must still get distinct numbers.
    EXPECT_EQ(value("SELECT COUNT(DISTINCT warranty_number) FROM warranties"), "1000");

    const Warranty a = (*thousand)[0];
    const Warranty b = (*thousand)[1];
    EXPECT_EQ(error_text(repo().update_warranties_batch_atomic({{a.id, {.notes = "x"}}, {kUnknown, {}}})),
              "Record not found");
    // COUNT(notes) skips nulls, so 0 shows that the first entry's note was rolled back when the
    // second entry's id was not found.
    EXPECT_EQ(value("SELECT COUNT(notes) FROM warranties"), "0");
    // Entries for the same warranty apply in order, each on top of the last: the second result
    // carries the note set by the first.
    auto twice = repo().update_warranties_batch_atomic({{a.id, {.notes = "1"}}, {a.id, {.terms = "2"}}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->at(1).notes, std::optional<std::string>("1"));

    ASSERT_TRUE(repo().expire_warranty(b.id));
    // The first entry succeeds. The repeat of a.id then fails as already voided, b.id fails as
    // expired and the last is not found, which makes one success and three failures in input
    // order.
    auto voided = repo().void_warranties_batch({a.id, a.id, b.id, kUnknown});
    ASSERT_TRUE(voided);
    EXPECT_EQ(voided->success_count, 1u);
    ASSERT_EQ(voided->failures.size(), 3u);
    EXPECT_EQ(voided->failures[0].code, velmora::core::BatchErrorCode::Validation);
    EXPECT_EQ(voided->failures[2].code, velmora::core::BatchErrorCode::NotFound);
    // The atomic variant follows different rules from the single call: it voids the expired
    // warranty, which void_warranty refuses, and passes over the unknown id without failing.
    ASSERT_TRUE(repo().void_warranties_batch_atomic({b.id, kUnknown}));
    EXPECT_EQ((*repo().get_warranty(b.id))->status, WarrantyStatus::Voided);
    // Three ids give one warranty: the repeated id is returned once and the unknown one is left
    // out without an error.
    EXPECT_EQ(repo().get_warranties_by_ids({a.id, a.id, kUnknown})->size(), 1u);
}

}  // namespace
