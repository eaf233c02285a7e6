// Tests of the accounts payable rules that need no database: status and method texts read back,
// the item figures with their rounding, the document numbers, the tolerance test and the
// three-way match of bill lines.
#include "core/models/finance/accounts_payable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmora::core;
using velmora::primitives::Decimal;

// Dereferences the parse result unchecked, so pass only text that parses as a decimal. The scale
// of the text matters too: "4.00" prints back as "4.00" in the expectations below.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The status parsers drop outer blanks and ignore case, yet their errors quote the input as it was
// given. Inner blanks are not removed, so "in progress" fails where "inprogress" reads.
TEST(AccountsPayableEnums, StatusesTrimAndFoldAndQuoteTheRawInput) {
    EXPECT_EQ(parse_bill_status(" Paid "), BillStatus::Paid);
    EXPECT_EQ(parse_bill_status(" PartiallyPaid "), BillStatus::PartiallyPaid);
    EXPECT_EQ(parse_bill_status("PARTIALLY_PAID"), BillStatus::PartiallyPaid);
    EXPECT_EQ(parse_bill_status("canceled"), BillStatus::Cancelled);
    // Two spaces follow the colon: one belongs to the message, the other to the untrimmed input.
    EXPECT_EQ(parse_bill_status(" refunded ").error(), "Unknown bill status:  refunded ");
    EXPECT_EQ(parse_payment_run_status("In_Progress"), PaymentRunStatus::Processing);
    EXPECT_EQ(parse_payment_run_status("inprogress"), PaymentRunStatus::Processing);
    EXPECT_EQ(parse_payment_run_status("in progress").error(), "Unknown payment run status: in progress");
    EXPECT_EQ(parse_payment_status_ap("x").error(), "Unknown payment status: x");
    EXPECT_EQ(parse_payment_method_ap("CreditCard"), PaymentMethodAP::CreditCard);
    // The method parser does not trim, and its error is a fixed text without the input.
    EXPECT_EQ(parse_payment_method_ap("check ").error(), "Matching variant not found");
}

// The casts count up from zero, so each enum must stay contiguous. A member appended to one of
// them is tested only after its loop bound is raised.
TEST(AccountsPayableEnums, EveryTextReadsBackAsItsMember) {
    for (int i = 0; i < 8; ++i) {
        auto v = static_cast<BillStatus>(i);
        EXPECT_EQ(parse_bill_status(bill_status_text(v)), v);
    }
    for (int i = 0; i < 5; ++i) {
        auto v = static_cast<PaymentStatusAP>(i);
        EXPECT_EQ(parse_payment_status_ap(payment_status_ap_text(v)), v);
    }
    for (int i = 0; i < 6; ++i) {
        auto r = static_cast<PaymentRunStatus>(i);
        EXPECT_EQ(parse_payment_run_status(payment_run_status_text(r)), r);
        auto m = static_cast<PaymentMethodAP>(i);
        EXPECT_EQ(parse_payment_method_ap(payment_method_ap_text(m)), m);
    }
}

struct FiguresCase {
    const char* quantity;
    const char* unit_price;
    // Without a rate the input's tax_rate stays unset, which must give tax "0" and no stored rate.
    std::optional<const char*> rate;
    const char* amount;
    const char* tax;
    std::optional<const char*> stored_rate;
};

class BillItemFiguresTest : public ::testing::TestWithParam<FiguresCase> {};

// Amount and tax are compared as text, so both the rounding and the number of decimals printed are
// fixed here.
TEST_P(BillItemFiguresTest, ComputesFromInputsThenRoundsHalfAway) {
    const FiguresCase& c = GetParam();
    CreateBillItem in{.description = "line", .quantity = dec(c.quantity), .unit_price = dec(c.unit_price)};
    if (c.rate) in.tax_rate = dec(*c.rate);
    auto f = bill_item_figures(in);
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->amount.to_string(), c.amount);
    EXPECT_EQ(f->tax_amount.to_string(), c.tax);
    if (c.stored_rate) EXPECT_EQ(f->tax_rate->to_string(), *c.stored_rate);
    else EXPECT_FALSE(f->tax_rate.has_value());
}

