// Claims filed against a warranty while another writer voids it, from processes and from threads
// over two pools on one file, every worker starting each warranty at one instant: each filer tries
// a few claims, up to its first refusal, and no claim is acknowledged after the void, so the claims
// stored, the claims acknowledged and the claim count the void read back are one number, and every
// refusal is the validity text.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <limits>
#include <memory>
#include <sstream>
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
constexpr int kWarranties = 10;
constexpr int kClaimsBeforeVoid = 3;
// The claims each filer tries on each warranty while the voider files its own and voids.
constexpr int kTries = 10;

// What one worker was told about one warranty: the claims acknowledged, the refusals (their whole
// texts), and for the voider the claim count its void read back.
struct Outcome {
    int acknowledged = 0;
    std::vector<std::string> refusals;
    std::string voided_count;
};

// Tries kTries claims, up to the first refusal.
Outcome file_until_refused(const ConnectionPool& pool, const Uuid& warranty) {
    WarrantyRepository repo(pool);
    Outcome o;
    for (int i = 0; i < kTries; ++i) {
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

Outcome work(bool voider, const ConnectionPool& pool, const Uuid& warranty) {
    return voider ? file_then_void(pool, warranty) : file_until_refused(pool, warranty);
}

// The child: `value` is "<role> <path> <warranty id>..." with role "file" or "void". It reports
// "ready"; then for each warranty it waits for that warranty's start signal, works, and reports
// "acknowledged <n>", "voided <count>" (the voider), "refused <text>" per refusal and "done".
int run_worker(const std::string& value, int report_fd) {
    std::istringstream in(value);
    std::string role, path, id;
    in >> role >> path;
    std::vector<Uuid> warranties;
    while (in >> id) warranties.push_back(*Uuid::parse(id));
    auto pool = velmora::db::open_database(velmora::testing::test_config(path, 2));
    if (!pool) {
        velmora::testing::report_line(report_fd, "failed open: " + pool.error().message());
        return 2;
    }
    velmora::testing::report_line(report_fd, "ready");
    for (std::size_t w = 0; w < warranties.size(); ++w) {
        if (!StartSignal::wait_for_start(static_cast<int>(w))) return 3;
        const Outcome o = work(role == "void", *pool, warranties[w]);
        velmora::testing::report_line(report_fd, "acknowledged " + std::to_string(o.acknowledged));
        if (role == "void") velmora::testing::report_line(report_fd, "voided " + o.voided_count);
        for (const std::string& r : o.refusals) velmora::testing::report_line(report_fd, "refused " + r);
        velmora::testing::report_line(report_fd, "done");
    }
    return 0;
}

const auto* const kWorkerRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kChildEnv, &run_worker));

// The report lines of one warranty, from just after "ready" or the previous "done".
Outcome parse_outcome(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    Outcome o;
    for (std::size_t i = from; i < to; ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("acknowledged ")) o.acknowledged = std::stoi(line.substr(13));
        else if (line.starts_with("voided ")) o.voided_count = line.substr(7);
        else if (line.starts_with("refused ")) o.refusals.push_back(line.substr(8));
    }
    return o;
}

