"""Analytics reports through `Analytics`, on database files whose rows are planted directly:
totals, statuses, times and stock figures that the writing APIs cannot set."""
import math
import sqlite3
import uuid
from datetime import datetime, timedelta, timezone

import pytest
import velmora_embedded as ve


def stamp(moment):
    return moment.isoformat(timespec="seconds")


NOW = datetime.now(timezone.utc)
RECENT = stamp(NOW - timedelta(minutes=30))


class Shop:
    def __init__(self, path):
        self.commerce = ve.Commerce(path)
        self.analytics = self.commerce.analytics
        self.db = sqlite3.connect(path, isolation_level=None)
        self.customer_id = self.customer("buyer@example.com")

    def customer(self, email, created_at=RECENT, id=None, first="Ada", last="Byron"):
        id = id or str(uuid.uuid4())
        self.db.execute(
            "INSERT INTO customers (id, email, first_name, last_name, created_at) VALUES (?, ?, ?, ?, ?)",
            (id, email, first, last, created_at),
        )
        return id

    def order(self, total, status="pending", created_at=RECENT, lines=(), customer_id=None, updated_at=None):
        id = str(uuid.uuid4())
        self.db.execute(
            "INSERT INTO orders (id, order_number, customer_id, status, total_amount, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            (id, "ORD-" + id[:8], customer_id or self.customer_id, status, total, created_at,
             updated_at or created_at),
        )
        for sku, quantity, price, line_total in lines:
            self.db.execute(
                "INSERT INTO order_items (id, order_id, product_id, sku, name, quantity, unit_price, total)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                (str(uuid.uuid4()), id, str(uuid.uuid4()), sku, "Item " + sku, quantity, price, line_total),
            )
        return id

    def item(self, sku, balances=()):
        cur = self.db.execute("INSERT INTO inventory_items (sku, name) VALUES (?, ?)", (sku, "Item " + sku))
        for location, (on_hand, allocated, reorder) in enumerate(balances, start=1):
            self.db.execute(
                "INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated,"
                " reorder_point) VALUES (?, ?, ?, ?, ?)",
                (cur.lastrowid, location, on_hand, allocated, reorder),
            )
        return cur.lastrowid

    def movement(self, item_id, kind, quantity, created_at=RECENT):
        self.db.execute(
            "INSERT INTO inventory_transactions (item_id, transaction_type, quantity, created_at) VALUES (?, ?, ?, ?)",
            (item_id, kind, quantity, created_at),
        )

    def ret(self, reason="defective", refund=None, created_at=RECENT):
        self.db.execute(
            "INSERT INTO returns (id, order_id, customer_id, reason, refund_amount, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            (str(uuid.uuid4()), str(uuid.uuid4()), self.customer_id, reason, refund, created_at),
        )


@pytest.fixture
def shop(tmp_path):
    s = Shop(str(tmp_path / "shop.db"))
    yield s
    s.db.close()


def test_an_empty_database_answers_every_report_with_zeros(shop):
    a = shop.analytics
    forecast = a.revenue_forecast()
    assert [f.period for f in forecast] == ["Period +1", "Period +2", "Period +3"]
    assert {(f.forecasted_revenue, f.lower_bound, f.upper_bound, f.confidence_level, f.based_on_periods)
            for f in forecast} == {(0.0, 0.0, 0.0, 0.8, 12)}
    assert a.revenue_forecast(1, "fortnight")[0].based_on_periods == 3
    assert a.revenue_forecast(1, "Weekly")[0].based_on_periods == 6
    assert a.revenue_forecast(0) == []
    health = a.inventory_health()
    assert (health.total_skus, health.in_stock_skus, health.low_stock_skus, health.out_of_stock_skus,
            health.total_value) == (0, 0, 0, 0, 0.0)
    f = a.fulfillment_metrics()
    assert (f.avg_time_to_ship_hours, f.avg_time_to_deliver_hours, f.on_time_shipping_percent,
            f.on_time_delivery_percent, f.shipped_today, f.awaiting_shipment) == (None, None, None, None, 0, 0)
    s = a.sales_summary()
    assert (s.total_revenue, s.average_order_value, s.order_count, s.items_sold, s.unique_customers) == (
        0.0, 0.0, 0, 0, 0)
    m = a.customer_metrics()
    assert (m.returning_customers, m.average_lifetime_value, m.average_orders_per_customer) == (0, 0.0, 0.0)
    r = a.return_metrics()
    assert (r.total_returns, r.return_rate_percent, r.total_refunded) == (0, 0.0, 0.0)
    assert a.top_products() == [] and a.product_performance() == [] and a.low_stock_items() == []
    assert a.inventory_movement() == [] and a.demand_forecast() == [] and a.revenue_by_period() == []


