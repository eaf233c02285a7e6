-- Location stock timestamp trigger: it finds the updated row by its lot key the way every stock
-- statement does, through COALESCE(lot_id, ''), so that the trigger and the statements always
-- mean the same row, and stamps the UTC time with milliseconds and a final Z.

DROP TRIGGER IF EXISTS update_location_inventory_timestamp;
CREATE TRIGGER update_location_inventory_timestamp
AFTER UPDATE ON location_inventory
FOR EACH ROW
BEGIN
    UPDATE location_inventory SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    WHERE location_id = NEW.location_id
      AND sku = NEW.sku
      AND COALESCE(lot_id, '') = COALESCE(NEW.lot_id, '');
END;
