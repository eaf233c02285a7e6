-- Cycle counts: scheduled physical counts of stock in one warehouse, with a line per SKU and lot
-- holding the expected and counted quantities and their variance (decimal text). A line without
-- a lot has the empty lot key, as location stock does. No trigger: the operations set updated_at.

CREATE TABLE IF NOT EXISTS cycle_counts (
    id TEXT PRIMARY KEY,
    warehouse_id INTEGER NOT NULL REFERENCES warehouses(id),
    location_id INTEGER REFERENCES locations(id),
    status TEXT NOT NULL DEFAULT 'draft',
    scheduled_date TEXT,
    counted_by TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    completed_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_cycle_counts_warehouse ON cycle_counts(warehouse_id);
CREATE INDEX IF NOT EXISTS idx_cycle_counts_status ON cycle_counts(status);

CREATE TABLE IF NOT EXISTS cycle_count_lines (
    id TEXT PRIMARY KEY,
    cycle_count_id TEXT NOT NULL REFERENCES cycle_counts(id) ON DELETE CASCADE,
    sku TEXT NOT NULL,
    lot_id TEXT NOT NULL DEFAULT '',
    expected_quantity TEXT NOT NULL DEFAULT '0',
    counted_quantity TEXT,
    variance TEXT,
    UNIQUE (cycle_count_id, sku, lot_id)
);

CREATE INDEX IF NOT EXISTS idx_cycle_count_lines_cc ON cycle_count_lines(cycle_count_id);
