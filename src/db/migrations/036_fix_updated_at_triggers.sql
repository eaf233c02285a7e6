-- Timestamp triggers in RFC 3339 form: the updated_at triggers of the warehouse, receiving,
-- fulfilment, accounts payable, cost accounting, credit, backorder, accounts receivable and
-- general ledger tables wrote SQLite's "YYYY-MM-DD HH:MM:SS" text, which the row readers do not
-- take as RFC 3339. Each is dropped and created again to write the UTC time with milliseconds
-- and a final Z. The trigger's own UPDATE does not fire it again: recursive triggers stay off.

DROP TRIGGER IF EXISTS update_warehouses_timestamp;
CREATE TRIGGER update_warehouses_timestamp
AFTER UPDATE ON warehouses
FOR EACH ROW
BEGIN
    UPDATE warehouses SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS update_locations_timestamp;
CREATE TRIGGER update_locations_timestamp
AFTER UPDATE ON locations
FOR EACH ROW
BEGIN
    UPDATE locations SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS update_location_inventory_timestamp;
CREATE TRIGGER update_location_inventory_timestamp
AFTER UPDATE ON location_inventory
FOR EACH ROW
BEGIN
    UPDATE location_inventory SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    WHERE location_id = NEW.location_id AND sku = NEW.sku AND lot_id = NEW.lot_id;
END;

DROP TRIGGER IF EXISTS receipts_updated_at;
CREATE TRIGGER receipts_updated_at
AFTER UPDATE ON receipts
FOR EACH ROW
BEGIN
    UPDATE receipts SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS receipt_items_updated_at;
CREATE TRIGGER receipt_items_updated_at
AFTER UPDATE ON receipt_items
FOR EACH ROW
BEGIN
    UPDATE receipt_items SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS waves_updated_at;
CREATE TRIGGER waves_updated_at
AFTER UPDATE ON waves
FOR EACH ROW
BEGIN
    UPDATE waves SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS pick_tasks_updated_at;
CREATE TRIGGER pick_tasks_updated_at
AFTER UPDATE ON pick_tasks
FOR EACH ROW
BEGIN
    UPDATE pick_tasks SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS pack_tasks_updated_at;
CREATE TRIGGER pack_tasks_updated_at
AFTER UPDATE ON pack_tasks
FOR EACH ROW
BEGIN
    UPDATE pack_tasks SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS ship_tasks_updated_at;
CREATE TRIGGER ship_tasks_updated_at
AFTER UPDATE ON ship_tasks
FOR EACH ROW
BEGIN
    UPDATE ship_tasks SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS ap_bills_updated_at;
CREATE TRIGGER ap_bills_updated_at
AFTER UPDATE ON ap_bills
FOR EACH ROW
BEGIN
    UPDATE ap_bills SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS ap_payments_updated_at;
CREATE TRIGGER ap_payments_updated_at
AFTER UPDATE ON ap_payments
FOR EACH ROW
BEGIN
    UPDATE ap_payments SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS ap_payment_runs_updated_at;
CREATE TRIGGER ap_payment_runs_updated_at
AFTER UPDATE ON ap_payment_runs
FOR EACH ROW
BEGIN
    UPDATE ap_payment_runs SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS item_costs_updated_at;
CREATE TRIGGER item_costs_updated_at
AFTER UPDATE ON item_costs
FOR EACH ROW
BEGIN
    UPDATE item_costs SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS credit_accounts_updated_at;
CREATE TRIGGER credit_accounts_updated_at
AFTER UPDATE ON credit_accounts
FOR EACH ROW
BEGIN
    UPDATE credit_accounts SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS credit_applications_updated_at;
CREATE TRIGGER credit_applications_updated_at
AFTER UPDATE ON credit_applications
FOR EACH ROW
BEGIN
    UPDATE credit_applications SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS backorders_updated_at;
CREATE TRIGGER backorders_updated_at
AFTER UPDATE ON backorders
FOR EACH ROW
BEGIN
    UPDATE backorders SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS ar_credit_memos_updated_at;
CREATE TRIGGER ar_credit_memos_updated_at
AFTER UPDATE ON ar_credit_memos
FOR EACH ROW
BEGIN
    UPDATE ar_credit_memos SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS gl_accounts_updated_at;
CREATE TRIGGER gl_accounts_updated_at
AFTER UPDATE ON gl_accounts
FOR EACH ROW
BEGIN
    UPDATE gl_accounts SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS gl_periods_updated_at;
CREATE TRIGGER gl_periods_updated_at
AFTER UPDATE ON gl_periods
FOR EACH ROW
BEGIN
    UPDATE gl_periods SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS gl_journal_entries_updated_at;
CREATE TRIGGER gl_journal_entries_updated_at
AFTER UPDATE ON gl_journal_entries
FOR EACH ROW
BEGIN
    UPDATE gl_journal_entries SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS gl_auto_posting_config_updated_at;
CREATE TRIGGER gl_auto_posting_config_updated_at
AFTER UPDATE ON gl_auto_posting_config
FOR EACH ROW
BEGIN
    UPDATE gl_auto_posting_config SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;

DROP TRIGGER IF EXISTS gl_account_balances_updated_at;
CREATE TRIGGER gl_account_balances_updated_at
AFTER UPDATE ON gl_account_balances
FOR EACH ROW
BEGIN
    UPDATE gl_account_balances SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = NEW.id;
END;