// Amount and tax are held to four places, the rate to six. 1 x 0.33335 becomes 0.3334; 3 x 19.99 =
// 59.97 at 8 percent gives 4.7976; 100 at 8.1234567 percent gives tax 8.1235 and the stored rate
// 8.123457.
INSTANTIATE_TEST_SUITE_P(Cases, BillItemFiguresTest,
                         ::testing::Values(FiguresCase{"1", "0.33335", std::nullopt, "0.3334", "0", std::nullopt},
                                           FiguresCase{"3", "19.99", "8", "59.97", "4.7976", "8"},
                                           FiguresCase{"1", "100", "8.1234567", "100", "8.1235", "8.123457"}));

// Both inputs parse as decimals on their own. Only their product is out of range, so the failure
// comes from the multiplication.
TEST(BillItemFigures, OverflowFailsInsteadOfWrapping) {
    CreateBillItem in{.description = "big",
                      .quantity = dec("79000000000000000000000000000"),
                      .unit_price = dec("2")};
    EXPECT_FALSE(bill_item_figures(in).has_value());
}

// A run number is 4 characters of prefix, 12 digits, a dash and 4 hex digits, 21 in all. That puts
// the dash at index 16 and starts the suffix at 17.
TEST(AccountsPayableNumbers, HaveTheirPrefixLengthAndUpperHexSuffix) {
    const std::string a = generate_bill_number();
    const std::string b = generate_bill_number();
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(a.substr(0, 5), "BILL-");
    EXPECT_NE(a, b);
    EXPECT_EQ(generate_payment_number().substr(0, 5), "APMT-");
    const std::string run = generate_run_number();
    EXPECT_EQ(run.size(), 21u);
    EXPECT_EQ(run.substr(0, 4), "RUN-");
    EXPECT_EQ(run[16], '-');
    for (char ch : run.substr(17)) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << run;
}

struct ToleranceCase {
    const char* reference;
    const char* observed;
    // A percentage of the reference, not an absolute amount.
    const char* tolerance;
    bool within;
};

class WithinToleranceTest : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(WithinToleranceTest, LimitIsInclusiveAndRelativeToTheReference) {
    const ToleranceCase& c = GetParam();
    EXPECT_EQ(within_tolerance(dec(c.reference), dec(c.observed), dec(c.tolerance)), c.within);
}

INSTANTIATE_TEST_SUITE_P(Cases, WithinToleranceTest,
                         ::testing::Values(ToleranceCase{"10", "10.5", "5", true},
                                           ToleranceCase{"10", "10.6", "5", false},
                                           ToleranceCase{"0", "0", "50", true},
                                           ToleranceCase{"0", "0.0001", "100", false},
                                           ToleranceCase{"-10", "-10.5", "5", true},
                                           ToleranceCase{"10", "10", "0", true},
                                           ToleranceCase{"10", "10.01", "0", false}));

// One purchase order line of 10 at 4.00; the receipts say 10 arrived on it.
struct MatchFixture : ::testing::Test {
    // Must stay declared before po_items: members are initialised in declaration order, and the
    // lambda below reads this id.
    Uuid po_line = Uuid::new_v4();
    std::vector<PurchaseOrderItem> po_items{[&] {
        PurchaseOrderItem p;
        p.id = po_line;
        p.quantity_ordered = dec("10");
        p.unit_cost = dec("4.00");
        return p;
    }()};

    // Pass nullopt for a line without a purchase order link, or a fresh id for a link that matches
    // no order line.
    static BillItem bill_item(std::optional<Uuid> po_line_id, const char* qty, const char* price) {
        BillItem b;
        b.id = Uuid::new_v4();
        b.description = "widgets";
        b.quantity = dec(qty);
        b.unit_price = dec(price);
        b.po_line_id = po_line_id;
        return b;
    }
    // One receipt line tied to po_line. Tests pass an empty list instead when nothing has arrived.
    std::vector<ReceiptItem> received(const char* qty) const {
        ReceiptItem r;
        r.po_line_id = po_line;
        r.received_quantity = dec(qty);
        return {r};
    }
};

