// Tests of the agent card store on real SQLite files: the defaults and stored list texts, merged
// updates, the filters matching whole entries, the lifecycle of verification and suspension,
// the batches, and reading rows that another writer stored.
#include "db/repos/channels/agent_cards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/repos/channels/agent_identities.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AgentCapability;
using velmora::core::AgentCard;
using velmora::core::AgentCardFilter;
using velmora::core::NewAgentCard;
using velmora::core::TrustLevel;
using velmora::core::Uuid;
using velmora::core::X402Asset;
using velmora::core::X402Network;
using velmora::db::AgentCardRepository;

// Derives the name from the wallet and leaves the optional fields unset, so a test sees the
// store's defaults unless it sets a field itself.
NewAgentCard card(std::string wallet) { return {.name = "bot " + wallet, .wallet_address = wallet, .public_key = "pk"}; }

class AgentCardsTest : public velmora::testing::RepositoryTest<AgentCardRepository> {
protected:
    // On failure the test is marked failed and gets an empty card, so it can run on without
    // dereferencing an error.
    AgentCard create(NewAgentCard n) {
        auto c = repo().create_agent_card(n);
        EXPECT_TRUE(c) << c.error().message();
        return c ? *c : AgentCard{};
    }

    // Reduces a listing to its wallet addresses in the order returned. A failed query also gives
    // an empty vector but marks the test failed, so an expected empty result cannot pass by way of
    // an error.
    std::vector<std::string> wallets(const AgentCardFilter& f) {
        auto list = repo().list_agent_cards(f);
        EXPECT_TRUE(list) << list.error().message();
        std::vector<std::string> out;
        if (list) {
            for (const AgentCard& c : *list) out.push_back(c.wallet_address);
        }
        return out;
    }

    // Stores a row as another writer might, then reads it through the repository.
    std::string read_planted(const std::string& columns, const std::string& values) {
        // Columns and values are spliced in as raw SQL, so callers supply their own quotes and
        // keep both lists in the same order. The id and wallet are fixed: a test that plants a
        // second row must delete the first.
        exec("INSERT INTO agent_cards (id, name, wallet_address, public_key, created_at, updated_at, " + columns +
             ") VALUES ('0b7e8f52-1f0c-4e7a-9a51-3f3f6c2f9d10', 'n', 'planted', 'k', '2026-01-01T00:00:00+00:00', "
             "'2026-01-01T00:00:00+00:00', " +
             values + ")");
        // "ok" says only that the lookup gave no error; what the row was read as has to be checked
        // separately.
        auto got = repo().get_agent_card_by_wallet("planted");
        return got ? "ok" : got.error().message();
    }
};

TEST_F(AgentCardsTest, ANewCardTakesTheDefaultsAndStoresCompactLists) {
    const AgentCard c = create(card("0xa"));
    EXPECT_EQ(c.supported_networks, std::vector{X402Network::VelChain});
    EXPECT_EQ(c.supported_assets, std::vector{X402Asset::Usdc});
    EXPECT_TRUE(c.a2a_skills.empty());
    EXPECT_EQ(c.trust_level, TrustLevel::Standard);
    EXPECT_TRUE(c.active);
    EXPECT_FALSE(c.requires_kyc);
    EXPECT_FALSE(c.endpoint_protocol);  // the column's default never applies
    EXPECT_FALSE(c.verified_at || c.suspended_at);
    EXPECT_EQ(c.created_at, c.updated_at);
    EXPECT_EQ(value("SELECT supported_networks FROM agent_cards"), R"(["vel_chain"])");
    EXPECT_EQ(value("SELECT supported_assets FROM agent_cards"), R"(["usdc"])");
    // An empty skill list is stored as SQL NULL, whereas an empty network or asset list is stored
    // as [].
    EXPECT_EQ(value("SELECT a2a_skills FROM agent_cards"), "NULL");
    // The IS NULL test yields 1 and is joined to the trust level, so "standard1" checks both
    // columns in one query.
    EXPECT_EQ(value("SELECT trust_level || (endpoint_protocol IS NULL) FROM agent_cards"), "standard1");

    NewAgentCard full = card("0xb");
    // The repeated network must survive in place: lists are stored in the order given, without
    // sorting or removing duplicates.
    full.supported_networks = std::vector{X402Network::ArcTestnet, X402Network::Base, X402Network::ArcTestnet};
    // A list given as empty is not the same as one left unset: it stays empty and does not become
    // the usdc default.
    full.supported_assets = std::vector<X402Asset>{};
    full.a2a_skills = std::vector{AgentCapability::RequestQuote, AgentCapability::Sell};
    const AgentCard b = create(full);
    EXPECT_EQ(b.supported_networks, *full.supported_networks);
    EXPECT_TRUE(b.supported_assets.empty());
    EXPECT_EQ(b.a2a_skills, *full.a2a_skills);
    EXPECT_EQ(value("SELECT supported_networks || ' ' || supported_assets || ' ' || a2a_skills FROM agent_cards "
                    "WHERE wallet_address = '0xb'"),
              R"(["arc_testnet","base","arc_testnet"] [] ["request_quote","sell"])");
}

