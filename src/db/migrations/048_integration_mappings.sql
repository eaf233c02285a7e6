-- Integration value mappings: translations from an external value to the internal one, per
-- integration and mapping group (carrier names, order statuses, payment methods).
-- Booleans are INTEGER 0/1 and timestamps RFC 3339 TEXT. The table is unique on its lookup key
-- (integration, mapping group, field name, external value), inactive rows included.

CREATE TABLE IF NOT EXISTS integration_mappings (
    id TEXT PRIMARY KEY,
    integration TEXT NOT NULL,
    mapping_group TEXT NOT NULL,
    field_name TEXT NOT NULL,
    external_value TEXT NOT NULL,
    internal_value TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (integration, mapping_group, field_name, external_value)
);

CREATE INDEX IF NOT EXISTS idx_integration_mappings_lookup ON integration_mappings(integration, mapping_group, field_name);
