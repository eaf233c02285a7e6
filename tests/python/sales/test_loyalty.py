# The `Loyalty` API with its data classes and `LoyaltyTierInput`: programs with tiers and the
# 32-bit points rate, accounts and the points ledger (balance, lifetime total, overflow), the
# reward catalogue, the shared and the unbounded pages, and the ValueError and TypeError texts
# with the order of the argument conversions.
import math
import sqlite3
import uuid

import pytest

import velmora_embedded as ve

CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
PROGRAM = "11111111-1111-4111-8111-111111111111"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    """The loyalty API over a database file, with a plain connection to the same file."""
    path = str(tmp_path / "loyalty.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce.loyalty, db
    db.close()


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_programs_keep_their_tiers_in_order(shop):
    loyalty, db = shop
    assert loyalty.is_supported() is True
    assert loyalty.list_programs() == []
    plain = loyalty.create_program("Basic", 1)
    assert (plain.tiers, plain.description, plain.status, plain.created_at == plain.updated_at) == (
        [], None, "active", True)
    gold = ve.LoyaltyTierInput("gold", min_points=-5, multiplier=2, perks=("lounge", "gift"))
    tiers = (ve.LoyaltyTierInput("silver", 100), gold, ve.LoyaltyTierInput("silver", 100))
    program = loyalty.create_program("Club", 3000000000, description="d", tiers=tiers)
    assert [(t.name, t.min_points, t.multiplier, t.perks) for t in program.tiers] == [
        ("silver", 100, 1.0, []), ("gold", 0, 2.0, ["lounge", "gift"]), ("silver", 100, 1.0, [])]
    assert gold.min_points == -5
    gold.name = "platinum"
    assert loyalty.get_program(program.id).tiers[1].name == "gold"
    assert db.execute("SELECT points_per_dollar FROM loyalty_programs WHERE id = ?", (program.id,)).fetchone() == (
        -1294967296,)
    assert loyalty.get_program(program.id).points_per_dollar == 3000000000
    assert [p.points_per_dollar for p in loyalty.list_programs()] in ([3000000000, 1], [1, 3000000000])
    db.execute("UPDATE loyalty_programs SET points_per_dollar = -5 WHERE id = ?", (plain.id,))
    assert loyalty.get_program(plain.id.upper()).points_per_dollar == 4294967291
    assert loyalty.create_program("T", True).points_per_dollar == 1
    assert loyalty.get_program(UNKNOWN) is None


def test_tier_lists_are_fresh_snapshots(shop):
    loyalty, _ = shop
    program = loyalty.create_program("Club", 2, tiers=[ve.LoyaltyTierInput("a")])
    first = program.tiers
    first.append("x")
    assert len(program.tiers) == 1 and program.tiers[0] is not program.tiers[0]
    with pytest.raises(AttributeError):
        program.tiers[0].name = "b"
    with pytest.raises(AttributeError):
        program.name = "other"
    again = loyalty.get_program(program.id)
    assert again is not program and again != program and again.id == program.id


def test_a_non_finite_multiplier_is_refused_before_writing(shop):
    loyalty, db = shop
    for bad in (math.nan, math.inf, -math.inf):
        tier = ve.LoyaltyTierInput("t", multiplier=bad)
        assert failure(lambda: loyalty.create_program("P", 1, tiers=[tier])) == (
            "Failed to create program: Validation error: tier multiplier must be finite")
    assert db.execute("SELECT COUNT(*) FROM loyalty_programs").fetchone() == (0,)


def test_tier_input_conversions():
    tier = ve.LoyaltyTierInput("bronze")
    assert (tier.name, tier.min_points, tier.multiplier, tier.perks) == ("bronze", 0, 1.0, [])
    assert isinstance(tier.multiplier, float)
    tier.multiplier = 3
    tier.perks = ["a"]
    assert (tier.multiplier, tier.perks) == (3.0, ["a"])
    with pytest.raises(AttributeError, match="property has no deleter"):
        del tier.name
    assert failure(lambda: ve.LoyaltyTierInput("x", perks="ab"), TypeError) == "Can't extract `str` to `Vec`"
    assert failure(lambda: ve.LoyaltyTierInput(5), TypeError) == "'int' object is not an instance of 'str'"
    with pytest.raises(TypeError):
        ve.LoyaltyTierInput("x", multiplier="fast")
    with pytest.raises(OverflowError):
        ve.LoyaltyTierInput("x", min_points=2**63)
    with pytest.raises(TypeError):
        ve.LoyaltyProgram()
    assert ve.LoyaltyTierInput.__text_signature__ == "(name, min_points=0, multiplier=1.0, perks=...)"


@pytest.mark.parametrize(
    "tiers, kind, message",
    [
        (None, TypeError, "'None' is not an instance of 'Sequence'"),
        ("gold", TypeError, "Can't extract `str` to `Vec`"),
        (5, TypeError, "'int' object is not an instance of 'Sequence'"),
        ([{"name": "gold"}], TypeError, "'dict' object is not an instance of 'LoyaltyTierInput'"),
    ],
)
def test_tiers_must_be_a_sequence_of_tier_inputs(shop, tiers, kind, message):
    loyalty, db = shop
    with pytest.raises(kind) as e:
        loyalty.create_program("P", 1, tiers=tiers)
    assert str(e.value) == message
    assert e.value.__notes__ == ["while processing 'tiers'"]
    assert db.execute("SELECT COUNT(*) FROM loyalty_programs").fetchone() == (0,)


@pytest.mark.parametrize("rate", [-1, 4294967296])
def test_points_per_dollar_is_an_unsigned_32_bit_number(shop, rate):
    loyalty, _ = shop
    assert failure(lambda: loyalty.create_program("P", rate), OverflowError) == (
        "out of range integral type conversion attempted")


def test_points_move_the_balance_and_the_lifetime_total(shop):
    loyalty, db = shop
    account = loyalty.enroll(CUSTOMER, PROGRAM)
    assert (account.points_balance, account.lifetime_points, account.tier, account.program_id) == (0, 0, "bronze",
                                                                                                  PROGRAM)
    earned = loyalty.adjust_points(account.id, 100, "EARN", reference_id="ORD-1", description="order")
    assert (earned.points, earned.transaction_type, earned.reference_id, earned.description) == (100, "earn",
                                                                                                 "ORD-1", "order")
    loyalty.adjust_points(account.id, -100, "redeem")
    after = loyalty.get_account(account.id)
    assert (after.points_balance, after.lifetime_points, after.tier) == (0, 100, "bronze")
    assert failure(lambda: loyalty.adjust_points(account.id, -1, "redeem")) == (
        "Failed to adjust points: Validation error: Insufficient points balance")
    loyalty.adjust_points(account.id, 1, "bonus")
    assert failure(lambda: loyalty.adjust_points(account.id, 2**63 - 1, "bonus")) == (
        "Failed to adjust points: Validation error: Points adjustment overflows")
    db.execute("UPDATE loyalty_accounts SET lifetime_points = ?", (2**63 - 2,))
    assert failure(lambda: loyalty.adjust_points(account.id, 5, "earn")) == (
        "Failed to adjust points: Validation error: Points adjustment overflows")
    assert loyalty.get_account(account.id).points_balance == 1
    ledger = loyalty.get_transactions(account.id)
    assert [(t.points, t.transaction_type) for t in ledger] == [(1, "bonus"), (-100, "redeem"), (100, "earn")]
    assert len(loyalty.get_transactions(account.id, limit=1)) == 1
    assert loyalty.get_transactions(account.id, 0) == []
    assert loyalty.get_transactions(UNKNOWN) == []
    assert failure(lambda: loyalty.adjust_points(UNKNOWN, 1, "earn")) == "Failed to adjust points: Record not found"


def test_accounts_by_customer_and_the_shared_page(shop):
    loyalty, db = shop
    first = loyalty.enroll(CUSTOMER, PROGRAM)
    second = loyalty.enroll(CUSTOMER.upper(), "{" + PROGRAM + "}")
    assert first.id != second.id and second.customer_id == CUSTOMER
    assert loyalty.get_account_by_customer(CUSTOMER, PROGRAM).id in (first.id, second.id)
    assert loyalty.get_account_by_customer(CUSTOMER, UNKNOWN) is None
    assert loyalty.get_account(UNKNOWN) is None
    assert loyalty.list_accounts(tier="Bronze") == []
    assert len(loyalty.list_accounts(customer_id=CUSTOMER, program_id=PROGRAM, tier="bronze")) == 2
    rows = [(str(uuid.uuid4()), PROGRAM, str(uuid.uuid4()), "2030-01-01T00:00:00+00:00") for _ in range(1001)]
    db.executemany("INSERT INTO loyalty_accounts (id, program_id, customer_id, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?4)", rows)
    assert len(loyalty.list_accounts()) == 500
    assert len(loyalty.list_accounts(limit=5000)) == 1000
    assert loyalty.list_accounts(limit=0) == []
    assert len(loyalty.list_accounts(offset=1000)) == 3


def test_rewards(shop):
    loyalty, db = shop
    reward = loyalty.create_reward(PROGRAM, "Ship free", -10, "FREE_SHIPPING", value="10.50")
    assert (reward.program_id, reward.points_cost, reward.reward_type, reward.value, reward.is_active) == (
        PROGRAM, 0, "free_shipping", "10.50", True)
    assert (reward.description, reward.created_at == reward.updated_at) == (None, True)
    plain = loyalty.create_reward(UNKNOWN, "", 250, "discount")
    assert (plain.points_cost, plain.value, plain.name) == (250, None, "")
    assert loyalty.get_reward(reward.id.replace("-", "")).value == "10.50"
    assert len(loyalty.list_rewards(reward_type="Free_Shipping")) == 1
    assert loyalty.list_rewards(is_active=False) == []
    assert [r.id for r in loyalty.list_rewards(program_id=UNKNOWN)] == [plain.id]
    assert failure(lambda: loyalty.list_rewards(is_active=1), TypeError) == "'int' object is not an instance of 'bool'"
    assert loyalty.delete_reward(reward.id) is None
    assert loyalty.delete_reward(reward.id) is None
    assert loyalty.get_reward(reward.id) is None
    db.executemany("INSERT INTO rewards (id, program_id, name, created_at, updated_at) VALUES (?, ?, 'r', ?3, ?3)",
                   [(str(uuid.uuid4()), PROGRAM, "2030-01-01T00:00:00+00:00") for _ in range(1000)])
    assert len(loyalty.list_rewards()) == 500
    assert len(loyalty.list_rewards(limit=5000)) == 1000
    assert len(loyalty.list_rewards(offset=600)) == 401


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda l: l.get_program("nope"), "Invalid UUID"),
        (lambda l: l.enroll("nope", "nope"), "Invalid customer UUID"),
        (lambda l: l.enroll(CUSTOMER, " " + PROGRAM), "Invalid program UUID"),
        (lambda l: l.get_account("nope"), "Invalid UUID"),
        (lambda l: l.adjust_points("nope", 1, "earned"), "Invalid account UUID"),
        (lambda l: l.adjust_points(UNKNOWN, 1, "earned"), "Invalid transaction_type"),
        (lambda l: l.get_transactions("nope"), "Invalid UUID"),
        (lambda l: l.get_account_by_customer(CUSTOMER, "nope"), "Invalid program UUID"),
        (lambda l: l.list_accounts(customer_id="nope"), "Invalid customer UUID"),
        (lambda l: l.create_reward("nope", "n", 1, "coupon"), "Invalid program UUID"),
        (lambda l: l.create_reward(PROGRAM, "n", 1, "free shipping", value="x"), "Invalid reward_type"),
        (lambda l: l.create_reward(PROGRAM, "n", 1, "free-shipping"), "Invalid reward_type"),
        (lambda l: l.create_reward(PROGRAM, "n", 1, "discount", value="1e3"), "Invalid value decimal"),
        (lambda l: l.create_reward(PROGRAM, "n", 1, "discount", value=" 1"), "Invalid value decimal"),
        (lambda l: l.create_reward(PROGRAM, "n", 1, "discount", value=""), "Invalid value decimal"),
        (lambda l: l.get_reward("nope"), "Invalid UUID"),
        (lambda l: l.delete_reward("nope"), "Invalid UUID"),
        (lambda l: l.list_rewards(program_id="nope", reward_type="x"), "Invalid program UUID"),
        (lambda l: l.list_rewards(reward_type="x"), "Invalid reward_type"),
    ],
)
def test_value_errors_name_the_first_bad_argument(shop, call, message):
    loyalty, db = shop
    assert failure(lambda: call(loyalty), ValueError) == message
    assert db.execute("SELECT (SELECT COUNT(*) FROM loyalty_accounts) + (SELECT COUNT(*) FROM rewards)").fetchone() == (
        0,)


def test_method_table_signatures_and_docs(shop):
    loyalty, _ = shop
    assert [k for k in vars(ve.Loyalty) if not k.startswith("_")] == [
        "is_supported", "create_program", "get_program", "list_programs", "enroll", "get_account", "adjust_points",
        "get_transactions", "create_reward", "get_reward", "delete_reward", "get_account_by_customer",
        "list_accounts", "list_rewards"]
    assert ve.Loyalty.create_program.__text_signature__ == (
        "($self, name, points_per_dollar, description=None, tiers=...)")
    assert ve.Loyalty.adjust_points.__doc__ == (
        "Adjust an account's points. `transaction_type` is e.g. \"earn\", \"redeem\".")
    assert ve.Loyalty.list_rewards.__text_signature__ == (
        "($self, program_id=None, reward_type=None, is_active=None, limit=None, offset=None)")
    assert ve.Loyalty.create_reward.__doc__ == "Create a reward. `value` is an exact decimal string (optional)."
    with pytest.raises(TypeError):
        loyalty.create_reward(PROGRAM, "n", 1.5, "discount")
    with pytest.raises(OverflowError):
        loyalty.adjust_points(UNKNOWN, 2**63, "earn")
    with pytest.raises(TypeError):
        ve.Reward()