TEST(AgentCardTexts, SkillsPrintWithTheCommercePrefixAndStoreWithout) {
    using velmora::core::agent_capability_display;
    using velmora::core::agent_capability_text;
    EXPECT_EQ(agent_capability_display(AgentCapability::RequestQuote), "commerce.request_quote");
    EXPECT_EQ(agent_capability_text(AgentCapability::DigitalDeliver), "digital_deliver");
    EXPECT_EQ(velmora::core::card_network_text(X402Network::ArcTestnet), "arc_testnet");
    EXPECT_EQ(velmora::core::card_asset_text(X402Asset::Eth), "eth");
    EXPECT_EQ(velmora::core::card_asset_text(X402Asset::Usdt), "usdt");
    // Parsing ignores case and takes "default" as another word for Standard, but it does not trim,
    // so the trailing space below makes the text unknown.
    EXPECT_EQ(velmora::core::parse_trust_level("DEFAULT"), TrustLevel::Standard);
    EXPECT_FALSE(velmora::core::parse_trust_level("standard "));
}

TEST_F(AgentCardsTest, ASecondCardWithTheSameWalletIsAConflict) {
    create(card("0xa"));
    auto again = repo().create_agent_card(card("0xa"));
    ASSERT_FALSE(again);
    // rfind with position 0 can match only at the start, which makes this a prefix test and leaves
    // the rest of the message open.
    EXPECT_EQ(again.error().message().rfind("Conflict: ", 0), 0u) << again.error().message();
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_cards"), "1");
}

TEST_F(AgentCardsTest, AnUpdateKeepsWhatItIsNotGiven) {
    NewAgentCard n = card("0xa");
    // These fields get values other than their defaults, so an update that reset them would show
    // in the comparison below.
    n.a2a_skills = std::vector{AgentCapability::Ship};
    n.merchant_id = "m1";
    n.max_transaction_amount = 500;
    const AgentCard before = create(n);

    auto renamed = repo().update_agent_card(before.id, {.name = "renamed"});
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(renamed->name, "renamed");
    // The expected card is the old one with just the name and updated_at replaced, so comparing
    // whole cards catches a change to another field as well.
    AgentCard expected = before;
    expected.name = "renamed";
    expected.updated_at = renamed->updated_at;
    EXPECT_EQ(*renamed, expected);
    // Equality is allowed because the clock may not have advanced between the create and the
    // update.
    EXPECT_GE(renamed->updated_at, before.updated_at);

    // An empty list in an update means clear, while a field left out means keep. The cleared list
    // goes back to NULL in the column.
    auto cleared = repo().update_agent_card(before.id, {.a2a_skills = std::vector<AgentCapability>{}, .active = false});
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->a2a_skills.empty());
    EXPECT_FALSE(cleared->active);
    EXPECT_EQ(value("SELECT a2a_skills FROM agent_cards"), "NULL");

    // An unknown id is an error and not a silent success, and the existing row keeps its name.
    auto missing = repo().update_agent_card(Uuid::new_v4(), {.name = "x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Record not found");
    EXPECT_EQ(value("SELECT name FROM agent_cards"), "renamed");
}

