// A short tour of the money primitives: exact decimal arithmetic on a small invoice and the
// parsing of currency codes. Uses nothing beyond src/primitives.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "primitives/money.hpp"

using velmora::primitives::CurrencyCode;
using velmora::primitives::Decimal;
using velmora::primitives::parse_currency_code;
using velmora::primitives::RoundingStrategy;

namespace {

struct Line {
    const char* sku;
    const char* quantity;
    const char* unit_price;
};

Decimal must(std::expected<Decimal, velmora::primitives::DecimalError> r) {
    if (!r) {
        std::fprintf(stderr, "decimal failure: %s\n", std::string(r.error().message()).c_str());
        std::exit(1);
    }
    return *r;
}

}  // namespace

int main() {
    // A code typed in lower case is stored upper-cased; a bad one says why.
    const CurrencyCode currency = *parse_currency_code("eur");
    std::printf("currency: %s\n", std::string(currency.as_str()).c_str());
    for (const char* bad : {"EURO", "E1R"})
        std::printf("  %-5s -> %s\n", bad, parse_currency_code(bad).error().message().c_str());

    const Line lines[] = {{"PEN-BLUE", "3", "1.15"}, {"NOTEBOOK-A5", "2", "4.99"}, {"INK-50ML", "0.5", "7.35"}};
    const Decimal tax_rate = must(Decimal::parse("0.0725"));

    std::printf("\n%-12s %8s %10s %10s\n", "sku", "qty", "price", "total");
    Decimal subtotal;
    for (const Line& line : lines) {
        const Decimal qty = must(Decimal::parse(line.quantity));
        const Decimal price = must(Decimal::parse(line.unit_price));
        // Line totals are rounded to cents half to even: 0.5 x 7.35 = 3.675 gives 3.68.
        const Decimal total = must(qty.checked_mul(price)).round_dp(2, RoundingStrategy::HalfEven);
        subtotal = must(subtotal.checked_add(total));
        std::printf("%-12s %8s %10s %10s\n", line.sku, qty.to_string().c_str(), price.to_string().c_str(),
                    total.to_string().c_str());
    }
    const Decimal exact_tax = must(subtotal.checked_mul(tax_rate));
    const Decimal tax = exact_tax.round_dp(2, RoundingStrategy::HalfAwayFromZero);
    const Decimal total = must(subtotal.checked_add(tax));
    std::printf("\nsubtotal %s %s\n", subtotal.to_string().c_str(), std::string(currency.as_str()).c_str());
    std::printf("tax      %s (exact %s at %s)\n", tax.to_string().c_str(), exact_tax.to_string().c_str(),
                tax_rate.to_string().c_str());
    std::printf("total    %s\n", total.to_string().c_str());

    // Splitting the total three ways keeps 28 places; the parts are then rounded to cents.
    const Decimal share = must(total.checked_div(Decimal::from_int64(3)));
    std::printf("a third  %s -> %s\n", share.to_string().c_str(), share.round_dp(2).to_string().c_str());

    // A float such as a Python argument keeps its binary value; an SQL REAL only its digits.
    std::printf("\n0.1 as float argument: %s\n", must(Decimal::from_double_exact(0.1)).to_string().c_str());
    std::printf("0.1 as SQL REAL:       %s\n", must(Decimal::from_double_shortened(0.1)).to_string().c_str());
    return 0;
}