def test_a_forecast_too_long_is_refused_with_its_own_message(shop):
    with pytest.raises(RuntimeError) as e:
        shop.analytics.revenue_forecast(10001)
    assert str(e.value) == "Failed to get revenue forecast: Validation error: periods_ahead must not exceed 10000"
    assert len(shop.analytics.revenue_forecast(10000)) == 10000


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda a: a.top_products(None, -1), OverflowError, "out of range integral type conversion attempted"),
        (lambda a: a.sales_summary(limit=2**32), OverflowError, "out of range integral type conversion attempted"),
        (lambda a: a.top_products("all", "5"), TypeError, None),
        (lambda a: a.order_status_breakdown(7), TypeError, None),
        (lambda a: a.revenue_forecast(-1), OverflowError, None),
        (lambda a: a.low_stock_items(float("nan")), ValueError, "Invalid threshold"),
        (lambda a: a.low_stock_items(math.inf), ValueError, "Invalid threshold"),
        (lambda a: a.low_stock_items(1e30), ValueError, "Invalid threshold"),
        (lambda a: a.low_stock_items("5"), TypeError, None),
        (lambda a: a.demand_forecast("ABC"), TypeError, None),
        (lambda a: a.demand_forecast(None, -1), OverflowError, None),
    ],
)
def test_bad_arguments_are_refused_before_any_report_runs(shop, call, error, text):
    with pytest.raises(error) as e:
        call(shop.analytics)
    if text is not None:
        assert str(e.value) == text


@pytest.fixture
def three_orders(shop):
    shop.order("100.00", "pending", lines=[("CHEAP", 1, "9.00", "9.00"), ("DEAR", 1, "10.00", "10.00")])
    shop.order("51.00", "delivered")
    shop.order("999.00", "cancelled", lines=[("DEAR", 5, "10.00", "50.00")])
    return shop


def test_sales_summary_counts_only_orders_that_are_not_cancelled(three_orders):
    s = three_orders.analytics.sales_summary("LAST_7_DAYS")
    assert (s.total_revenue, s.average_order_value, s.order_count, s.unique_customers, s.items_sold) == (
        151.0, 75.5, 2, 1, 2)
    # The limit has no effect on the summary.
    assert three_orders.analytics.sales_summary("last7days", 0).order_count == 2


def test_an_unknown_period_text_reports_the_last_thirty_days(three_orders):
    three_orders.order("7.00", created_at=stamp(NOW - timedelta(days=10)))
    a = three_orders.analytics
    assert a.sales_summary("LAST_7_DAYS").order_count == 2
    assert a.sales_summary("Last7Days").order_count == 2
    for text in ["last-7-days", " today", "", None]:
        assert a.sales_summary(text).order_count == 3


def test_top_products_rank_revenue_by_value_not_by_text(three_orders):
    top = three_orders.analytics.top_products("all")
    assert [(p.sku, p.revenue, p.units_sold, p.order_count) for p in top] == [("DEAR", 10.0, 1, 1), ("CHEAP", 9.0, 1, 1)]
    performance = three_orders.analytics.product_performance("all")
    assert [p.sku for p in performance] == ["DEAR", "CHEAP"]
    assert [p.product_id for p in performance] == [p.product_id for p in top]
    assert {(p.previous_units_sold, p.previous_revenue, p.revenue_growth_percent) for p in performance} == {(0, 0.0, 0.0)}
    assert three_orders.analytics.top_products("all", 1)[0].sku == "DEAR"
    assert three_orders.analytics.top_products("all", 0) == []


def test_order_status_breakdown_counts_each_stored_word(three_orders):
    three_orders.order("1.00", "PENDING")
    b = three_orders.analytics.order_status_breakdown("all")
    assert (b.pending, b.delivered, b.cancelled, b.confirmed, b.processing, b.shipped, b.refunded) == (
        1, 1, 1, 0, 0, 0, 0)


