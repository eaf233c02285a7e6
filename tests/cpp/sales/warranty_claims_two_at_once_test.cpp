// Claims filed against one warranty while another writer voids it, from processes and from threads
// over two pools on one file, all let go at one instant: every filer files until it is refused,
// and no claim is acknowledged after the void, so the claims stored, the claims acknowledged and
// the claim count the void read back are one number, and every refusal is the validity text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process_support.hpp"
#include "db/repos/sales/warranties.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::Uuid;
using velmora::db::ConnectionPool;
using velmora::db::WarrantyRepository;
using velmora::testing::Child;
using velmora::testing::query_rows;
using velmora::testing::StartSignal;
using velmora::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kChildEnv = "VELMORA_WARRANTY_CLAIMER";
constexpr const char* kRefused = "Validation error: Warranty is not valid for claims";
constexpr int kFilers = 3;
constexpr int kClaimsBeforeVoid = 5;
// Bounds a filer whose void never comes; a sound run ends within a few tries.
constexpr int kMaxTries = 20000;
constexpr auto kDeadline = 120s;

// What one worker was told: the claims acknowledged, the refusals (their whole texts), and for
// the voider the claim count its void read back.
struct Outcome {
    int acknowledged = 0;
    std::vector<std::string> refusals;
    std::string voided_count;
};

// Files claims until the first refusal.
Outcome file_until_refused(const ConnectionPool& pool, const Uuid& warranty) {
    WarrantyRepository repo(pool);
    Outcome o;
    for (int i = 0; i < kMaxTries; ++i) {
        auto claim = repo.create_claim({.warranty_id = warranty, .issue_description = "Cracked"});
        if (!claim) {
            o.refusals.push_back(claim.error().message());
            break;
        }
        ++o.acknowledged;
    }
    return o;
}

// Files a few claims itself, then voids the warranty.
Outcome file_then_void(const ConnectionPool& pool, const Uuid& warranty) {
    WarrantyRepository repo(pool);
    Outcome o;
    for (int i = 0; i < kClaimsBeforeVoid; ++i) {
        auto claim = repo.create_claim({.warranty_id = warranty, .issue_description = "Cracked"});
        if (!claim) o.refusals.push_back(claim.error().message());
        else ++o.acknowledged;
    }
    auto voided = repo.void_warranty(warranty);
    if (!voided) o.refusals.push_back("void: " + voided.error().message());
    else o.voided_count = std::to_string(voided->claims_used);
    return o;
}

// The child: `value` is "<role> <warranty id> <path>" with role "file" or "void". It reports
// "ready", waits for the start signal, works, and reports "acknowledged <n>", "voided <count>"
// (the voider) and "refused <text>" per refusal.
int run_worker(const std::string& value, int report_fd) {
    const auto first = value.find(' ');
    const auto second = value.find(' ', first + 1);
    const std::string role = value.substr(0, first);
    const Uuid warranty = *Uuid::parse(value.substr(first + 1, second - first - 1));
    auto pool = velmora::db::open_database(velmora::testing::test_config(value.substr(second + 1), 2));
    if (!pool) {
        velmora::testing::report_line(report_fd, "failed open: " + pool.error().message());
        return 2;
    }
    velmora::testing::report_line(report_fd, "ready");
    if (!StartSignal::wait_for_start()) return 3;
    const Outcome o = role == "void" ? file_then_void(*pool, warranty) : file_until_refused(*pool, warranty);
    velmora::testing::report_line(report_fd, "acknowledged " + std::to_string(o.acknowledged));
    if (role == "void") velmora::testing::report_line(report_fd, "voided " + o.voided_count);
    for (const std::string& r : o.refusals) velmora::testing::report_line(report_fd, "refused " + r);
    return 0;
}

const auto* const kWorkerRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kChildEnv, &run_worker));

