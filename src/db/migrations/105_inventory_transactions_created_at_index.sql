-- Stock transactions of a period (the inventory movement report), without walking the table.

CREATE INDEX IF NOT EXISTS idx_inventory_transactions_created_at ON inventory_transactions(created_at);
