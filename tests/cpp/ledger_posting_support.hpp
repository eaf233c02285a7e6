// The fixture of the tests of domains that post to the general ledger and publish events: a
// migrated database file with the standard chart, a SQLite backend and an event hub over it, the
// events published since the last look, and the helpers that turn auto-posting on and open
// periods. Not the ledger's own tests.
#pragma once

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "db/backend.hpp"
#include "db/repos/finance/general_ledger.hpp"
#include "events/commerce_event.hpp"
#include "events/event_bus.hpp"
#include "events/event_hub.hpp"
#include "storage_test_support.hpp"

namespace velmora::testing {

inline core::Date day(std::string_view text) { return *core::parse_date(text); }

template <class Repository>
class LedgerPostingTest : public RepositoryTest<Repository> {
protected:
    void SetUp() override {
        RepositoryTest<Repository>::SetUp();
        gl_.emplace(this->pool_);
        ASSERT_TRUE(gl_->initialize_chart_of_accounts());
        events::EventHubOptions options;
        options.runtime = events::RuntimeChoice::Unavailable;
        hub_ = events::make_event_hub({}, options);
        backend_.emplace(this->pool_);
        receiver_.emplace(hub_->bus().subscribe());
    }

    // The events of that kind published since the last call, in order (those of the second hub
    // of at_once after those of this fixture's).
    template <class Record>
    std::vector<Record> published() {
        std::vector<Record> out;
        for (events::BusReceiver* receiver : {&*receiver_, second_receiver_ ? &*second_receiver_ : nullptr}) {
            if (!receiver) continue;
            for (auto event = receiver->try_recv(); event; event = receiver->try_recv()) {
                if (const Record* r = event->template get_if<Record>()) out.push_back(*r);
            }
        }
        return out;
    }

    // `n` threads released together, taking turns between this fixture's backend and hub and a
    // second pool, backend and hub over the same file, as two Commerce objects of one process
    // would: `work(backend, hub, i)` is thread i's job.
    template <class Work>
    void at_once(int n, Work work) {
        if (!second_backend_) {
            second_pool_ = open_or_fail(test_config(this->dir_.file("store.db"), 3));
            second_backend_.emplace(second_pool_);
            events::EventHubOptions options;
            options.runtime = events::RuntimeChoice::Unavailable;
            second_hub_ = events::make_event_hub({}, options);
            second_receiver_.emplace(second_hub_->bus().subscribe());
        }
        std::latch start(n);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                if (i % 2 == 0) {
                    work(*backend_, *hub_, i);
                } else {
                    work(*second_backend_, *second_hub_, i);
                }
            });
        }
        for (std::thread& t : threads) t.join();
    }

    core::Uuid account(std::string_view number) { return (*gl_->get_account_by_number(number))->id; }

    core::Uuid add_account(std::string number, core::GlAccountType type, core::GlAccountSubType sub_type) {
        auto a = gl_->create_account(
            {.account_number = std::move(number), .name = "Posting", .account_type = type, .account_sub_type = sub_type});
        EXPECT_TRUE(a) << error_text(a);
        return a->id;
    }

    void open_period(core::Date start, core::Date end) {
        auto p = gl_->create_period({.period_name = "P " + start.to_string(), .fiscal_year = start.year(),
                                     .period_number = start.month(), .start_date = start, .end_date = end});
        ASSERT_TRUE(p) << error_text(p);
        ASSERT_TRUE(gl_->open_period(p->id));
    }

    // The month holding today, open for posting.
    void open_this_month() {
        const core::Date today = core::Timestamp::now().date();
        const core::Date first = *core::Date::from_ymd(today.year(), today.month(), 1);
        open_period(first, *first.add_days(core::Date::days_in_month(today.year(), today.month()) - 1));
    }

    void configure(bool depreciation, bool revenue, std::optional<core::Uuid> unearned = std::nullopt) {
        auto c = gl_->set_auto_posting_config({.config_name = "Default",
                                               .cash_account_id = account("1010"),
                                               .accounts_receivable_account_id = account("1100"),
                                               .inventory_account_id = account("1200"),
                                               .accounts_payable_account_id = account("2010"),
                                               .sales_revenue_account_id = account("4010"),
                                               .cogs_account_id = account("5010"),
                                               .unearned_revenue_account_id = unearned,
                                               .auto_post_depreciation = depreciation,
                                               .auto_post_revenue_recognition = revenue});
        ASSERT_TRUE(c) << error_text(c);
    }

    std::optional<db::GeneralLedgerRepository> gl_;
    std::optional<db::SqliteBackend> backend_;
    std::shared_ptr<events::EventHub> hub_;
    std::optional<events::BusReceiver> receiver_;
    db::ConnectionPool second_pool_;
    std::optional<db::SqliteBackend> second_backend_;
    std::shared_ptr<events::EventHub> second_hub_;
    std::optional<events::BusReceiver> second_receiver_;
};

}  // namespace velmora::testing
