# The `GeneralLedgerApi` with its data classes: the standard chart and account types, periods and
# their argument errors, drafts planted by SQL and posted to the balances and the trial balance,
# the FX revaluation with its rounding, rates and refusals, and the month-end close as a dry run,
# for real, twice and with every step skipped.
import sqlite3
import types
import uuid
from decimal import Decimal

import pytest

import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def ledger(tmp_path):
    """The standard chart and an open January 2025 over a database file, with a plain reader."""
    path = str(tmp_path / "books.db")
    commerce = ve.Commerce(path)
    gl = commerce.general_ledger
    gl.initialize_chart_of_accounts()
    period = gl.open_period(gl.create_period("Jan 2025", 2025, 1, "2025-01-01", "2025-01-31").id)
    db = sqlite3.connect(path, isolation_level=None)
    yield types.SimpleNamespace(commerce=commerce, gl=gl, period=period, db=db)
    db.close()


def account_id(lg, number):
    return lg.gl.get_account_by_number(number).id


def draft(lg, lines, date="2025-01-15", description="Planted", period=None):
    """A draft entry with `lines` of (account number, debit, credit), stored as the ledger stores one,
    in `period` (January when None)."""
    entry_id = str(uuid.uuid4())
    now = "2025-01-15T10:00:00+00:00"
    debits = sum(Decimal(d) for _, d, _ in lines)
    credits = sum(Decimal(c) for _, _, c in lines)
    lg.db.execute(
        "INSERT INTO gl_journal_entries (id, entry_number, entry_date, period_id, description, total_debits,"
        " total_credits, is_balanced, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'draft', ?, ?)",
        (entry_id, "JE-T-" + entry_id[:8], date, (period or lg.period).id, description, str(debits), str(credits),
         int(debits == credits), now, now),
    )
    for number, (acct, debit, credit) in enumerate(lines, start=1):
        lg.db.execute(
            "INSERT INTO gl_journal_entry_lines (id, journal_entry_id, line_number, account_id, debit_amount,"
            " credit_amount, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            (str(uuid.uuid4()), entry_id, number, account_id(lg, acct), debit, credit, now),
        )
    return entry_id


def post_sale(lg):
    """Cash 1000 from a sale, 600 of cost paid in cash: cash ends at 400."""
    sale = draft(lg, [("1010", "1000", "0"), ("4010", "0", "1000")])
    cost = draft(lg, [("5010", "600", "0"), ("1010", "0", "600")])
    return lg.gl.post_journal_entry(sale, "alice"), lg.gl.post_journal_entry(cost, "alice")


# ---- Accounts ------------------------------------------------------------------------------------


def test_chart_is_created_once_in_order(tmp_path):
    gl = ve.Commerce(str(tmp_path / "c.db")).general_ledger
    chart = gl.initialize_chart_of_accounts()
    assert [a.account_number for a in chart] == [
        "1000", "1010", "1100", "1200", "2000", "2010", "3000", "3100", "4000", "4010", "5000", "5010", "5900"]
    assert [(a.name, a.account_type, a.status, a.current_balance) for a in chart[6:8]] == [
        ("Equity", "Equity", "Active", 0.0), ("Retained Earnings", "Equity", "Active", 0.0)]
    assert gl.initialize_chart_of_accounts() == []
    assert [a.account_number for a in gl.list_accounts()] == [a.account_number for a in chart]


@pytest.mark.parametrize("word, shown", [
    ("bogus", "Asset"), ("ASSET", "Asset"), ("LiAbIlItY", "Liability"), ("equity", "Equity"),
    ("Revenue", "Revenue"), ("expense", "Expense"),
])
def test_account_type_words(commerce, word, shown):
    account = commerce.general_ledger.create_account("9" + str(len(word)), "Acct", word)
    assert account.account_type == shown
    assert commerce.general_ledger.get_account(account.id.upper()).account_type == shown


def test_account_reads_and_refusals(commerce):
    gl = commerce.general_ledger
    first = gl.create_account("1010", "Cash", "asset")
    same_kind = gl.create_account("1020", "Till", "asset", description=None)
    assert (same_kind.account_type, same_kind.status) == (first.account_type, first.status)
    with pytest.raises(RuntimeError) as err:
        gl.create_account("1010", "Again", "asset")
    assert str(err.value) == "Conflict: UNIQUE constraint failed: gl_accounts.account_number"
    assert gl.get_account_by_number("1010").name == "Cash"
    assert gl.get_account_by_number("1010 ") is None
    assert gl.get_account(UNKNOWN) is None
    assert gl.get_account("{" + first.id + "}").id == first.id
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        gl.get_account("not-a-uuid")


# ---- Periods -------------------------------------------------------------------------------------