class WarrantyClaimsTwoAtOnce : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(path(), 2));
        ASSERT_TRUE(pool_.valid());
        auto w = WarrantyRepository(pool_).create_warranty(
            {.customer_id = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9")});
        ASSERT_TRUE(w) << w.error().message();
        warranty_ = w->id;
    }
    std::string path() const { return dir_.file("shop.db"); }

    // The books against every acknowledgement: the voider's outcome first, then the filers'.
    void check(const std::vector<Outcome>& outcomes) {
        ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kFilers + 1));
        int acknowledged = 0;
        for (const Outcome& o : outcomes) acknowledged += o.acknowledged;
        const Outcome& voider = outcomes.front();
        EXPECT_EQ(voider.refusals, std::vector<std::string>{});
        for (std::size_t i = 1; i < outcomes.size(); ++i)
            EXPECT_EQ(outcomes[i].refusals, std::vector<std::string>{kRefused}) << "filer " << i;
        auto conn = velmora::db::get_connection(pool_);
        ASSERT_TRUE(conn);
        const auto stored = query_rows(**conn, "SELECT COUNT(*) FROM warranty_claims")[0][0];
        const auto used = query_rows(**conn, "SELECT claims_used, status FROM warranties")[0];
        EXPECT_EQ(stored, std::to_string(acknowledged));
        EXPECT_EQ(used, (std::vector<std::string>{voider.voided_count, "voided"}));
        EXPECT_EQ(voider.voided_count, std::to_string(acknowledged));
    }

    TempDir dir_;
    ConnectionPool pool_;
    Uuid warranty_;
};

TEST_F(WarrantyClaimsTwoAtOnce, NoProcessFilesAClaimAfterTheVoid) {
    StartSignal start;
    ASSERT_TRUE(start.valid());
    std::vector<std::unique_ptr<Child>> workers;
    for (int i = 0; i <= kFilers; ++i) {
        const std::string value = std::string(i == 0 ? "void " : "file ") + warranty_.to_string() + " " + path();
        workers.push_back(std::make_unique<Child>(kChildEnv, value, dir_.file("worker-" + std::to_string(i) + ".log"),
                                                  std::vector{start.env_entry()}));
        ASSERT_TRUE(workers.back()->started());
    }
    for (auto& w : workers) {
        const auto& lines = w->read_until(1, kDeadline);
        ASSERT_TRUE(!lines.empty() && lines[0] == "ready") << w->log();
    }
    start.give();
    std::vector<Outcome> outcomes;
    for (auto& w : workers) {
        const auto& lines = w->read_until(std::numeric_limits<std::size_t>::max(), kDeadline);
        ASSERT_TRUE(w->ended()) << w->log();
        const int status = w->wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w->log();
        Outcome o;
        for (const std::string& line : lines) {
            if (line.starts_with("acknowledged ")) o.acknowledged = std::stoi(line.substr(13));
            else if (line.starts_with("voided ")) o.voided_count = line.substr(7);
            else if (line.starts_with("refused ")) o.refusals.push_back(line.substr(8));
        }
        outcomes.push_back(std::move(o));
    }
    check(outcomes);
}

TEST_F(WarrantyClaimsTwoAtOnce, NoThreadOfTwoPoolsFilesAClaimAfterTheVoid) {
    const ConnectionPool second = velmora::testing::open_or_fail(velmora::testing::test_config(path(), 2));
    ASSERT_TRUE(second.valid());
    std::vector<Outcome> outcomes(kFilers + 1);
    std::vector<std::thread> threads;
    std::atomic<int> waiting = kFilers + 1;
    for (int i = 0; i <= kFilers; ++i) {
        threads.emplace_back([&, i] {
            // The voider and one filer on the first pool, the others on the second.
            const ConnectionPool& pool = i <= 1 ? pool_ : second;
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            outcomes[i] = i == 0 ? file_then_void(pool, warranty_) : file_until_refused(pool, warranty_);
        });
    }
    for (auto& t : threads) t.join();
    check(outcomes);
}

}  // namespace