def test_fulfillment_counts_shipped_today_and_every_order_awaiting_shipment(shop):
    shop.order("1", "confirmed", created_at="2001-01-01T00:00:00+00:00")
    shop.order("1", "processing")
    shop.order("1", "shipped", created_at=stamp(NOW - timedelta(days=3)),
               updated_at=stamp(datetime.now(timezone.utc)))
    shop.order("1", "shipped", created_at=stamp(NOW - timedelta(days=3)))
    f = shop.analytics.fulfillment_metrics("today")
    assert (f.shipped_today, f.awaiting_shipment) == (1, 2)


def test_revenue_by_period_labels_iso_weeks_and_quarters(shop):
    shop.order("10.00", created_at="2024-12-30T12:00:00+00:00")
    shop.order("5.00", created_at="2021-01-03T12:00:00+00:00")
    shop.order("1.00", created_at="2024-02-10T09:45:00+00:00")
    shop.order("2.00", created_at="2024-02-10T09:15:00+00:00")
    weeks = shop.analytics.revenue_by_period("all", "week")
    assert [(w.period, w.revenue) for w in weeks] == [("2020-W53", 5.0), ("2024-W06", 3.0), ("2025-W01", 10.0)]
    assert [q.period for q in shop.analytics.revenue_by_period("all", "quarter")] == ["2021-Q1", "2024-Q1", "2024-Q4"]
    hours = shop.analytics.revenue_by_period("all", "hourly")
    assert (hours[1].period, hours[1].order_count, hours[1].period_start) == (
        "2024-02-10 09:00", 2, "2024-02-10T09:15:00+00:00")


def test_revenue_forecast_averages_monthly_buckets(shop):
    shop.order("100.00", created_at=stamp(NOW - timedelta(days=100)))
    shop.order("200.00", created_at=stamp(NOW - timedelta(days=200)))
    shop.order("500.00", "refunded", created_at=stamp(NOW - timedelta(days=150)))
    shop.order("900.00", created_at=stamp(NOW - timedelta(days=400)))
    f = shop.analytics.revenue_forecast(1)[0]
    assert (f.forecasted_revenue, f.lower_bound, f.upper_bound) == (150.0, 127.5, 172.5)


def test_revenue_forecast_takes_one_month_as_one_bucket(shop):
    month_start = NOW.replace(day=1, hour=0, minute=0, second=0, microsecond=0)
    shop.order("100", created_at=stamp(month_start + timedelta(hours=1)))
    shop.order("200", created_at=stamp(month_start + timedelta(hours=2)))
    assert shop.analytics.revenue_forecast(2, "monthly")[1].forecasted_revenue == 300.0


def test_return_rate_is_returns_over_orders_of_the_period(shop):
    for _ in range(40):
        shop.order("1.00", "cancelled")
    shop.ret("defective", "10.50")
    shop.ret("defective", None)
    shop.ret("damaged", "4.50")
    shop.ret("damaged", "99.00", created_at="1999-12-31T00:00:00+00:00")
    r = shop.analytics.return_metrics()
    assert (r.total_returns, r.return_rate_percent, r.total_refunded) == (3, 7.5, 15.0)


@pytest.fixture
def stock(shop):
    shop.item("LOW", [("5", "0", "10")])
    shop.item("FULL", [("12", "0", "9")])
    shop.item("BARE")
    return shop


def test_inventory_health_compares_stored_quantities_by_value(stock):
    h = stock.analytics.inventory_health()
    assert (h.total_skus, h.in_stock_skus, h.low_stock_skus, h.out_of_stock_skus) == (3, 1, 1, 0)


def test_low_stock_lists_the_unbalanced_item_before_the_low_one(stock):
    items = stock.analytics.low_stock_items()
    assert [(i.sku, i.on_hand, i.available, i.reorder_point) for i in items] == [
        ("BARE", 0.0, 0.0, None), ("LOW", 5.0, 5.0, 10.0)]
    assert {(i.average_daily_sales, i.days_of_stock) for i in items} == {(None, None)}