def test_period_lifecycle_and_argument_errors(commerce):
    gl = commerce.general_ledger
    period = gl.create_period("Mar 2025", 2025, 3, "2025-03-01", "2025-03-31")
    assert (period.status, period.closed_by, period.fiscal_year, period.period_number) == ("future", None, 2025, 3)
    assert (period.start_date, period.end_date) == ("2025-03-01", "2025-03-31")
    assert gl.open_period(period.id).status == "open"
    assert gl.open_period(period.id).status == "open"  # the guard misses: unchanged, no error
    backwards = gl.create_period("Odd", 2025, 4, "2025-05-31", "2025-05-01")
    assert (backwards.start_date, backwards.end_date) == ("2025-05-31", "2025-05-01")
    with pytest.raises(RuntimeError) as err:
        gl.create_period("Again", 2025, 3, "2026-03-01", "2026-03-31")
    assert str(err.value) == ("Failed to create period: Conflict: UNIQUE constraint failed: "
                              "gl_periods.fiscal_year, gl_periods.period_number")
    with pytest.raises(ValueError, match=r"^Invalid start_date date \(expected YYYY-MM-DD\)$"):
        gl.create_period("Bad", 2024, 2, "2024-02-30", "also bad")
    with pytest.raises(ValueError, match=r"^Invalid end_date date \(expected YYYY-MM-DD\)$"):
        gl.create_period("Bad", 2024, 2, "2024-02-01", "31/01/2024")
    with pytest.raises(RuntimeError, match="^Failed to open period: Record not found$"):
        gl.open_period(UNKNOWN)


# ---- Posting and the trial balance -----------------------------------------------------------------


def test_a_sale_posts_to_cash_and_balances_the_trial(ledger):
    sale, cost = post_sale(ledger)
    assert (sale.status, cost.status) == ("Posted", "Posted")
    assert sale.entry_date == "2025-01-15"
    assert ledger.gl.get_account_by_number("1010").current_balance == 400.0
    assert ledger.gl.get_account_by_number("4010").current_balance == 1000.0
    trial = ledger.gl.get_trial_balance("2025-01-31")
    assert (trial.total_debits, trial.total_credits, trial.is_balanced) == (1000.0, 1000.0, True)
    with pytest.raises(RuntimeError) as err:
        ledger.gl.post_journal_entry(sale.id, "bob")
    assert str(err.value) == "Validation error: Entry cannot be posted - must be draft and balanced"
    assert ledger.gl.get_account_by_number("1010").current_balance == 400.0  # moved once
    posted_by = ledger.db.execute("SELECT posted_by FROM gl_journal_entries WHERE id = ?", (sale.id,)).fetchone()
    assert posted_by == ("alice",)


def test_unbalanced_draft_is_refused_and_moves_nothing(ledger):
    entry = draft(ledger, [("1010", "100", "0"), ("4010", "0", "90")])
    with pytest.raises(RuntimeError, match="must be draft and balanced$"):
        ledger.gl.post_journal_entry(entry, "alice")
    assert ledger.gl.get_account_by_number("1010").current_balance == 0.0
    assert ledger.gl.get_journal_entry(entry).status == "Draft"
    assert ledger.gl.get_journal_entry(UNKNOWN) is None


@pytest.mark.parametrize("as_of", [None, "2024-02-30", "2025-01-31"])
def test_trial_balance_date_only_names_the_report(ledger, as_of):
    post_sale(ledger)
    trial = ledger.gl.get_trial_balance(as_of) if as_of else ledger.gl.get_trial_balance()
    assert (trial.total_debits, trial.total_credits, trial.is_balanced) == (1000.0, 1000.0, True)


# ---- Revaluation ---------------------------------------------------------------------------------


def foreign_asset(lg, currency, amount="100"):
    """Account 1300 kept in `currency`, carrying `amount` after a posted entry."""
    acct = lg.gl.create_account("1300", "Foreign bank", "asset")
    lg.db.execute("UPDATE gl_accounts SET currency = ? WHERE id = ?", (currency, acct.id))
    lg.gl.post_journal_entry(draft(lg, [("1300", amount, "0"), ("3100", "0", amount)]), "alice")
    return acct


