-- Stock transactions of a period (the inventory movement report), found without walking the table
-- and summed from the index alone.

CREATE INDEX IF NOT EXISTS idx_inventory_transactions_created_at
    ON inventory_transactions(created_at, item_id, transaction_type, quantity);
