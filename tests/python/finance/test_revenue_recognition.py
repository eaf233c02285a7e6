"""RevenueRecognition: contracts and their checks, schedules, recognition and the month-end close."""
import re
import sqlite3
import types
from decimal import Decimal

import pytest
import velmora_embedded as ve
from store_support import clone_rows

CUSTOMER = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
NIL = "00000000-0000-0000-0000-000000000000"
PO = ve.PerformanceObligationInput


@pytest.fixture
def rr(tmp_path):
    path = str(tmp_path / "revenue.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield types.SimpleNamespace(commerce=commerce, api=commerce.revenue_recognition, db=db)
    db.close()


def ratable(amount="1200", start="2025-01-15", end="2025-12-10"):
    return PO("Support", amount, "ratable_over_time", recognition_start=start, recognition_end=end)


def contract(api, price="1200", obligations=None, **kw):
    return api.create_contract(CUSTOMER, price, "2025-01-01", obligations or [ratable(price)], **kw)


@pytest.mark.parametrize("customer, price, obligations, message", [
    (NIL, "0", [], "customer_id - cannot be nil"),
    (CUSTOMER, "100", [], "obligations - cannot be empty"),
    (CUSTOMER, "100", [PO("a", "60", "milestone"), PO("b", "39.99", "milestone")],
     "obligations - allocated amounts must sum exactly to transaction_price"),
    (CUSTOMER, "100", [PO("   ", "100", "milestone")], "description - cannot be empty"),
    (CUSTOMER, "100", [PO("a", "100", "ratable_over_time", None, "2025-02-02", "2025-02-01")],
     "recognition_method - start must not be after end"),
])
def test_contract_checks(rr, customer, price, obligations, message):
    with pytest.raises(RuntimeError) as err:
        rr.api.create_contract(customer, price, "2025-01-01", obligations)
    assert str(err.value) == "Failed to create revenue contract: Invalid input: " + message
    assert rr.db.execute("SELECT COUNT(*) FROM revenue_contracts").fetchone() == (0,)


@pytest.mark.parametrize("item, message", [
    (PO("a", "1", "Point_In_Time"),
     "Invalid recognition method (expected point_in_time, ratable_over_time, or milestone)"),
    (PO("a", "1", "ratable_over_time", None, "2025-01-01"), "ratable_over_time requires recognition_end"),
    (PO("a", "1", "ratable_over_time", None, None, "2025-01-01"), "ratable_over_time requires recognition_start"),
    (PO("a", "x", "milestone", "also bad"), "Invalid standalone_selling_price decimal"),
    (PO("a", "x", "milestone"), "Invalid allocated_amount decimal"),
])
def test_obligation_conversions(rr, item, message):
    with pytest.raises(ValueError) as err:
        rr.api.create_contract(CUSTOMER, "1", "2025-01-01", [item])
    assert str(err.value) == message
    with pytest.raises(ValueError, match="^Invalid customer UUID$"):
        rr.api.create_contract("nope", "1", "2025-01-01", [item])
    with pytest.raises(TypeError):
        rr.api.create_contract(CUSTOMER, "1", "2025-01-01", "not a list")


def test_created_contract(rr):
    c = rr.api.create_contract(CUSTOMER, "1000.00", "2025-01-01",
                               [PO("Licence", "600", "milestone", recognition_start="not a date"),
                                PO("Setup", "400.00", "point_in_time")], currency="eur")
    assert (c.status, c.currency, c.transaction_price, c.total_recognized, c.deferred_balance) == (
        "draft", "EUR", "1000.00", "0", "1000.00")
    assert re.fullmatch(r"RC-\d{17}-[0-9a-f]{8}", c.contract_number)
    assert [o.id for o in c.obligations] == sorted(o.id for o in c.obligations)
    assert {(o.recognition_method, o.recognition_start, o.recognized_amount) for o in c.obligations} == {
        ("milestone", None, "0"), ("point_in_time", None, "0")}
    assert c.obligations is not c.obligations
    assert rr.api.get_contract(c.id.replace("-", "")).id == c.id
    assert [o.id for o in rr.api.list_obligations(c.id)] == [o.id for o in c.obligations]
    assert rr.api.get_contract(CUSTOMER) is None and rr.api.list_obligations(CUSTOMER) == []
    twice = [contract(rr.api, contract_number="ABC") for _ in range(2)]
    assert {t.contract_number for t in twice} == {"ABC"}


def test_ratable_schedule_and_recognition(rr):
    c = contract(rr.api)
    oid = c.obligations[0].id
    schedule = rr.api.generate_schedule(oid)
    assert [(e.period, e.period_start, e.amount) for e in schedule.entries] == [
        (p, f"2025-{p:02d}-01", "100") for p in range(1, 13)]
    assert (schedule.method, schedule.recognition_start, schedule.recognition_end, schedule.total_amount,
            schedule.recognized_total) == ("ratable_over_time", "2025-01-15", "2025-12-10", "1200", "0")

    before = rr.api.recognize(oid, "2024-12-31")
    assert before.recognized_total == "0"
    after = rr.api.recognize(oid, "2025-03-01")
    assert [e.status for e in after.entries[:4]] == ["recognized"] * 3 + ["deferred"]
    assert (after.recognized_total, after.deferred_total) == ("300", "900")
    assert rr.api.recognize(oid, "2025-03-01").recognized_total == "300"
    assert rr.api.get_contract(c.id).obligations[0].recognized_amount == "300"
    with pytest.raises(RuntimeError) as err:
        rr.api.generate_schedule(oid)
    assert str(err.value) == ("Failed to generate schedule: Conflict: "
                              "cannot regenerate a schedule with recognized revenue entries")
    with pytest.raises(ValueError, match=r"^Invalid through date \(expected YYYY-MM-DD\)$"):
        rr.api.recognize(oid, "2024-02-30")
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        rr.api.recognize("nope", "2024-02-30")


def test_recognizing_everything_completes_an_active_contract(rr):
    c = contract(rr.api, "300", [PO("A", "100", "point_in_time"), ratable("200", "2025-01-01", "2025-02-28")])
    # Obligations sharing one creation instant come back in id order, not in input order.
    by_description = {o.description: o for o in c.obligations}
    first, second = by_description["A"], by_description["Support"]
    for o in (first, second):
        rr.api.generate_schedule(o.id)
    rr.api.update_contract(c.id, status="active")
    rr.api.recognize(first.id, "2025-12-31")
    assert rr.api.get_contract(c.id).status == "active"
    done = rr.api.recognize(second.id, "2025-12-31")
    assert (done.deferred_total, done.recognized_total) == ("0", "200")
    final = rr.api.get_contract(c.id)
    assert (final.status, final.total_recognized, final.deferred_balance) == ("completed", "300", "0")

    draft = contract(rr.api, "100", [PO("A", "100", "point_in_time")])
    rr.api.generate_schedule(draft.obligations[0].id)
    rr.api.recognize(draft.obligations[0].id, "2025-12-31")
    assert rr.api.get_contract(draft.id).status == "draft"


def test_schedule_refusals(rr):
    c = contract(rr.api, "100", [PO("A", "100", "milestone")])
    oid = c.obligations[0].id
    for call, message in [
        (lambda: rr.api.generate_schedule(oid), "Failed to generate schedule: Validation error: "
                                                "cannot generate a time-based revenue schedule for this obligation"),
        (lambda: rr.api.recognize(oid, "2025-01-01"), "Failed to recognize revenue: Conflict: "
                                                      "no revenue schedule has been generated for this obligation"),
        (lambda: rr.api.generate_schedule(CUSTOMER), "Failed to generate schedule: Record not found"),
    ]:
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == message
    assert rr.api.get_schedule(oid) is None and rr.api.get_schedule(CUSTOMER) is None


def test_totals_keep_the_larger_scale(rr):
    c = contract(rr.api, "1000", [PO("A", "500", "milestone"), PO("B", "500", "milestone")])
    rr.db.executemany("UPDATE performance_obligations SET recognized_amount = ? WHERE id = ?",
                      [("250", c.obligations[0].id), ("100.00", c.obligations[1].id)])
    shown = rr.api.get_contract(c.id)
    assert (shown.total_recognized, shown.deferred_balance) == ("350.00", "650.00")
    assert {o.deferred_amount for o in shown.obligations} == {"250", "400.00"}


def test_status_guard(rr):
    c = contract(rr.api)
    for status, message in [("completed", "revenue contract cannot transition from draft to completed")]:
        with pytest.raises(RuntimeError) as err:
            rr.api.update_contract(c.id, status=status)
        assert str(err.value) == "Failed to update revenue contract: Conflict: " + message
    assert rr.api.update_contract(c.id, status="Active").status == "active"
    assert rr.api.update_contract(c.id, status="active").status == "active"
    done = rr.api.update_contract(c.id, status="completed", order_id=CUSTOMER)
    assert (done.status, done.order_id) == ("completed", CUSTOMER)
    assert rr.api.update_contract(c.id, effective_date="2025-02-01").order_id == CUSTOMER
    with pytest.raises(RuntimeError, match="cannot transition from completed to cancelled$"):
        rr.api.update_contract(c.id, status="cancelled")
    with pytest.raises(RuntimeError, match="^Failed to update revenue contract: Record not found$"):
        rr.api.update_contract(CUSTOMER)
    with pytest.raises(ValueError, match="^Invalid revenue contract status$"):
        rr.api.update_contract(c.id, status="canceled")
    assert [x.id for x in rr.api.list_contracts(status="COMPLETED")] == [c.id]
    assert [x.id for x in rr.api.list_contracts(search="rc-")] == [c.id]
    assert rr.api.list_contracts(limit=0) == []


def test_input_setters():
    item = PO("Support", "100", "milestone", "90")
    item.standalone_selling_price = None
    assert item.standalone_selling_price is None
    item.allocated_amount = "abc"
    assert item.allocated_amount == "abc"
    for bad in (None, 5):
        with pytest.raises(TypeError):
            item.description = bad
    assert item.description == "Support"
    item.recognition_start = "2025-01-01"
    assert (item.recognition_start, item.recognition_end, item.recognition_method) == ("2025-01-01", None,
                                                                                       "milestone")


def test_close_month_posts_due_depreciation_and_revenue(tmp_path):
    commerce = ve.Commerce(str(tmp_path / "books.db"))
    gl, fa, api = commerce.general_ledger, commerce.fixed_assets, commerce.revenue_recognition
    gl.initialize_chart_of_accounts()
    period = gl.open_period(gl.create_period("Mar 2025", 2025, 3, "2025-03-01", "2025-03-31").id)
    asset = fa.create("Van", "vehicle", "2025-01-01", "1200", "0", 12, "straight_line", in_service_date="2025-01-15")
    fa.generate_schedule(asset.id)
    fa.create("Unscheduled", "vehicle", "2025-01-01", "10", "0", 2, "straight_line", asset_number="FA-X",
              in_service_date="2025-01-01")
    c = contract(api)
    api.generate_schedule(c.obligations[0].id)
    api.update_contract(c.id, status="active")

    dry = gl.close_month(period.id, dry_run=True, skip_period_close=True)
    assert (dry.depreciation.entry_count, Decimal(dry.depreciation.total_amount)) == (3, 300)
    assert fa.get(asset.id).accumulated_depreciation == "0"

    report = gl.close_month(period.id, skip_period_close=True)
    assert (report.depreciation.status, report.depreciation.entry_count) == ("executed", 3)
    assert report.depreciation.warnings == ["asset FA-X: no depreciation schedule generated"]
    assert (report.revenue_recognition.entry_count, Decimal(report.revenue_recognition.total_amount)) == (3, 300)
    assert Decimal(fa.get(asset.id).accumulated_depreciation) == 300
    assert api.get_schedule(c.obligations[0].id).recognized_total == "300"
    again = gl.close_month(period.id, skip_period_close=True)
    assert (again.depreciation.entry_count, again.revenue_recognition.entry_count) == (0, 0)


# ---- A close stands for every row ----------------------------------------------------------------
# 501 rows: one more than a list's default page, so a close fed from one page leaves one out.
MANY = 501


def months(gl, *numbers):
    return [gl.open_period(gl.create_period(f"2025-{m:02d}", 2025, m, f"2025-{m:02d}-01",
                                            f"2025-{m:02d}-{[31, 28, 31][m - 1]}").id) for m in numbers]


def test_a_close_depreciates_every_in_service_asset(rr):
    gl, fa = rr.commerce.general_ledger, rr.commerce.fixed_assets
    gl.initialize_chart_of_accounts()
    [january] = months(gl, 1)
    first = fa.create("Van", "vehicle", "2025-01-01", "1200", "0", 12, "straight_line", asset_number="FA-0",
                      in_service_date="2025-01-01")
    fa.generate_schedule(first.id)
    # The oldest asset is the one a page of the newest would leave out.
    rr.db.execute("UPDATE fixed_assets SET created_at = '2024-01-01T00:00:00+00:00' WHERE id = ?", (first.id,))
    rr.db.execute("BEGIN")
    for i in range(1, MANY):
        [asset] = clone_rows(rr.db, "fixed_assets", "id = ?", (first.id,),
                             {"asset_number": f"FA-{i}", "created_at": "2025-01-01T00:00:00+00:00"})
        clone_rows(rr.db, "fixed_asset_depreciation_entries", "asset_id = ?", (first.id,), {"asset_id": asset})
    rr.db.execute("COMMIT")

    report = gl.close_month(january.id, skip_period_close=True)
    assert (report.depreciation.entry_count, Decimal(report.depreciation.total_amount)) == (MANY, 100 * MANY)
    assert report.depreciation.warnings == []
    assert rr.db.execute("SELECT accumulated_depreciation, COUNT(*) FROM fixed_assets GROUP BY 1").fetchall() == [
        ("100", MANY)]
    assert fa.get(first.id).accumulated_depreciation == "100"


# Point in time: all of it in January. Ratable: a third each month, the oldest contract too.
@pytest.mark.parametrize("obligation, per_month, recognised_each_month", [
    (PO("Licence", "300", "point_in_time"), 300, [MANY, 0, 0]),
    (ratable("300", "2025-01-01", "2025-03-31"), 100, [MANY, MANY, MANY]),
])
def test_three_closes_recognise_every_active_contract(rr, obligation, per_month, recognised_each_month):
    gl = rr.commerce.general_ledger
    gl.initialize_chart_of_accounts()
    periods = months(gl, 1, 2, 3)
    oldest = contract(rr.api, "300", [obligation])
    oid = oldest.obligations[0].id
    rr.api.generate_schedule(oid)
    rr.api.update_contract(oldest.id, status="active")
    rr.db.execute("UPDATE revenue_contracts SET created_at = '2024-01-01T00:00:00+00:00' WHERE id = ?", (oldest.id,))
    rr.db.execute("BEGIN")
    for i in range(1, MANY):
        [copy] = clone_rows(rr.db, "revenue_contracts", "id = ?", (oldest.id,),
                            {"contract_number": f"RC-{i}", "created_at": "2025-01-01T00:00:00+00:00"})
        [copied] = clone_rows(rr.db, "performance_obligations", "id = ?", (oid,), {"contract_id": copy})
        clone_rows(rr.db, "revenue_schedule_entries", "obligation_id = ?", (oid,), {"obligation_id": copied})
    rr.db.execute("COMMIT")

    for period, expected, month in zip(periods, recognised_each_month, (1, 2, 3)):
        report = gl.close_month(period.id, skip_period_close=True)
        step = report.revenue_recognition
        assert (step.entry_count, Decimal(step.total_amount), step.warnings) == (expected, per_month * expected, [])
        recognised = min(300, per_month * month)
        assert Decimal(rr.api.get_schedule(oid).recognized_total) == recognised
    assert rr.db.execute("SELECT status, COUNT(*) FROM revenue_contracts GROUP BY 1").fetchall() == [
        ("completed", MANY)]
