-- The sweep of expired holds that runs before each reservation: an index of only the active
-- holds that can expire, so the sweep reads the stale holds alone and a SKU's many open holds
-- without an expiry cost it nothing.
CREATE INDEX IF NOT EXISTS idx_inventory_reservations_expiring ON inventory_reservations(item_id, location_id, expires_at)
    WHERE expires_at IS NOT NULL AND status IN ('pending', 'confirmed', 'allocated');
