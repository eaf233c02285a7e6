-- Optimistic locking: a version counter that every version-checked update reads and advances

-- Add version column to orders
ALTER TABLE orders ADD COLUMN version INTEGER NOT NULL DEFAULT 1;

-- Add version column to customers
ALTER TABLE customers ADD COLUMN version INTEGER NOT NULL DEFAULT 1;

-- Add version column to products
ALTER TABLE products ADD COLUMN version INTEGER NOT NULL DEFAULT 1;

-- Add version column to product_variants
ALTER TABLE product_variants ADD COLUMN version INTEGER NOT NULL DEFAULT 1;

-- Add version column to returns
ALTER TABLE returns ADD COLUMN version INTEGER NOT NULL DEFAULT 1;

-- Add version column to payments
ALTER TABLE payments ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