class WarrantyClaimsTwoAtOnce : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(path(), 2));
        ASSERT_TRUE(pool_.valid());
        for (int i = 0; i < kWarranties; ++i) {
            auto w = WarrantyRepository(pool_).create_warranty(
                {.customer_id = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9")});
            ASSERT_TRUE(w) << w.error().message();
            warranties_.push_back(w->id);
        }
    }
    std::string path() const { return dir_.file("shop.db"); }

    // The books of one warranty against every acknowledgement: the voider's outcome first, then
    // the filers'.
    void check(std::size_t w, const std::vector<Outcome>& outcomes) {
        ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kFilers + 1));
        int acknowledged = 0;
        for (const Outcome& o : outcomes) acknowledged += o.acknowledged;
        const Outcome& voider = outcomes.front();
        EXPECT_EQ(voider.refusals, std::vector<std::string>{}) << "warranty " << w;
        for (std::size_t i = 1; i < outcomes.size(); ++i) {
            EXPECT_LE(outcomes[i].refusals.size(), 1u) << "warranty " << w << ", filer " << i;
            for (const std::string& r : outcomes[i].refusals) EXPECT_EQ(r, kRefused) << "warranty " << w;
        }
        auto conn = velmora::db::get_connection(pool_);
        ASSERT_TRUE(conn);
        const std::string id = warranties_[w].to_string();
        const auto stored = query_rows(**conn, "SELECT COUNT(*) FROM warranty_claims WHERE warranty_id = ?", {id});
        const auto used = query_rows(**conn, "SELECT claims_used, status FROM warranties WHERE id = ?", {id});
        EXPECT_EQ(stored[0][0], std::to_string(acknowledged)) << "warranty " << w;
        EXPECT_EQ(used[0], (std::vector<std::string>{std::to_string(acknowledged), "voided"})) << "warranty " << w;
        EXPECT_EQ(voider.voided_count, std::to_string(acknowledged)) << "warranty " << w;
    }

    TempDir dir_;
    ConnectionPool pool_;
    std::vector<Uuid> warranties_;
};

TEST_F(WarrantyClaimsTwoAtOnce, NoProcessFilesAClaimAfterTheVoid) {
    std::vector<std::unique_ptr<StartSignal>> signals;
    std::vector<std::string> env;
    for (int w = 0; w < kWarranties; ++w) {
        signals.push_back(std::make_unique<StartSignal>(w));
        ASSERT_TRUE(signals.back()->valid());
        env.push_back(signals.back()->env_entry());
    }
    std::string ids;
    for (const Uuid& w : warranties_) ids += " " + w.to_string();
    std::vector<std::unique_ptr<Child>> workers;
    for (int i = 0; i <= kFilers; ++i) {
        const std::string value = std::string(i == 0 ? "void " : "file ") + path() + ids;
        workers.push_back(
            std::make_unique<Child>(kChildEnv, value, dir_.file("worker-" + std::to_string(i) + ".log"), env));
        ASSERT_TRUE(workers.back()->started());
    }
    // Where each worker's lines of the current warranty begin.
    std::vector<std::size_t> from(workers.size(), 1);
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const auto& lines = workers[i]->read_until(1);
        ASSERT_TRUE(!lines.empty() && lines[0] == "ready") << workers[i]->log();
    }
    for (std::size_t w = 0; w < warranties_.size(); ++w) {
        signals[w]->give();
        std::vector<Outcome> outcomes;
        for (std::size_t i = 0; i < workers.size(); ++i) {
            // Up to this warranty's "done".
            std::size_t end = from[i];
            for (;;) {
                const auto& lines = workers[i]->read_until(end + 1);
                ASSERT_GT(lines.size(), end) << "worker " << i << ": " << workers[i]->log();
                if (lines[end] == "done") break;
                ++end;
            }
            outcomes.push_back(parse_outcome(workers[i]->read_until(0, 0ms), from[i], end));
            from[i] = end + 1;
        }
        check(w, outcomes);
    }
    for (auto& worker : workers) {
        const int status = worker->wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << worker->log();
    }
}

TEST_F(WarrantyClaimsTwoAtOnce, NoThreadOfTwoPoolsFilesAClaimAfterTheVoid) {
    const ConnectionPool second = velmora::testing::open_or_fail(velmora::testing::test_config(path(), 2));
    ASSERT_TRUE(second.valid());
    std::vector<std::vector<Outcome>> outcomes(warranties_.size(), std::vector<Outcome>(kFilers + 1));
    std::barrier meeting(kFilers + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i <= kFilers; ++i) {
        threads.emplace_back([&, i] {
            // The voider and one filer on the first pool, the others on the second.
            const ConnectionPool& pool = i <= 1 ? pool_ : second;
            for (std::size_t w = 0; w < warranties_.size(); ++w) {
                meeting.arrive_and_wait();
                outcomes[w][i] = work(i == 0, pool, warranties_[w]);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t w = 0; w < warranties_.size(); ++w) check(w, outcomes[w]);
}

}  // namespace