// Five percent of 10 allows 0.5, so 10.5 still matches. 10.6 fails against the ordered and the
// received quantity separately, and the ordered issue is listed first.
TEST_F(MatchFixture, WithinToleranceMatchesAndBeyondGivesOrderedAndReceivedIssues) {
    auto ok = match_bill_lines({bill_item(po_line, "10.5", "4.00")}, po_items, received("10"), dec("5"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->match_status, ThreeWayMatchStatus::Matched);
    EXPECT_TRUE(ok->lines[0].matched);
    // The variance is billed minus ordered, 10.5 - 10, and keeps the scale of its inputs, hence
    // "0.00" for the price.
    EXPECT_EQ(ok->lines[0].quantity_variance.to_string(), "0.5");
    EXPECT_EQ(ok->lines[0].price_variance.to_string(), "0.00");

    auto bad = match_bill_lines({bill_item(po_line, "10.6", "4.00")}, po_items, received("10"), dec("5"));
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->match_status, ThreeWayMatchStatus::Variance);
    // Counts lines, not issues: this one line carries two.
    EXPECT_EQ(bad->variance_line_count, 1u);
    EXPECT_EQ(bad->lines[0].issues,
              (std::vector<std::string>{"billed quantity 10.6 differs from ordered quantity 10 beyond tolerance",
                                        "billed quantity 10.6 differs from received quantity 10 beyond tolerance"}));
}

// An empty receipt list decides the overall status, though the line issues are still worked out.
// The quantity equals the ordered 10, so only the price and the missing receipt are reported.
TEST_F(MatchFixture, NothingReceivedIsPendingWhateverTheLinesShow) {
    auto r = match_bill_lines({bill_item(po_line, "10", "5.00")}, po_items, {}, std::nullopt);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->match_status, ThreeWayMatchStatus::Pending);
    EXPECT_EQ(r->lines[0].issues,
              (std::vector<std::string>{"billed unit price 5.00 differs from ordered unit cost 4.00 beyond tolerance",
                                        "no quantity received against this purchase order line"}));
    // A tolerance left out counts as zero, which is why 5.00 against 4.00 is an issue.
    EXPECT_EQ(r->tolerance_percent.to_string(), "0");
}

// A missing link and a link to an unknown order line give the same single issue. With nothing to
// compare against, the whole billed quantity becomes the variance and the price variance is zero.
// A tolerance of -5 is raised to 0.
TEST_F(MatchFixture, UnlinkedLinesAndNegativeToleranceAndScaleKept) {
    const Uuid stranger = Uuid::new_v4();
    auto r = match_bill_lines({bill_item(std::nullopt, "3", "1"), bill_item(stranger, "2", "1")}, po_items,
                              received("10"), dec("-5"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->tolerance_percent.to_string(), "0");
    EXPECT_EQ(r->variance_line_count, 2u);
    for (const auto& line : r->lines) {
        EXPECT_EQ(line.issues, std::vector<std::string>{"bill line is not linked to a purchase order line"});
        EXPECT_FALSE(line.ordered_quantity.has_value());
        EXPECT_EQ(line.price_variance.to_string(), "0");
    }
    EXPECT_EQ(r->lines[0].quantity_variance.to_string(), "3");
    // The unknown id is kept in the result, so a caller can still see what the line pointed to.
    EXPECT_EQ(r->lines[1].po_line_id, stranger);

    // With something received and no bill lines there is nothing to vary, so the result is
    // Matched.
    auto scaled = match_bill_lines({}, po_items, received("1"), dec("5.0"));
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(scaled->tolerance_percent.to_string(), "5.0");
    EXPECT_EQ(scaled->match_status, ThreeWayMatchStatus::Matched);
}

// 6 and 4 add up to the ordered 10, but lines are not summed per order line. They are 4 and 6
// short of 10, far beyond 5 percent, so each gets the ordered and the received issue.
TEST_F(MatchFixture, SplitLinesEachCompareWithTheWholeLine) {
    auto r = match_bill_lines({bill_item(po_line, "6", "4.00"), bill_item(po_line, "4", "4.00")}, po_items,
                              received("10"), dec("5"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->variance_line_count, 2u);
    EXPECT_EQ(r->lines[0].issues.size(), 2u);
    EXPECT_EQ(r->lines[1].issues.size(), 2u);
}

}  // namespace
