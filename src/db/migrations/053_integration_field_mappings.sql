-- Integration field mappings: from a source field path to a destination field, with an optional
-- template, transform and fallback, scoped to an integration account and mapping group.
-- Distinct from the integration value mappings, which translate values, not fields.
-- Booleans are INTEGER 0/1 and timestamps RFC 3339 TEXT.

CREATE TABLE IF NOT EXISTS integration_field_mappings (
    id TEXT PRIMARY KEY,
    integration_account TEXT NOT NULL,
    mapping_group TEXT NOT NULL,
    source_field TEXT NOT NULL,
    destination_field TEXT NOT NULL,
    template TEXT,
    transform TEXT NOT NULL DEFAULT 'none',
    fallback TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_ifm_account_group ON integration_field_mappings(integration_account, mapping_group);
