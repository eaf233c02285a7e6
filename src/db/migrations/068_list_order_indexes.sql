-- Every list, count and lookup walks an index for its filter and its order instead of sorting
-- into a temporary B-tree or reading a whole table. An index that a filter already used gains
-- the list's order after the filter column: it is dropped and created again under its own name
-- with the wider key. A list without any index for its order gets a new one.

-- Customers: newest first, the id as tie-break
DROP INDEX IF EXISTS idx_customers_status;
CREATE INDEX IF NOT EXISTS idx_customers_status ON customers(status, created_at, id);
CREATE INDEX IF NOT EXISTS idx_customers_created ON customers(created_at, id);

-- Products: by name, the id as tie-break
DROP INDEX IF EXISTS idx_products_status;
CREATE INDEX IF NOT EXISTS idx_products_status ON products(status, name, id);
CREATE INDEX IF NOT EXISTS idx_products_name ON products(name, id);

-- Product variants: the default variant first, then by SKU
DROP INDEX IF EXISTS idx_product_variants_product_active;
CREATE INDEX IF NOT EXISTS idx_product_variants_product_active ON product_variants(product_id, is_active, is_default DESC, sku);

-- Orders: by order date, the id as tie-break
DROP INDEX IF EXISTS idx_orders_customer;
CREATE INDEX IF NOT EXISTS idx_orders_customer ON orders(customer_id, order_date, id);
DROP INDEX IF EXISTS idx_orders_status;
CREATE INDEX IF NOT EXISTS idx_orders_status ON orders(status, order_date, id);
DROP INDEX IF EXISTS idx_orders_order_date;
CREATE INDEX IF NOT EXISTS idx_orders_order_date ON orders(order_date, id);

-- Inventory: the low-stock report reads only the balance rows that carry a reorder point, in
-- row order; an item's transactions and a reference's reservations come in time order
CREATE INDEX IF NOT EXISTS idx_inventory_balances_reorder ON inventory_balances(id) WHERE reorder_point IS NOT NULL;
DROP INDEX IF EXISTS idx_inventory_transactions_item;
CREATE INDEX IF NOT EXISTS idx_inventory_transactions_item ON inventory_transactions(item_id, created_at);
DROP INDEX IF EXISTS idx_inventory_reservations_reference;
CREATE INDEX IF NOT EXISTS idx_inventory_reservations_reference ON inventory_reservations(reference_type, reference_id, created_at);

-- Shipments: newest first; a shipment's events by time
DROP INDEX IF EXISTS idx_shipments_order_id;
CREATE INDEX IF NOT EXISTS idx_shipments_order_id ON shipments(order_id, created_at);
DROP INDEX IF EXISTS idx_shipments_status;
CREATE INDEX IF NOT EXISTS idx_shipments_status ON shipments(status, created_at);
DROP INDEX IF EXISTS idx_shipments_carrier;
CREATE INDEX IF NOT EXISTS idx_shipments_carrier ON shipments(carrier, created_at);
DROP INDEX IF EXISTS idx_shipments_tracking_number;
CREATE INDEX IF NOT EXISTS idx_shipments_tracking_number ON shipments(tracking_number, created_at);
CREATE INDEX IF NOT EXISTS idx_shipments_created_at ON shipments(created_at);
DROP INDEX IF EXISTS idx_shipment_events_shipment_id;
CREATE INDEX IF NOT EXISTS idx_shipment_events_shipment_id ON shipment_events(shipment_id, event_time);

-- Payment methods (the default first, then newest first), payments and refunds (newest first)
DROP INDEX IF EXISTS idx_payment_methods_customer;
CREATE INDEX IF NOT EXISTS idx_payment_methods_customer ON payment_methods(customer_id, is_default, created_at);
DROP INDEX IF EXISTS idx_payments_order;
CREATE INDEX IF NOT EXISTS idx_payments_order ON payments(order_id, created_at);
DROP INDEX IF EXISTS idx_payments_invoice;
CREATE INDEX IF NOT EXISTS idx_payments_invoice ON payments(invoice_id, created_at);
DROP INDEX IF EXISTS idx_payments_customer;
CREATE INDEX IF NOT EXISTS idx_payments_customer ON payments(customer_id, created_at);
DROP INDEX IF EXISTS idx_payments_status;
CREATE INDEX IF NOT EXISTS idx_payments_status ON payments(status, created_at);
CREATE INDEX IF NOT EXISTS idx_payments_created_at ON payments(created_at);
DROP INDEX IF EXISTS idx_refunds_payment;
CREATE INDEX IF NOT EXISTS idx_refunds_payment ON refunds(payment_id, created_at);

-- Carts: newest first
DROP INDEX IF EXISTS idx_carts_customer_id;
CREATE INDEX IF NOT EXISTS idx_carts_customer_id ON carts(customer_id, created_at);
DROP INDEX IF EXISTS idx_carts_customer_email;
CREATE INDEX IF NOT EXISTS idx_carts_customer_email ON carts(customer_email, created_at);
DROP INDEX IF EXISTS idx_carts_status;
CREATE INDEX IF NOT EXISTS idx_carts_status ON carts(status, created_at);

-- Shipping zones: by priority, then newest first
DROP INDEX IF EXISTS idx_shipping_zones_active;
CREATE INDEX IF NOT EXISTS idx_shipping_zones_active ON shipping_zones(is_active, priority, created_at DESC);
DROP INDEX IF EXISTS idx_shipping_zones_priority;
CREATE INDEX IF NOT EXISTS idx_shipping_zones_priority ON shipping_zones(priority, created_at DESC);

-- Payment obligations: by due date
DROP INDEX IF EXISTS idx_payment_obligations_supplier;
CREATE INDEX IF NOT EXISTS idx_payment_obligations_supplier ON payment_obligations(supplier_id, due_date);
DROP INDEX IF EXISTS idx_payment_obligations_status;
CREATE INDEX IF NOT EXISTS idx_payment_obligations_status ON payment_obligations(status, due_date);

-- Prepayments: newest first; a prepayment's applications by time
DROP INDEX IF EXISTS idx_prepayments_supplier;
CREATE INDEX IF NOT EXISTS idx_prepayments_supplier ON prepayments(supplier_id, created_at);
DROP INDEX IF EXISTS idx_prepayments_status;
CREATE INDEX IF NOT EXISTS idx_prepayments_status ON prepayments(status, created_at);
CREATE INDEX IF NOT EXISTS idx_prepayments_created_at ON prepayments(created_at);
DROP INDEX IF EXISTS idx_prepayment_apps_prepayment;
CREATE INDEX IF NOT EXISTS idx_prepayment_apps_prepayment ON prepayment_applications(prepayment_id, created_at);

-- Shipping methods of a zone: newest first
DROP INDEX IF EXISTS idx_zone_shipping_methods_zone_id;
CREATE INDEX IF NOT EXISTS idx_zone_shipping_methods_zone_id ON zone_shipping_methods(zone_id, created_at DESC);
DROP INDEX IF EXISTS idx_zone_shipping_methods_method_type;
CREATE INDEX IF NOT EXISTS idx_zone_shipping_methods_method_type ON zone_shipping_methods(method_type, created_at DESC);
DROP INDEX IF EXISTS idx_zone_shipping_methods_is_active;
CREATE INDEX IF NOT EXISTS idx_zone_shipping_methods_is_active ON zone_shipping_methods(is_active, created_at DESC);
