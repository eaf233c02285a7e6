-- Orders of one status changed since an instant (shipped today), without walking every order that
-- ever had the status.

CREATE INDEX IF NOT EXISTS idx_orders_status_updated_at ON orders(status, updated_at);