@pytest.mark.parametrize("threshold, skus", [(0, ["BARE"]), (-5, []), (12, ["BARE", "LOW", "FULL"]), (4.99, ["BARE"])])
def test_low_stock_threshold_is_compared_exactly(stock, threshold, skus):
    assert [i.sku for i in stock.analytics.low_stock_items(threshold)] == skus


def test_low_stock_reports_the_greatest_reorder_point_by_value(shop):
    shop.item("TWO", [("3", "1", "9"), ("4", "0", "10")])
    [item] = shop.analytics.low_stock_items()
    assert (item.on_hand, item.allocated, item.available, item.reorder_point) == (7.0, 1.0, 6.0, 10.0)


def test_low_stock_fails_on_a_reorder_point_that_is_no_decimal(shop):
    shop.item("BAD", [("3", "0", "abc")])
    with pytest.raises(RuntimeError) as e:
        shop.analytics.low_stock_items()
    assert str(e.value) == (
        "Failed to get low stock items: Database error: Invalid decimal for analytics.reorder_point: 'abc'"
        " - Invalid decimal: unknown character")
    assert shop.analytics.inventory_health().total_skus == 1


def test_inventory_movement_sums_by_type_and_ranks_by_size(shop):
    out = shop.item("OUT")
    back = shop.item("BACK")
    still = shop.item("STILL")
    shop.movement(out, "sale", "-3")
    shop.movement(out, "Sale", "-4")
    shop.movement(out, "receipt", "9", created_at="2001-01-01T00:00:00+00:00")
    shop.movement(back, "adjustment_in", "4")
    shop.movement(back, "return", "1")
    shop.movement(still, "receipt", "5")
    shop.movement(still, "shipment", "-5")
    rows = shop.analytics.inventory_movement()
    assert [(m.sku, m.units_sold, m.units_received, m.units_returned, m.units_adjusted, m.net_change)
            for m in rows] == [("OUT", 3, 0, 0, 0, -7), ("BACK", 0, 4, 1, 4, 5)]
    shop.movement(back, "adjustment_out", "-2.5")
    with pytest.raises(RuntimeError, match="^Failed to get inventory movement: Database error: "):
        shop.analytics.inventory_movement()


def test_inventory_movement_keeps_equal_changes_in_item_order(shop):
    # Transactions written in the reverse of the items' order: equal changes still come in the
    # items' order, after the larger one.
    items = [shop.item(sku) for sku in ("T1", "T2", "T3", "T4", "T5")]
    for item, quantity in zip(reversed(items), ("6", "-6", "6", "-6", "7")):
        shop.movement(item, "adjustment_in", quantity)
    assert [(m.sku, m.net_change) for m in shop.analytics.inventory_movement()] == [
        ("T1", 7), ("T2", -6), ("T3", 6), ("T4", -6), ("T5", 6)]


def test_demand_forecast_projects_recent_sales(shop):
    fast = shop.item("FAST", [("15", "0", None)])
    shop.movement(fast, "sale", "-45")
    shop.movement(fast, "receipt", "100")
    shop.movement(fast, "sale", "-900", created_at=stamp(NOW - timedelta(days=31)))
    shop.item("FULL", [("50", "0", None)])
    shop.item("EMPTY")
    rows = shop.analytics.demand_forecast()
    assert [r.sku for r in rows] == ["FAST", "EMPTY"]
    f = rows[0]
    assert (f.average_daily_demand, f.forecasted_demand, f.current_stock, f.days_until_stockout,
            f.recommended_reorder_qty, f.trend, f.confidence) == (1.5, 45.0, 15.0, 10, 45.0, "rising", 0.7)
    e = rows[1]
    assert (e.average_daily_demand, e.days_until_stockout, e.recommended_reorder_qty, e.trend) == (
        0.0, None, None, "falling")
    assert shop.analytics.demand_forecast(["FAST"], 10)[0].forecasted_demand == 15.0
    assert shop.analytics.demand_forecast(("NOPE",)) == []
    assert len(shop.analytics.demand_forecast([])) == 2


