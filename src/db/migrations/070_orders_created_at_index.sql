-- The reports select orders by the instant they were created: this index finds a period's orders
-- without walking the table, and holds every column the order figures read, so each order of the
-- period is read once, from the index alone.

CREATE INDEX IF NOT EXISTS idx_orders_created_at ON orders(created_at, status, customer_id, total_amount, id);