def test_revaluation_books_the_difference_once(ledger):
    acct = foreign_asset(ledger, "EUR")
    run = ledger.gl.revalue("2025-01-31")
    assert (run.as_of_date, run.base_currency, run.total_unrealized_gain_loss) == ("2025-01-31", "USD", "9.00")
    (line,) = run.lines
    assert (line.account_id, line.account_number, line.currency, line.normal_balance) == (
        acct.id, "1300", "EUR", "debit")
    assert (line.foreign_balance, line.carrying_value, line.rate, line.revalued_value, line.adjustment,
            line.unrealized_gain_loss) == ("100", "100", "1.09", "109.00", "9.00", "9.00")
    assert run.journal_entry.description == "FX revaluation as of 2025-01-31"
    assert run.journal_entry.status == "Posted"
    assert run.lines[0] is not run.lines[0]  # a fresh copy on every read
    assert ledger.gl.get_account_by_number("1300").current_balance == 109.0
    assert ledger.gl.get_account_by_number("5900").current_balance == -9.0

    again = ledger.gl.revalue("2025-01-31")
    assert (again.total_unrealized_gain_loss, again.journal_entry) == ("0.00", None)
    assert [(l.foreign_balance, l.carrying_value, l.adjustment) for l in again.lines] == [("100", "109.00", "0.00")]


def test_revaluation_rates_and_rounding(ledger):
    foreign_asset(ledger, "CHF")
    ledger.db.execute("DELETE FROM exchange_rates WHERE base_currency IN ('CHF', 'USD') AND "
                      "quote_currency IN ('CHF', 'USD')")
    with pytest.raises(RuntimeError) as err:
        ledger.gl.revalue("2025-01-31")
    assert str(err.value) == "Failed to revalue: Validation error: No exchange rate available for CHF -> USD"
    ledger.db.execute("INSERT INTO exchange_rates (id, base_currency, quote_currency, rate, rate_at) "
                      "VALUES ('r1', 'USD', 'CHF', '0.8', '2025-01-01T00:00:00Z')")
    (line,) = ledger.gl.revalue("2025-01-31").lines
    assert (line.rate, line.revalued_value, line.adjustment) == ("1.25", "125.00", "25.00")


def test_revaluation_into_a_currency_without_cents(ledger):
    foreign_asset(ledger, "USD", amount="100.55")
    ledger.db.execute("DELETE FROM exchange_rates WHERE base_currency = 'USD' AND quote_currency = 'JPY'")
    ledger.db.execute("INSERT INTO exchange_rates (id, base_currency, quote_currency, rate, rate_at) "
                      "VALUES ('r2', 'USD', 'JPY', '150.3', '2025-01-01T00:00:00Z')")
    run = ledger.gl.revalue("2025-01-31", "jpy")
    assert run.base_currency == "JPY"
    by_number = {l.account_number: l for l in run.lines}
    assert by_number["1300"].revalued_value == "15113"  # 15112.665 rounded to whole yen


@pytest.mark.parametrize("args, error, text", [
    (("2025-01-31", "USDT"), RuntimeError, "Failed to revalue: Validation error: Base currency USDT is not a valid "
                                           "ISO code: currency code must be exactly 3 characters, got 4"),
    (("2024/01/31",), ValueError, "Invalid date format"),
    (("2025-01-31", "XYZ"), ValueError, "Invalid base currency code"),
])
def test_revaluation_refusals(ledger, args, error, text):
    with pytest.raises(error) as err:
        ledger.gl.revalue(*args)
    assert str(err.value) == text


@pytest.mark.parametrize("setup, error", [
    ("UPDATE store_currency_settings SET base_currency = 'XYZ'",
     "Failed to revalue: Database error: Invalid store base currency XYZ: Unknown currency code: XYZ"),
    # Without a settings row the base currency is USD.
    ("DELETE FROM store_currency_settings", None),
    # Only the base currency is read: another stored setting that no longer reads stops nothing.
    ("UPDATE store_currency_settings SET rounding_mode = 'nearest'", None),
])
def test_revaluation_reads_the_stored_base_currency(ledger, setup, error):
    foreign_asset(ledger, "EUR")
    ledger.db.execute(setup)
    entries = ledger.db.execute("SELECT COUNT(*) FROM gl_journal_entries").fetchone()
    if error is None:
        run = ledger.gl.revalue("2025-01-31")
        assert (run.base_currency, run.total_unrealized_gain_loss) == ("USD", "9.00")
        return
    with pytest.raises(RuntimeError) as err:
        ledger.gl.revalue("2025-01-31")
    assert str(err.value) == error
    assert ledger.db.execute("SELECT COUNT(*) FROM gl_journal_entries").fetchone() == entries
    # A base currency given by the caller needs no stored one.
    assert ledger.gl.revalue("2025-01-31", "USD").base_currency == "USD"


# ---- Month-end close -----------------------------------------------------------------------------


def steps(report):
    return [report.depreciation, report.revenue_recognition, report.fx_revaluation, report.period_close]