TEST_F(AgentCardsTest, DeletingACardClearsTheIdentitiesNamingIt) {
    const AgentCard c = create(card("0xa"));
    // Built on the fixture's own pool, so both repositories work on the same database and the
    // card's deletion can reach the identity.
    velmora::db::AgentIdentityRepository identities(pool_);
    ASSERT_TRUE(identities.register_identity(
        {.agent_registry = "reg", .agent_id = "1", .agent_uri = "u", .agent_card_id = c.id}));
    ASSERT_TRUE(repo().delete_agent_card(c.id));
    auto identity = identities.get_identity("reg", "1");
    // The first test is for an error, the second for a found identity: the identity must outlive
    // its card and lose only the link.
    ASSERT_TRUE(identity && *identity);
    EXPECT_FALSE((*identity)->agent_card_id);
    auto again = repo().delete_agent_card(c.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Record not found");
    // Looking up a deleted card succeeds with an empty optional, unlike deleting it again, which
    // fails with "Record not found".
    auto gone = repo().get_agent_card(c.id);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(AgentCardsTest, FiltersMatchWholeEntries) {
    // The values are picked so that one stored name lies inside another: base in base_sepolia, arc
    // in arc_testnet, quote in request_quote, vlusd in wvlusd. A plain substring search would
    // return the wrong cards.
    NewAgentCard sepolia = card("sepolia");
    sepolia.supported_networks = std::vector{X402Network::BaseSepolia};
    sepolia.a2a_skills = std::vector{AgentCapability::RequestQuote};
    sepolia.trust_level = TrustLevel::Verified;
    create(sepolia);
    NewAgentCard base = card("base");
    base.supported_networks = std::vector{X402Network::Base, X402Network::ArcTestnet};
    base.supported_assets = std::vector{X402Asset::Wvlusd};
    base.a2a_skills = std::vector{AgentCapability::Quote};
    base.trust_level = TrustLevel::Enterprise;
    base.merchant_id = "m1";
    create(base);
    create(card("plain"));
    // An asset list stored with the other spelling.
    exec("UPDATE agent_cards SET supported_assets = '[\"vl_usd\"]' WHERE wallet_address = 'plain'");

    using W = std::vector<std::string>;
    EXPECT_EQ(wallets({.network = X402Network::Base}), W{"base"});
    EXPECT_EQ(wallets({.network = X402Network::ArcTestnet}), W{"base"});
    EXPECT_EQ(wallets({.network = X402Network::Arc}), W{});
    // The filter has to find the vl_usd spelling planted above, and must not take the card holding
    // wvlusd.
    EXPECT_EQ(wallets({.asset = X402Asset::Vlusd}), W{"plain"});
    EXPECT_EQ(wallets({.asset = X402Asset::Wvlusd}), W{"base"});
    EXPECT_EQ(wallets({.skill = AgentCapability::Quote}), W{"base"});
    EXPECT_EQ(wallets({.skill = AgentCapability::RequestQuote}), W{"sepolia"});
    // The minimum includes its own level: Verified and Enterprise pass, Standard does not. Results
    // come newest first, so base precedes sepolia. The extra parentheses keep the macro from
    // splitting the braces at the comma.
    EXPECT_EQ(wallets({.min_trust_level = TrustLevel::Verified}), (W{"base", "sepolia"}));
    EXPECT_EQ(wallets({.min_trust_level = TrustLevel::Sandbox}), (W{"plain", "base", "sepolia"}));
    // Filters combine with AND: a card that is exactly Standard cannot also be at least Verified.
    EXPECT_EQ(wallets({.trust_level = TrustLevel::Standard, .min_trust_level = TrustLevel::Verified}), W{});
    EXPECT_EQ(wallets({.wallet_address = "base", .merchant_id = "m1"}), W{"base"});
    // Wallet addresses are matched with regard to case.
    EXPECT_EQ(wallets({.wallet_address = "BASE"}), W{});
}

TEST_F(AgentCardsTest, ListingPagesAndCountingIgnoresThePage) {
    std::vector<NewAgentCard> items;
    // 105 cards are five more than the default page of 100, so the default limit shows in the
    // results.
    for (int i = 0; i < 105; ++i) items.push_back(card("w" + std::to_string(i)));
    auto made = repo().create_agent_cards_atomic(items);
    ASSERT_TRUE(made) << made.error().message();
    exec("UPDATE agent_cards SET active = 0 WHERE wallet_address IN ('w0', 'w1')");

    EXPECT_EQ(wallets({}).size(), 100u);
    EXPECT_EQ(wallets({}).front(), "w104");  // newest first
    EXPECT_EQ(wallets({.limit = 5000}).size(), 105u);
    // A limit of zero is taken literally and gives no rows; it does not fall back to the default.
    EXPECT_TRUE(wallets({.limit = 0}).empty());
    EXPECT_TRUE(wallets({.offset = 105}).empty());
    // The offset skips w104, the newest, and the limit then takes the next two.
    EXPECT_EQ(wallets({.limit = 2, .offset = 1}), (std::vector<std::string>{"w103", "w102"}));
    EXPECT_EQ(*repo().count_agent_cards({.limit = 1}), 105);
    EXPECT_EQ(*repo().count_agent_cards({.active = false}), 2);

    // The active flag in the filter is overridden: despite asking for inactive cards, the call
    // returns the 105 - 2 = 103 active ones.
    auto active = repo().list_active_agent_cards({.active = false, .limit = 1000});
    ASSERT_TRUE(active);
    EXPECT_EQ(active->size(), 103u);
}

TEST_F(AgentCardsTest, VerificationAndSuspensionFollowTheirOwnFields) {
    const AgentCard c = create(card("0xa"));
    auto suspended = repo().suspend_agent_card(c.id, "chargebacks");
    ASSERT_TRUE(suspended);
    EXPECT_FALSE(suspended->active);
    EXPECT_EQ(suspended->suspension_reason, "chargebacks");
    ASSERT_TRUE(suspended->suspended_at);

    // Verifying a suspended card sets the trust level and verification fields but neither
    // reactivates it nor touches the suspension reason.
    auto verified = repo().verify_agent_card(c.id, TrustLevel::Enterprise, "kyb");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->trust_level, TrustLevel::Enterprise);
    EXPECT_EQ(verified->verification_method, "kyb");
    EXPECT_TRUE(verified->verified_at);
    EXPECT_FALSE(verified->active);  // still suspended
    EXPECT_EQ(verified->suspension_reason, "chargebacks");

    // Reactivation clears both suspension fields and keeps the verification, so the two states can
    // change in either order.
    auto back = repo().reactivate_agent_card(c.id);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->active);
    EXPECT_FALSE(back->suspended_at || back->suspension_reason);
    EXPECT_EQ(back->verification_method, "kyb");
    EXPECT_EQ(back->created_at, c.created_at);

    const Uuid unknown = Uuid::new_v4();
    EXPECT_EQ(repo().verify_agent_card(unknown, TrustLevel::Verified, "m").error().message(), "Record not found");
    EXPECT_EQ(repo().suspend_agent_card(unknown, "r").error().message(), "Record not found");
    EXPECT_EQ(repo().reactivate_agent_card(unknown).error().message(), "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_cards"), "1");
}

