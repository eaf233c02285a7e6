-- Every customer's orders with their status and total, in the order of the customer index: the
-- lifetime customer figures read them in one pass over this index, without a row lookup each.

CREATE INDEX IF NOT EXISTS idx_orders_customer_totals ON orders(customer_id, order_date, id, status, total_amount);