def test_customer_metrics_average_only_customers_who_ordered(shop):
    shop.customer("idle@example.com", created_at="2001-01-01T00:00:00+00:00")
    shop.customer("other@example.com")
    shop.order("10.00")
    shop.order("30.00")
    shop.order("5.00", "cancelled")
    m = shop.analytics.customer_metrics()
    assert (m.total_customers, m.new_customers, m.returning_customers, m.average_lifetime_value,
            m.average_orders_per_customer) == (3, 2, 1, 40.0, 3.0)


def test_top_customers_rank_spend_and_keep_customers_without_orders(shop):
    rich = shop.customer("rich@example.com", first="", last="")
    shop.customer("odd@example.com", id="not-a-uuid")
    shop.order("10.00", customer_id=rich)
    shop.order("9.00")
    shop.order("500.00", created_at="2001-01-01T00:00:00+00:00")
    top = shop.analytics.top_customers()
    assert [(c.email, c.name, c.total_spent, c.order_count) for c in top] == [
        ("rich@example.com", " ", 10.0, 1), ("buyer@example.com", "Ada Byron", 9.0, 1),
        ("odd@example.com", "Ada Byron", 0.0, 0)]
    assert top[2].customer_id == "00000000-0000-0000-0000-000000000000"


def test_top_customers_fill_up_with_those_without_spend_by_id_before_a_refund(shop):
    # Ids "0-…" sort before any UUID: the customers without spend come in id order, whatever
    # order they were written in, a customer with only a cancelled order among them; a negative
    # spend ranks below them all.
    for email, id in (("z@example.com", "0-c"), ("x@example.com", "0-a"), ("y@example.com", "0-b")):
        shop.customer(email, id=id)
    spender = shop.customer("s@example.com")
    refund = shop.customer("r@example.com")
    shop.order("7.00", customer_id=spender)
    shop.order("3.00", "cancelled", customer_id="0-c")
    shop.order("-5.00", customer_id=refund)
    shop.order("99.00", customer_id="0-a", created_at="2001-01-01T00:00:00+00:00")
    ranked = [(c.email, c.total_spent, c.order_count) for c in shop.analytics.top_customers(limit=10)]
    assert ranked == [("s@example.com", 7.0, 1), ("x@example.com", 0.0, 0), ("y@example.com", 0.0, 0),
                      ("z@example.com", 0.0, 0), ("buyer@example.com", 0.0, 0), ("r@example.com", -5.0, 1)]
    assert [c.email for c in shop.analytics.top_customers(limit=3)] == [e for e, _, _ in ranked[:3]]
    assert shop.analytics.top_customers(limit=0) == []
    m = shop.analytics.customer_metrics()
    # Four customers ordered, none twice; the one whose only order is cancelled counts in the
    # orders per customer, not in the lifetime value (7 - 5 + 99 over three, the float SQLite
    # computes, not the 15 digits of its text).
    assert (m.returning_customers, m.average_lifetime_value, m.average_orders_per_customer) == (
        0, (7.0 - 5.0 + 99.0) / 3, 1.0)


def test_each_read_of_analytics_is_a_new_object_over_the_same_data(three_orders):
    first, second = three_orders.commerce.analytics, three_orders.commerce.analytics
    assert first is not second
    assert first.sales_summary().order_count == second.sales_summary().order_count == 2
    with pytest.raises(TypeError):
        ve.SalesSummary()
    with pytest.raises(AttributeError):
        first.sales_summary().order_count = 3


def test_orders_placed_and_cancelled_through_the_api_move_the_reports(shop):
    ann = shop.commerce.customers.create("ann@example.com", "Ann", "Lee")
    order = shop.commerce.orders.create(
        ann.id, [ve.CreateOrderItemInput("TEE", "Tee", 3, 19.99), ve.CreateOrderItemInput("MUG", "Mug", 1, 12.0)])
    a = shop.analytics
    s = a.sales_summary("today")
    assert (s.total_revenue, s.items_sold, s.order_count) == (71.97, 4, 1)
    assert [(p.sku, p.revenue, p.units_sold) for p in a.top_products("today")] == [("TEE", 59.97, 3), ("MUG", 12.0, 1)]
    assert a.customer_metrics().new_customers == 2
    shop.commerce.orders.cancel(order.id)
    assert a.sales_summary("today").order_count == 0
    assert a.top_products("today") == []
    assert a.order_status_breakdown("today").cancelled == 1