TEST_F(AgentCardsTest, BatchesKeepTheSizeLimitAndReportEachItem) {
    std::vector<NewAgentCard> many(1001, card("x"));
    // Distinct wallets rule out conflicts, so the size is the only ground for refusing the 1001
    // cards. The names all stay "bot x", which is allowed.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].wallet_address = "x" + std::to_string(i);
    const std::string too_many = "Validation error: Batch size 1001 exceeds maximum of 1000";
    EXPECT_EQ(repo().create_agent_cards_batch(many).error().message(), too_many);
    EXPECT_EQ(repo().create_agent_cards_atomic(many).error().message(), too_many);
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_cards"), "0");
    // Exactly 1000 is still accepted: the limit is inclusive.
    many.pop_back();
    auto thousand = repo().create_agent_cards_batch(many);
    ASSERT_TRUE(thousand);
    EXPECT_EQ(thousand->success_count, 1000u);
    // Empties the table so that the counts below start from zero.
    exec("DELETE FROM agent_cards");

    // The second entry repeats the wallet of the first, so the conflict comes at index 1, after
    // one card could already have been inserted.
    const std::vector<NewAgentCard> three{card("a"), card("a"), card("c")};
    auto atomic = repo().create_agent_cards_atomic(three);
    ASSERT_FALSE(atomic);
    EXPECT_EQ(atomic.error().message().rfind("Conflict: ", 0), 0u);
    // The atomic form is all or nothing, so the first card must be gone too.
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_cards"), "0");

    // The plain batch treats items one by one: a and c are stored, and the repeated a is reported
    // under its zero-based position in the input, without an id.
    auto batch = repo().create_agent_cards_batch(three);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->total, 3u);
    EXPECT_EQ(batch->success_count, 2u);
    ASSERT_EQ(batch->failures.size(), 1u);
    EXPECT_EQ(batch->failures[0].index, 1u);
    EXPECT_FALSE(batch->failures[0].id);
    EXPECT_EQ(batch->failures[0].code, velmora::core::BatchErrorCode::Conflict);
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_cards"), "2");

    // One known id given twice and one unknown id yield a single card: duplicates collapse and
    // unknown ids are skipped without an error.
    auto by_ids = repo().get_agent_cards_by_ids({batch->successes[0].id, Uuid::new_v4(), batch->successes[0].id});
    ASSERT_TRUE(by_ids);
    ASSERT_EQ(by_ids->size(), 1u);
    EXPECT_EQ(by_ids->front().wallet_address, "a");
    EXPECT_TRUE(repo().get_agent_cards_by_ids({})->empty());
}

