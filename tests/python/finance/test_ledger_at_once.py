"""Ledger work run by several workers at one instant on one database file: closes of the same
month, a close beside direct depreciation postings, revaluations at the same rate, and the
installation of the standard chart. Each worker
is a process of its own, or a thread over one of two `Commerce` objects of this process; each
reports what it was acknowledged, and the books must hold what one worker after the other would
have left: every depreciation period posted once and dated in its month, the foreign account
carried at its revalued value, each account of the chart created once, and every refusal one of
the operation's own texts.

The books live in the month before the current one, so that a direct posting (dated today) falls
in the current month and a close's posting in the closed one."""
import calendar
import datetime
import sqlite3
import types
import uuid
from decimal import Decimal

import pytest

import velmora_embedded as ve

from released_together import processes_together, threads_together

ASSETS = 12
COST = "1200"  # over 12 months: 100 a month
MONTHS = 12

CUSTOMER = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
PERIOD_CLOSED = "Failed to close month: Validation error: Period must be open to close"


def month_bounds(year, month):
    last = calendar.monthrange(year, month)[1]
    return datetime.date(year, month, 1), datetime.date(year, month, last)


def months_later(first, n):
    """The last day of the month `n` months after the one of `first`."""
    index = first.year * 12 + first.month - 1 + n
    return month_bounds(index // 12, index % 12 + 1)[1]


def months_from_the_clock():
    """(first, last) day of the previous month and of the current one, in the engine's UTC."""
    today = datetime.datetime.now(datetime.timezone.utc).date()
    previous = (today.year, today.month - 1) if today.month > 1 else (today.year - 1, 12)
    return month_bounds(*previous), month_bounds(today.year, today.month)


@pytest.fixture
def books(tmp_path):
    """The standard chart with depreciation accounts, the previous and the current month open,
    depreciation booked to the ledger, 12 assets in service since the first of the previous month
    with a schedule of 100 a month, a EUR bank account of 100 (stored rate 1.09: 109.00), and an
    active contract whose revenue is recognised over three months from the previous one."""
    path = str(tmp_path / "books.db")
    commerce = ve.Commerce(path)
    gl, fa = commerce.general_ledger, commerce.fixed_assets
    gl.initialize_chart_of_accounts()
    (start_day, end_day), (now_start, now_end) = months_from_the_clock()
    previous = gl.open_period(gl.create_period("Previous", start_day.year, start_day.month, start_day.isoformat(),
                                               end_day.isoformat()).id)
    gl.open_period(gl.create_period("Current", now_start.year, now_start.month, now_start.isoformat(),
                                    now_end.isoformat()).id)
    expense = gl.create_account("5500", "Depreciation expense", "expense")
    accumulated = gl.create_account("1500", "Accumulated depreciation", "asset")
    bank = gl.create_account("1300", "Bank EUR", "asset")
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("UPDATE gl_accounts SET currency = 'EUR' WHERE id = ?", (bank.id,))
    ids = {a.account_number: a.id for a in gl.list_accounts()}
    stamp = "2025-01-01T00:00:00+00:00"
    db.execute(
        "INSERT INTO gl_auto_posting_config (id, config_name, cash_account_id, accounts_receivable_account_id,"
        " inventory_account_id, accounts_payable_account_id, sales_revenue_account_id, cogs_account_id, is_active,"
        " auto_post_depreciation, created_at, updated_at) VALUES (?, 'books', ?, ?, ?, ?, ?, ?, 1, 1, ?, ?)",
        (str(uuid.uuid4()), ids["1010"], ids["1100"], ids["1200"], ids["2010"], ids["4010"], ids["5010"], stamp,
         stamp))
    entry = str(uuid.uuid4())
    db.execute(
        "INSERT INTO gl_journal_entries (id, entry_number, entry_date, period_id, description, total_debits,"
        " total_credits, is_balanced, status, created_at, updated_at)"
        " VALUES (?, 'JE-EUR', ?, ?, 'EUR deposit', '100', '100', 1, 'draft', ?, ?)",
        (entry, start_day.isoformat(), previous.id, stamp, stamp))
    for number, (account, debit, credit) in enumerate([(bank.id, "100", "0"), (ids["3100"], "0", "100")], 1):
        db.execute(
            "INSERT INTO gl_journal_entry_lines (id, journal_entry_id, line_number, account_id, debit_amount,"
            " credit_amount, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            (str(uuid.uuid4()), entry, number, account, debit, credit, stamp))
    gl.post_journal_entry(entry, "setup")
    assets = []
    for i in range(ASSETS):
        asset = fa.create(f"Press {i}", "machinery", start_day.isoformat(), COST, "0", MONTHS, "straight_line",
                          asset_number=f"FA-{i:02d}", in_service_date=start_day.isoformat(),
                          accumulated_depreciation_account_id=accumulated.id,
                          depreciation_expense_account_id=expense.id)
        fa.generate_schedule(asset.id)
        assets.append(asset.id)
    revenue = commerce.revenue_recognition
    contract = revenue.create_contract(CUSTOMER, "300", start_day.isoformat(), [ve.PerformanceObligationInput(
        "Support", "300", "ratable_over_time", recognition_start=start_day.isoformat(),
        recognition_end=months_later(start_day, 2).isoformat())])
    obligation = contract.obligations[0].id
    revenue.generate_schedule(obligation)
    revenue.update_contract(contract.id, status="active")
    yield types.SimpleNamespace(path=path, db=db, gl=gl, revenue=revenue, period=previous.id, end=end_day.isoformat(),
                                assets=assets, bank=bank.id, obligation=obligation)
    db.close()


# ---- The workers -----------------------------------------------------------------------------------


def work(commerce, job):
    """Runs one worker's job on `commerce`; what it was acknowledged, or the refusal's text."""
    gl, fa = commerce.general_ledger, commerce.fixed_assets
    try:
        if job["op"] == "close":
            report = gl.close_month(job["period"], skip_period_close=job["skip_period_close"])
            return {"depreciation": [report.depreciation.entry_count, report.depreciation.total_amount],
                    "revenue": [report.revenue_recognition.entry_count, report.revenue_recognition.total_amount],
                    "warnings": report.depreciation.warnings + report.revenue_recognition.warnings,
                    "fx": report.fx_revaluation.total_amount, "status": report.period_status}
        if job["op"] == "post":
            posted = []
            for asset in job["assets"]:
                try:
                    posted.append(fa.post_depreciation(asset, 1).accumulated_depreciation)
                except RuntimeError as err:
                    posted.append({"refused": str(err)})
            return {"posted": posted}
        if job["op"] == "chart":
            return {"created": [a.account_number for a in gl.initialize_chart_of_accounts()]}
        run = gl.revalue(job["date"])
        return {"fx": run.total_unrealized_gain_loss, "entry": run.journal_entry is not None}
    except RuntimeError as err:
        return {"refused": str(err)}


def ledger_worker(commerce, together, job):
    """One worker of a child process (released_together)."""
    return work(commerce, job)


def in_processes(path, jobs):
    return processes_together(__file__, path, [("ledger_worker", (job,)) for job in jobs])


def in_threads(path, jobs):
    commerces = [ve.Commerce(path), ve.Commerce(path)]
    return threads_together([lambda together, i=i: work(commerces[i % 2], jobs[i]) for i in range(len(jobs))])


WORKERS = pytest.mark.parametrize("run", [in_processes, in_threads], ids=["processes", "threads"])


# ---- What the books hold ---------------------------------------------------------------------------


def posted_periods(books):
    """Each asset's posted periods, by asset id."""
    rows = books.db.execute("SELECT asset_id, period FROM fixed_asset_depreciation_entries WHERE status = 'posted'"
                            " ORDER BY asset_id, period").fetchall()
    out = {asset: [] for asset in books.assets}
    for asset, period in rows:
        out[asset].append(period)
    return out


def depreciation_entries(books):
    """(asset id, entry date, description) of every depreciation journal entry."""
    return books.db.execute("SELECT source_document_id, entry_date, description FROM gl_journal_entries"
                            " WHERE source_document_type = 'fixed_asset_depreciation' AND status = 'posted'"
                            " ORDER BY 1, 2, 3").fetchall()


def assert_carried_at_revalued_value(books):
    carried = books.db.execute("SELECT current_balance FROM gl_accounts WHERE id = ?", (books.bank,)).fetchone()[0]
    assert Decimal(carried) == Decimal("109.00")
    again = books.gl.revalue(books.end)
    assert (again.total_unrealized_gain_loss, again.journal_entry) == ("0.00", None)


def closes(books, skip_period_close):
    return {"op": "close", "period": books.period, "skip_period_close": skip_period_close}


@WORKERS
@pytest.mark.parametrize("skip_period_close", [True, False], ids=["steps", "whole"])
def test_closes_of_one_month_at_once_post_its_depreciation_and_revaluation_once(books, run, skip_period_close):
    acks = run(books.path, [closes(books, skip_period_close)] * 5)

    done = [a for a in acks if "refused" not in a]
    # Every refusal is the period close's own: another close closed the month first.
    assert [a["refused"] for a in acks if "refused" in a] == [PERIOD_CLOSED] * (len(acks) - len(done))
    assert len(done) == (5 if skip_period_close else 1)
    assert all(a["warnings"] == [] for a in done)
    # January's period 1 of each asset, once, dated in the month closed; nothing later.
    assert posted_periods(books) == {asset: [1] for asset in books.assets}
    assert depreciation_entries(books) == sorted(
        (asset, books.end, f"Depreciation FA-{i:02d} period 1") for i, asset in enumerate(books.assets))
    assert_carried_at_revalued_value(books)
    if skip_period_close:
        # Each close acknowledged only what it posted and booked itself.
        assert sum(a["depreciation"][0] for a in done) == ASSETS
        assert sum(Decimal(a["depreciation"][1]) for a in done) == 100 * ASSETS
        assert sum(Decimal(a["fx"]) for a in done) == Decimal("9.00")
        # The month's revenue, recognised once and acknowledged once.
        schedule = books.revenue.get_schedule(books.obligation)
        recognised = [e for e in schedule.entries if e.status == "recognized"]
        assert len(recognised) == 1 and recognised[0].period_start <= books.end
        assert sum(a["revenue"][0] for a in done) == 1
        assert sum(Decimal(a["revenue"][1]) for a in done) == Decimal(schedule.recognized_total)
    else:
        assert done[0]["status"] == "closed"


@WORKERS
def test_a_close_beside_direct_postings_posts_only_the_month_it_closes(books, run):
    posts = {"op": "post", "assets": books.assets}
    acks = run(books.path, [closes(books, True), posts, posts, posts])

    close = acks[0]
    assert "refused" not in close and close["warnings"] == []
    for ack in acks[1:]:  # each direct posting takes the next scheduled month, whichever that is
        assert all(not isinstance(p, dict) for p in ack["posted"]), ack
    periods = posted_periods(books)
    # Each period posted once, without a gap, and no more than were acknowledged.
    assert all(p == list(range(1, len(p) + 1)) for p in periods.values())
    assert sum(len(p) for p in periods.values()) == 3 * ASSETS + close["depreciation"][0]
    assert Decimal(close["depreciation"][1]) == 100 * close["depreciation"][0]
    # The close booked period 1 into the month it closed where it was still due, never a later one.
    in_closed_month = [(a, d) for a, date, d in depreciation_entries(books) if date == books.end]
    assert len(in_closed_month) == close["depreciation"][0]
    assert all(d.endswith(" period 1") for _, d in in_closed_month)
    entries = depreciation_entries(books)
    assert all(len([d for a, _, d in entries if a == asset and d.endswith(" period 1")]) == 1
               for asset in books.assets)


@WORKERS
def test_revaluations_at_one_rate_at_once_book_the_difference_once(books, run):
    acks = run(books.path, [{"op": "revalue", "date": books.end}] * 4)

    assert all("refused" not in a for a in acks), acks
    assert sorted(a["fx"] for a in acks) == ["0.00"] * 3 + ["9.00"]
    assert [a["entry"] for a in acks].count(True) == 1
    assert books.db.execute("SELECT COUNT(*) FROM gl_journal_entries WHERE source_document_type = 'fx_revaluation'"
                            ).fetchone() == (1,)
    assert_carried_at_revalued_value(books)


@WORKERS
def test_charts_installed_at_once_create_each_account_once(tmp_path, run):
    path = str(tmp_path / "chart.db")
    ve.Commerce(path)
    acks = run(path, [{"op": "chart"}] * 4)

    assert all("refused" not in a for a in acks), acks
    created = sorted(number for a in acks for number in a["created"])
    assert created == ["1000", "1010", "1100", "1200", "2000", "2010", "3000", "3100", "4000", "4010", "5000",
                       "5010", "5900"]
