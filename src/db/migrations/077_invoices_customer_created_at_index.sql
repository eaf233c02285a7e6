-- A customer's invoices of a period in date order (the customer statement), without reading the
-- customer's older invoices or sorting.

CREATE INDEX IF NOT EXISTS idx_invoices_customer_created_at ON invoices(customer_id, created_at);
