-- Full-text search: FTS5 tables over products, customers, orders and inventory items, kept in step
-- with their source tables by insert, delete and update triggers, then rebuilt from the rows that
-- already exist. The runner applies this migration only when SQLite was built with FTS5.
-- entity_id holds the source row's id and is not indexed for matching; an update deletes the old
-- copy and inserts the new one, whatever columns it changed.

-- Products
CREATE VIRTUAL TABLE IF NOT EXISTS product_fts USING fts5(
    entity_id UNINDEXED,
    name,
    description,
    slug
);

CREATE TRIGGER IF NOT EXISTS product_fts_ai
AFTER INSERT ON products
BEGIN
    INSERT INTO product_fts (entity_id, name, description, slug)
    VALUES (NEW.id, NEW.name, NEW.description, NEW.slug);
END;

CREATE TRIGGER IF NOT EXISTS product_fts_ad
AFTER DELETE ON products
BEGIN
    DELETE FROM product_fts WHERE entity_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS product_fts_au
AFTER UPDATE ON products
BEGIN
    DELETE FROM product_fts WHERE entity_id = OLD.id;
    INSERT INTO product_fts (entity_id, name, description, slug)
    VALUES (NEW.id, NEW.name, NEW.description, NEW.slug);
END;

DELETE FROM product_fts;
INSERT INTO product_fts (entity_id, name, description, slug)
SELECT id, name, description, slug FROM products;

-- Customers
CREATE VIRTUAL TABLE IF NOT EXISTS customer_fts USING fts5(
    entity_id UNINDEXED,
    first_name,
    last_name,
    email
);

CREATE TRIGGER IF NOT EXISTS customer_fts_ai
AFTER INSERT ON customers
BEGIN
    INSERT INTO customer_fts (entity_id, first_name, last_name, email)
    VALUES (NEW.id, NEW.first_name, NEW.last_name, NEW.email);
END;

CREATE TRIGGER IF NOT EXISTS customer_fts_ad
AFTER DELETE ON customers
BEGIN
    DELETE FROM customer_fts WHERE entity_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS customer_fts_au
AFTER UPDATE ON customers
BEGIN
    DELETE FROM customer_fts WHERE entity_id = OLD.id;
    INSERT INTO customer_fts (entity_id, first_name, last_name, email)
    VALUES (NEW.id, NEW.first_name, NEW.last_name, NEW.email);
END;

DELETE FROM customer_fts;
INSERT INTO customer_fts (entity_id, first_name, last_name, email)
SELECT id, first_name, last_name, email FROM customers;

-- Orders
CREATE VIRTUAL TABLE IF NOT EXISTS order_fts USING fts5(
    entity_id UNINDEXED,
    order_number,
    status,
    notes
);

CREATE TRIGGER IF NOT EXISTS order_fts_ai
AFTER INSERT ON orders
BEGIN
    INSERT INTO order_fts (entity_id, order_number, status, notes)
    VALUES (NEW.id, NEW.order_number, NEW.status, COALESCE(NEW.notes, ''));
END;

CREATE TRIGGER IF NOT EXISTS order_fts_ad
AFTER DELETE ON orders
BEGIN
    DELETE FROM order_fts WHERE entity_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS order_fts_au
AFTER UPDATE ON orders
BEGIN
    DELETE FROM order_fts WHERE entity_id = OLD.id;
    INSERT INTO order_fts (entity_id, order_number, status, notes)
    VALUES (NEW.id, NEW.order_number, NEW.status, COALESCE(NEW.notes, ''));
END;

DELETE FROM order_fts;
INSERT INTO order_fts (entity_id, order_number, status, notes)
SELECT id, order_number, status, COALESCE(notes, '') FROM orders;

-- Inventory items
CREATE VIRTUAL TABLE IF NOT EXISTS inventory_fts USING fts5(
    entity_id UNINDEXED,
    sku,
    name,
    description
);

CREATE TRIGGER IF NOT EXISTS inventory_fts_ai
AFTER INSERT ON inventory_items
BEGIN
    INSERT INTO inventory_fts (entity_id, sku, name, description)
    VALUES (NEW.id, NEW.sku, NEW.name, COALESCE(NEW.description, ''));
END;

CREATE TRIGGER IF NOT EXISTS inventory_fts_ad
AFTER DELETE ON inventory_items
BEGIN
    DELETE FROM inventory_fts WHERE entity_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS inventory_fts_au
AFTER UPDATE ON inventory_items
BEGIN
    DELETE FROM inventory_fts WHERE entity_id = OLD.id;
    INSERT INTO inventory_fts (entity_id, sku, name, description)
    VALUES (NEW.id, NEW.sku, NEW.name, COALESCE(NEW.description, ''));
END;

DELETE FROM inventory_fts;
INSERT INTO inventory_fts (entity_id, sku, name, description)
SELECT id, sku, name, COALESCE(description, '') FROM inventory_items;
