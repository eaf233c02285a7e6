-- The units sold of one SKU over every order, summed from the index alone.

CREATE INDEX IF NOT EXISTS idx_order_items_sku ON order_items(sku, quantity);
