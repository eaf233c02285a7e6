-- Full-text search: FTS5 tables over products, customers, orders and inventory items, kept in step
-- with their source tables by insert, delete and update triggers, then rebuilt from the rows that
-- already exist. The runner applies this migration only when SQLite was built with FTS5.
-- entity_id holds the source row's id and is not indexed for matching. FTS5 cannot look a row up
-- by an UNINDEXED column, so each search table's content table gets an ordinary index on
-- entity_id (its column c0): the delete and update triggers find the search row through it
-- instead of scanning the whole search table. The search rowid and entity_id are both stored
-- values, so the pair stays valid across VACUUM, which may renumber the implicit rowids of the
-- source tables. An update replaces the search row only when a searched column or the id
-- changed; an update of any other column leaves it alone.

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

CREATE INDEX IF NOT EXISTS idx_product_fts_entity_id ON product_fts_content(c0);

CREATE TRIGGER IF NOT EXISTS product_fts_ad
AFTER DELETE ON products
BEGIN
    DELETE FROM product_fts WHERE rowid IN (SELECT id FROM product_fts_content WHERE c0 = OLD.id);
END;

CREATE TRIGGER IF NOT EXISTS product_fts_au
AFTER UPDATE OF id, name, description, slug ON products
WHEN OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.description IS NOT NEW.description OR OLD.slug IS NOT NEW.slug
BEGIN
    DELETE FROM product_fts WHERE rowid IN (SELECT id FROM product_fts_content WHERE c0 = OLD.id);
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

CREATE INDEX IF NOT EXISTS idx_customer_fts_entity_id ON customer_fts_content(c0);

CREATE TRIGGER IF NOT EXISTS customer_fts_ad
AFTER DELETE ON customers
BEGIN
    DELETE FROM customer_fts WHERE rowid IN (SELECT id FROM customer_fts_content WHERE c0 = OLD.id);
END;

CREATE TRIGGER IF NOT EXISTS customer_fts_au
AFTER UPDATE OF id, first_name, last_name, email ON customers
WHEN OLD.id IS NOT NEW.id OR OLD.first_name IS NOT NEW.first_name OR OLD.last_name IS NOT NEW.last_name OR OLD.email IS NOT NEW.email
BEGIN
    DELETE FROM customer_fts WHERE rowid IN (SELECT id FROM customer_fts_content WHERE c0 = OLD.id);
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

CREATE INDEX IF NOT EXISTS idx_order_fts_entity_id ON order_fts_content(c0);

CREATE TRIGGER IF NOT EXISTS order_fts_ad
AFTER DELETE ON orders
BEGIN
    DELETE FROM order_fts WHERE rowid IN (SELECT id FROM order_fts_content WHERE c0 = OLD.id);
END;

CREATE TRIGGER IF NOT EXISTS order_fts_au
AFTER UPDATE OF id, order_number, status, notes ON orders
WHEN OLD.id IS NOT NEW.id OR OLD.order_number IS NOT NEW.order_number OR OLD.status IS NOT NEW.status OR OLD.notes IS NOT NEW.notes
BEGIN
    DELETE FROM order_fts WHERE rowid IN (SELECT id FROM order_fts_content WHERE c0 = OLD.id);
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

CREATE INDEX IF NOT EXISTS idx_inventory_fts_entity_id ON inventory_fts_content(c0);

CREATE TRIGGER IF NOT EXISTS inventory_fts_ad
AFTER DELETE ON inventory_items
BEGIN
    DELETE FROM inventory_fts WHERE rowid IN (SELECT id FROM inventory_fts_content WHERE c0 = OLD.id);
END;

CREATE TRIGGER IF NOT EXISTS inventory_fts_au
AFTER UPDATE OF id, sku, name, description ON inventory_items
WHEN OLD.id IS NOT NEW.id OR OLD.sku IS NOT NEW.sku OR OLD.name IS NOT NEW.name OR OLD.description IS NOT NEW.description
BEGIN
    DELETE FROM inventory_fts WHERE rowid IN (SELECT id FROM inventory_fts_content WHERE c0 = OLD.id);
    INSERT INTO inventory_fts (entity_id, sku, name, description)
    VALUES (NEW.id, NEW.sku, NEW.name, COALESCE(NEW.description, ''));
END;

DELETE FROM inventory_fts;
INSERT INTO inventory_fts (entity_id, sku, name, description)
SELECT id, sku, name, COALESCE(description, '') FROM inventory_items;