TEST_F(AgentCardsTest, EmptyBatchesNeedNoConnection) {
    velmora::testing::ExhaustedPool exhausted(dir_.file("store.db"));
    // The results are dereferenced unchecked, so each call must succeed on empty input; it has to
    // return before asking the pool for a connection.
    AgentCardRepository starved(exhausted.pool());
    EXPECT_EQ(starved.create_agent_cards_batch({})->total, 0u);
    EXPECT_TRUE(starved.create_agent_cards_atomic({})->empty());
    EXPECT_TRUE(starved.get_agent_cards_by_ids({})->empty());
}

// One case for read_planted. The values are SQL text with their own quotes and must match the
// columns in number and order.
struct PlantedRow {
    const char* columns;
    const char* values;
    const char* outcome;  // "ok", or the whole error message
};

// Joins the card fixture to the parameter interface, so the test body can use both read_planted
// and GetParam.
class AgentCardRowsTest : public AgentCardsTest, public ::testing::WithParamInterface<PlantedRow> {};

TEST_P(AgentCardRowsTest, StoredRowsReadOrFailWithTheirMessage) {
    EXPECT_EQ(read_planted(GetParam().columns, GetParam().values), GetParam().outcome);
}

// The accepted rows show how lenient reading is: spaces in a list, a name written as an object
// with a null value, the wvl_usd spelling and trust levels in mixed case. List entries are matched
// exactly, so a hyphen or capitals fail. The reported column is that of the entry's closing quote:
// in ["arc-testnet"] the bracket and quote take columns 1 and 2, the eleven letters 3 to 13, and
// the quote is 14. For VLUSD it is 8.
INSTANTIATE_TEST_SUITE_P(
    Rows, AgentCardRowsTest,
    ::testing::Values(
        PlantedRow{"supported_networks, supported_assets", R"('[ "arc_testnet" , {"base": null} ]', '["wvl_usd"]')", "ok"},
        PlantedRow{"supported_networks, supported_assets", R"('["arc-testnet"]', '[]')",
                   "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                   "agent_card.supported_networks: '[\"arc-testnet\"]...' - unknown variant `arc-testnet`, expected "
                   "one of `vel_chain`, `vel_chain_testnet`, `base`, `arc`, `arc_testnet`, `base_sepolia`, "
                   "`ethereum`, `ethereum_sepolia`, `arbitrum`, `optimism` at line 1 column 14"},
        PlantedRow{"supported_networks, supported_assets", R"('[]', '["VLUSD"]')",
                   "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                   "agent_card.supported_assets: '[\"VLUSD\"]...' - unknown variant `VLUSD`, expected one of `usdc`, "
                   "`usdt`, `vl_usd`, `vlusd`, `wvl_usd`, `wvlusd`, `dai`, `eth` at line 1 column 8"},
        PlantedRow{"supported_networks, supported_assets, trust_level", "'[]', '[]', 'BuSiNeSs'", "ok"},
        PlantedRow{"supported_networks, supported_assets, trust_level", "'[]', '[]', 'trusted'",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::agent_card::TrustLevel for agent_card.trust_level: 'trusted' - Matching "
                   "variant not found"},
        PlantedRow{"supported_networks, supported_assets, requires_kyc, verified_at", "'[]', '[]', 2, ''", "ok"},
        PlantedRow{"supported_networks, supported_assets, requires_kyc", "'[]', '[]', NULL",
                   "Database error: Invalid column type Null at index: 18, name: requires_kyc"}));

