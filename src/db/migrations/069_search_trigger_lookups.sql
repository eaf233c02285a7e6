-- The search tables' delete and update triggers, made cheap. entity_id holds the source row's id
-- and FTS5 cannot look a row up by an UNINDEXED column, so each search table's content table gets
-- an ordinary index on entity_id (its column c0), and the delete and update triggers find the
-- search row through it instead of scanning the whole search table. The search rowid and
-- entity_id are both stored values, so the pair stays valid across VACUUM, which may renumber
-- the implicit rowids of the source tables. An update replaces the search row only when a
-- searched column or the id changed; an update of any other column leaves it alone.
-- The search tables exist only where full-text search was set up, so the runner applies this
-- migration under the same condition, after it.

-- Products
CREATE INDEX IF NOT EXISTS idx_product_fts_entity_id ON product_fts_content(c0);

DROP TRIGGER IF EXISTS product_fts_ad;
CREATE TRIGGER product_fts_ad
AFTER DELETE ON products
BEGIN
    DELETE FROM product_fts WHERE rowid IN (SELECT id FROM product_fts_content WHERE c0 = OLD.id);
END;

DROP TRIGGER IF EXISTS product_fts_au;
CREATE TRIGGER product_fts_au
AFTER UPDATE OF id, name, description, slug ON products
WHEN OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.description IS NOT NEW.description OR OLD.slug IS NOT NEW.slug
BEGIN
    DELETE FROM product_fts WHERE rowid IN (SELECT id FROM product_fts_content WHERE c0 = OLD.id);
    INSERT INTO product_fts (entity_id, name, description, slug)
    VALUES (NEW.id, NEW.name, NEW.description, NEW.slug);
END;

-- Customers
CREATE INDEX IF NOT EXISTS idx_customer_fts_entity_id ON customer_fts_content(c0);

DROP TRIGGER IF EXISTS customer_fts_ad;
CREATE TRIGGER customer_fts_ad
AFTER DELETE ON customers
BEGIN
    DELETE FROM customer_fts WHERE rowid IN (SELECT id FROM customer_fts_content WHERE c0 = OLD.id);
END;

DROP TRIGGER IF EXISTS customer_fts_au;
CREATE TRIGGER customer_fts_au
AFTER UPDATE OF id, first_name, last_name, email ON customers
WHEN OLD.id IS NOT NEW.id OR OLD.first_name IS NOT NEW.first_name OR OLD.last_name IS NOT NEW.last_name OR OLD.email IS NOT NEW.email
BEGIN
    DELETE FROM customer_fts WHERE rowid IN (SELECT id FROM customer_fts_content WHERE c0 = OLD.id);
    INSERT INTO customer_fts (entity_id, first_name, last_name, email)
    VALUES (NEW.id, NEW.first_name, NEW.last_name, NEW.email);
END;

-- Orders
CREATE INDEX IF NOT EXISTS idx_order_fts_entity_id ON order_fts_content(c0);

DROP TRIGGER IF EXISTS order_fts_ad;
CREATE TRIGGER order_fts_ad
AFTER DELETE ON orders
BEGIN
    DELETE FROM order_fts WHERE rowid IN (SELECT id FROM order_fts_content WHERE c0 = OLD.id);
END;

DROP TRIGGER IF EXISTS order_fts_au;
CREATE TRIGGER order_fts_au
AFTER UPDATE OF id, order_number, status, notes ON orders
WHEN OLD.id IS NOT NEW.id OR OLD.order_number IS NOT NEW.order_number OR OLD.status IS NOT NEW.status OR OLD.notes IS NOT NEW.notes
BEGIN
    DELETE FROM order_fts WHERE rowid IN (SELECT id FROM order_fts_content WHERE c0 = OLD.id);
    INSERT INTO order_fts (entity_id, order_number, status, notes)
    VALUES (NEW.id, NEW.order_number, NEW.status, COALESCE(NEW.notes, ''));
END;

-- Inventory items
CREATE INDEX IF NOT EXISTS idx_inventory_fts_entity_id ON inventory_fts_content(c0);

DROP TRIGGER IF EXISTS inventory_fts_ad;
CREATE TRIGGER inventory_fts_ad
AFTER DELETE ON inventory_items
BEGIN
    DELETE FROM inventory_fts WHERE rowid IN (SELECT id FROM inventory_fts_content WHERE c0 = OLD.id);
END;

DROP TRIGGER IF EXISTS inventory_fts_au;
CREATE TRIGGER inventory_fts_au
AFTER UPDATE OF id, sku, name, description ON inventory_items
WHEN OLD.id IS NOT NEW.id OR OLD.sku IS NOT NEW.sku OR OLD.name IS NOT NEW.name OR OLD.description IS NOT NEW.description
BEGIN
    DELETE FROM inventory_fts WHERE rowid IN (SELECT id FROM inventory_fts_content WHERE c0 = OLD.id);
    INSERT INTO inventory_fts (entity_id, sku, name, description)
    VALUES (NEW.id, NEW.sku, NEW.name, COALESCE(NEW.description, ''));
END;
