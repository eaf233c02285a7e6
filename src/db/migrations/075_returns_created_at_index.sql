-- Returns of a period (the return figures), without walking the table.

CREATE INDEX IF NOT EXISTS idx_returns_created_at ON returns(created_at);