TEST_F(AgentCardsTest, PlantedRowsReadTheirAliasesAndLooseFlags) {
    // Checks the values behind an "ok": the parameterized rows show only that reading succeeds,
    // not what comes out.
    ASSERT_EQ(read_planted("supported_networks, supported_assets, a2a_skills, trust_level, requires_kyc, verified_at",
                           R"('[ "arc_testnet" , {"base": null} ]', '["wvl_usd","vl_usd"]', '[]', 'Test', 2, '')"),
              "ok");
    // The first dereference takes the value out of the result, the second the card out of the
    // optional.
    const AgentCard c = **repo().get_agent_card_by_wallet("planted");
    EXPECT_EQ(c.supported_networks, (std::vector{X402Network::ArcTestnet, X402Network::Base}));
    EXPECT_EQ(c.supported_assets, (std::vector{X402Asset::Wvlusd, X402Asset::Vlusd}));
    EXPECT_TRUE(c.a2a_skills.empty());
    // "Test" is read as another word for Sandbox, whatever its case.
    EXPECT_EQ(c.trust_level, TrustLevel::Sandbox);
    // A stored 2 reads as false, so the flag is not a simple nonzero test; the empty verified_at
    // likewise reads as no time at all.
    EXPECT_FALSE(c.requires_kyc);
    EXPECT_FALSE(c.verified_at);
    EXPECT_EQ(c.endpoint_protocol, "https");  // the column default of a row written elsewhere
}

TEST_F(AgentCardsTest, ABadListEchoesAtMostFiftyBytes) {
    const std::string prefix = "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                               "agent_card.supported_networks: '";
    // Sixty bytes are stored and fifty echoed. A bare x cannot begin a JSON value, so parsing
    // stops at column 1.
    EXPECT_EQ(read_planted("supported_networks, supported_assets", "'" + std::string(60, 'x') + "', '[]'"),
              prefix + std::string(50, 'x') + "...' - expected value at line 1 column 1");
    // Byte 50 falls inside the two-byte "é": the echo stops before it.
    exec("DELETE FROM agent_cards");
    // The 49 x's fill bytes 0 to 48 and the first é takes bytes 49 and 50. A cut after 50 bytes
    // would split it, so only 49 bytes are echoed.
    EXPECT_EQ(read_planted("supported_networks, supported_assets", "'" + std::string(49, 'x') + "éééé', '[]'"),
              prefix + std::string(49, 'x') + "...' - expected value at line 1 column 1");
}

}  // namespace