@pytest.mark.parametrize("quantity, price", [(1000, 0.00002), (1, 1e15)], ids=["tiny price", "huge order"])
def test_averages_of_tiny_and_huge_orders_are_the_floats_sqlite_computed(shop, quantity, price):
    """SQLite writes a float below 1e-4 or from 1e15 up with an exponent; every average is
    recomputed here from the stored texts, as SQLite sums them, in the order they were written."""
    from decimal import Decimal

    ann = shop.commerce.customers.create("ann@example.com", "Ann", "Lee")
    orders = shop.commerce.orders
    orders.create(ann.id, [ve.CreateOrderItemInput("API", "API call", quantity, price)])
    orders.create(ann.id, [ve.CreateOrderItemInput("API", "API call", quantity, price),
                           ve.CreateOrderItemInput("TEE", "Tee", 3, 19.99)])
    totals = [t for (t,) in shop.db.execute("SELECT total_amount FROM orders ORDER BY rowid")]
    lines = shop.db.execute("SELECT sku, quantity, unit_price, total FROM order_items ORDER BY rowid").fetchall()
    average_order = sum(float(t) for t in totals) / len(totals)
    revenue = {sku: float(sum(Decimal(t) for s, _, _, t in lines if s == sku)) for sku in ("API", "TEE")}
    units = {sku: sum(q for s, q, _, _ in lines if s == sku) for sku in ("API", "TEE")}
    a = shop.analytics
    for period in ("today", "all"):
        s = a.sales_summary(period)
        assert (s.order_count, s.total_revenue, s.average_order_value) == (
            2, float(sum(Decimal(t) for t in totals)), average_order)
        assert sorted((p.sku, p.revenue, p.units_sold) for p in a.top_products(period)) == sorted(
            (sku, revenue[sku], units[sku]) for sku in revenue)
        assert sorted((p.sku, p.revenue) for p in a.product_performance(period)) == sorted(revenue.items())
        [top, idle] = a.top_customers(period)
        assert (top.email, top.order_count, top.average_order_value) == ("ann@example.com", 2, average_order)
        assert (idle.order_count, idle.average_order_value) == (0, 0.0)
    m = a.customer_metrics()
    assert (m.average_lifetime_value, m.average_orders_per_customer) == (float(totals[0]) + float(totals[1]), 2.0)


@pytest.mark.parametrize("balances, counts", [
    ([("10.000000000000000001", "0", "10")], (1, 0, 0)),
    ([("10", "0", "10.000000000000000001")], (0, 1, 0)),
    ([("0.000000000000000000000000001", "0", None)], (0, 1, 0)),
    ([("-0.000000000000000000000000001", "0", None)], (0, 0, 1)),
    ([("0.00", "0", "0")], (0, 0, 1)),
], ids=["just above the point", "just below the point", "just above zero", "just below zero", "zero"])
def test_stock_health_compares_exact_decimals(shop, balances, counts):
    shop.item("ONE", balances)
    h = shop.analytics.inventory_health()
    assert (h.in_stock_skus, h.low_stock_skus, h.out_of_stock_skus) == counts


def test_stock_health_of_quantities_made_through_the_api_is_judged_on_the_stored_decimals(shop):
    """An item made with 0.1 and adjusted by 0.2 holds the sum of the two floats' exact values,
    which lies above the reorder point made of the float 0.3; doubles see the two alike."""
    from decimal import Decimal

    inventory = shop.commerce.inventory
    for sku in ("A", "B"):
        inventory.create_item(sku, "Item " + sku, None, 0.1, 0.3)
        inventory.adjust(sku, 0.2, "count")
    inventory.create_item("C", "Item C", None, 0.3, 0.3)
    inventory.create_item("D", "Item D", None, 0, 0.3)
    rows = shop.db.execute("SELECT quantity_on_hand, COALESCE(reorder_point, '10') FROM inventory_balances").fetchall()
    expected = [0, 0, 0]
    for on_hand, point in rows:
        q, p = Decimal(on_hand), Decimal(point)
        expected[0 if q > p else 1 if q > 0 else 2] += 1
    assert expected == [2, 1, 1]
    h = shop.analytics.inventory_health()
    assert (h.total_skus, h.in_stock_skus, h.low_stock_skus, h.out_of_stock_skus) == (4, *expected)
