-- Custom objects: user-defined record types with their field definitions (JSON), and the records
-- of each type with their values document (JSON). Deleting a type deletes its records.
-- A record's owner is given by kind and identifier together or not at all.

CREATE TABLE IF NOT EXISTS custom_object_types (
    id TEXT PRIMARY KEY,
    handle TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    fields_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    version INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS custom_object_records (
    id TEXT PRIMARY KEY,
    type_id TEXT NOT NULL,
    handle TEXT,
    owner_type TEXT,
    owner_id TEXT,
    values_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    version INTEGER NOT NULL DEFAULT 1,
    FOREIGN KEY (type_id) REFERENCES custom_object_types(id) ON DELETE CASCADE,
    CHECK ((owner_type IS NULL AND owner_id IS NULL) OR (owner_type IS NOT NULL AND owner_id IS NOT NULL))
);

-- NULL handles never collide, so a type may hold any number of records without a handle
CREATE UNIQUE INDEX IF NOT EXISTS idx_custom_object_records_type_handle ON custom_object_records(type_id, handle);
CREATE INDEX IF NOT EXISTS idx_custom_object_records_type_id ON custom_object_records(type_id);
CREATE INDEX IF NOT EXISTS idx_custom_object_records_owner ON custom_object_records(owner_type, owner_id);
