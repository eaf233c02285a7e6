-- The cart an order was checked out from: at most one order per cart, any number of orders
-- without a cart

ALTER TABLE orders ADD COLUMN cart_id TEXT REFERENCES carts(id);

CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_cart_id_unique ON orders(cart_id) WHERE cart_id IS NOT NULL;