def test_close_month_dry_run_then_for_real(ledger):
    post_sale(ledger)
    dry = ledger.gl.close_month(ledger.period.id, dry_run=True)
    assert (dry.dry_run, dry.period_name, dry.period_status, dry.closing_entry) == (True, "Jan 2025", "open", None)
    assert [s.status for s in steps(dry)] == ["dry_run", "dry_run", "skipped", "dry_run"]
    assert (dry.period_close.entry_count, dry.period_close.total_amount) == (1, "1600")
    assert ledger.db.execute("SELECT COUNT(*) FROM gl_journal_entries").fetchone() == (2,)

    real = ledger.gl.close_month(ledger.period.id, closed_by="carol")
    assert (real.dry_run, real.period_status) == (False, "closed")
    assert (real.period_close.status, real.period_close.entry_count, real.period_close.total_amount) == (
        "executed", 1, "1000")
    closing = real.closing_entry
    assert (closing.description, closing.status, closing.entry_date) == (
        "Closing entries for Jan 2025", "Posted", "2025-01-31")
    assert ledger.gl.get_account_by_number("3100").current_balance == 400.0
    assert ledger.gl.get_account_by_number("4010").current_balance == 0.0
    closed_by = ledger.db.execute("SELECT closed_by FROM gl_periods WHERE id = ?", (ledger.period.id,)).fetchone()
    assert closed_by == ("carol",)

    with pytest.raises(RuntimeError) as err:
        ledger.gl.close_month(ledger.period.id)
    assert str(err.value) == "Failed to close month: Validation error: Period must be open to close"


def test_close_month_refusals_and_skips(ledger):
    with pytest.raises(RuntimeError) as err:
        ledger.gl.close_month(ledger.period.id)
    assert str(err.value) == "Failed to close month: Validation error: No net income to close"
    with pytest.raises(RuntimeError, match="^Failed to close month: Record not found$"):
        ledger.gl.close_month(UNKNOWN)
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        ledger.gl.close_month("nope")

    report = ledger.gl.close_month(ledger.period.id, skip_depreciation=True, skip_revenue_recognition=True,
                                   skip_fx_revaluation=True, skip_period_close=True)
    assert [(s.status, s.entry_count, s.total_amount, s.warnings) for s in steps(report)] == [
        ("skipped", 0, "0", [])] * 4
    assert (report.period_status, report.closing_entry, report.dry_run) == ("open", None, False)


def test_a_closed_foreign_revenue_account_is_not_revalued_again(ledger):
    """EUR revenue of 100 revalued at 1.09 and closed in January leaves nothing foreign behind: the
    closes of the next months, at that rate or another, book no revaluation."""
    acct = ledger.gl.create_account("4300", "Sales EUR", "revenue")
    ledger.db.execute("UPDATE gl_accounts SET currency = 'EUR' WHERE id = ?", (acct.id,))
    ledger.gl.post_journal_entry(draft(ledger, [("1010", "100", "0"), ("4300", "0", "100")]), "alice")
    january = ledger.gl.close_month(ledger.period.id)
    runs = [(january.fx_revaluation.entry_count, january.fx_revaluation.total_amount)]
    for month, end, rate in ((2, 28, "1.09"), (3, 31, "1.09"), (4, 30, "1.25")):
        gl = ledger.gl
        period = gl.open_period(gl.create_period(f"M{month}", 2025, month, f"2025-{month:02d}-01",
                                                 f"2025-{month:02d}-{end}").id)
        ledger.db.execute("UPDATE exchange_rates SET rate = ? WHERE base_currency = 'EUR' AND quote_currency = 'USD'",
                          (rate,))
        sale = draft(ledger, [("1010", "10", "0"), ("4010", "0", "10")], date=f"2025-{month:02d}-02", period=period)
        gl.post_journal_entry(sale, "alice")
        report = gl.close_month(period.id)
        runs.append((report.fx_revaluation.entry_count, report.fx_revaluation.total_amount))
    assert runs == [(1, "-9.00"), (0, "0"), (0, "0"), (0, "0")]
    assert ledger.gl.get_account_by_number("4300").current_balance == 0.0
    assert ledger.gl.get_account_by_number("3100").current_balance == 130.0
    assert ledger.gl.revalue("2025-04-30").journal_entry is None


def test_close_month_revalues_foreign_accounts(ledger):
    foreign_asset(ledger, "EUR")
    post_sale(ledger)
    dry = ledger.gl.close_month(ledger.period.id, dry_run=True)
    assert (dry.fx_revaluation.status, dry.fx_revaluation.entry_count, dry.fx_revaluation.total_amount) == (
        "dry_run", 1, "0")
    real = ledger.gl.close_month(ledger.period.id)
    assert (real.fx_revaluation.status, real.fx_revaluation.entry_count, real.fx_revaluation.total_amount) == (
        "executed", 1, "9.00")
    # The revaluation's loss account is an expense of the period, closed with the rest.
    assert real.period_status == "closed"
    assert ledger.gl.get_account_by_number("5900").current_balance == 0.0
