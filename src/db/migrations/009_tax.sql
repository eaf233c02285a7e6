-- Tax: jurisdictions and their rates, customer exemptions, the store tax settings
-- and recorded calculations; seeds the common jurisdictions and rates

-- Tax jurisdictions
CREATE TABLE IF NOT EXISTS tax_jurisdictions (
    id TEXT PRIMARY KEY,
    parent_id TEXT REFERENCES tax_jurisdictions(id) ON DELETE SET NULL,
    name TEXT NOT NULL,
    code TEXT NOT NULL UNIQUE,
    level TEXT NOT NULL,
    country_code TEXT NOT NULL,
    state_code TEXT,
    county TEXT,
    city TEXT,
    postal_codes TEXT NOT NULL DEFAULT '[]',
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_tax_jurisdictions_country ON tax_jurisdictions(country_code);
CREATE INDEX IF NOT EXISTS idx_tax_jurisdictions_state ON tax_jurisdictions(country_code, state_code);
CREATE INDEX IF NOT EXISTS idx_tax_jurisdictions_code ON tax_jurisdictions(code);
CREATE INDEX IF NOT EXISTS idx_tax_jurisdictions_level ON tax_jurisdictions(level);
CREATE INDEX IF NOT EXISTS idx_tax_jurisdictions_parent ON tax_jurisdictions(parent_id);

-- Tax rates: one row per rate that a jurisdiction levies on one product category
CREATE TABLE IF NOT EXISTS tax_rates (
    id TEXT PRIMARY KEY,
    jurisdiction_id TEXT NOT NULL REFERENCES tax_jurisdictions(id) ON DELETE CASCADE,
    tax_type TEXT NOT NULL DEFAULT 'sales_tax',
    product_category TEXT NOT NULL DEFAULT 'standard',
    rate TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    is_compound INTEGER NOT NULL DEFAULT 0,
    priority INTEGER NOT NULL DEFAULT 0,
    threshold_min TEXT,
    threshold_max TEXT,
    fixed_amount TEXT,
    effective_from TEXT NOT NULL,
    effective_to TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_tax_rates_jurisdiction ON tax_rates(jurisdiction_id);
CREATE INDEX IF NOT EXISTS idx_tax_rates_type ON tax_rates(tax_type);
CREATE INDEX IF NOT EXISTS idx_tax_rates_category ON tax_rates(product_category);
CREATE INDEX IF NOT EXISTS idx_tax_rates_effective ON tax_rates(effective_from, effective_to);
CREATE INDEX IF NOT EXISTS idx_tax_rates_active ON tax_rates(active);

-- Customer tax exemptions; an empty jurisdiction_ids or exempt_categories array covers all
CREATE TABLE IF NOT EXISTS tax_exemptions (
    id TEXT PRIMARY KEY,
    customer_id TEXT NOT NULL,
    exemption_type TEXT NOT NULL,
    certificate_number TEXT,
    issuing_authority TEXT,
    jurisdiction_ids TEXT NOT NULL DEFAULT '[]',
    exempt_categories TEXT NOT NULL DEFAULT '[]',
    effective_from TEXT NOT NULL,
    expires_at TEXT,
    verified INTEGER NOT NULL DEFAULT 0,
    verified_at TEXT,
    notes TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (customer_id) REFERENCES customers(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_tax_exemptions_customer ON tax_exemptions(customer_id);
CREATE INDEX IF NOT EXISTS idx_tax_exemptions_type ON tax_exemptions(exemption_type);
CREATE INDEX IF NOT EXISTS idx_tax_exemptions_active ON tax_exemptions(active);
CREATE INDEX IF NOT EXISTS idx_tax_exemptions_expires ON tax_exemptions(expires_at);

-- Store tax settings: a single row with the id 'default'.
-- tax_provider: 'avalara', 'taxjar', 'vertex' or 'none'; provider_credentials are stored encrypted.
CREATE TABLE IF NOT EXISTS tax_settings (
    id TEXT PRIMARY KEY DEFAULT 'default',
    enabled INTEGER NOT NULL DEFAULT 1,
    calculation_method TEXT NOT NULL DEFAULT 'exclusive',
    compound_method TEXT NOT NULL DEFAULT 'combined',
    tax_shipping INTEGER NOT NULL DEFAULT 1,
    tax_handling INTEGER NOT NULL DEFAULT 1,
    tax_gift_wrap INTEGER NOT NULL DEFAULT 1,
    origin_address TEXT,
    default_product_category TEXT NOT NULL DEFAULT 'standard',
    rounding_mode TEXT NOT NULL DEFAULT 'half_up',
    decimal_places INTEGER NOT NULL DEFAULT 2,
    validate_addresses INTEGER NOT NULL DEFAULT 0,
    tax_provider TEXT,
    provider_credentials TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT OR IGNORE INTO tax_settings (id, enabled, calculation_method, tax_shipping, default_product_category)
VALUES ('default', 1, 'exclusive', 1, 'standard');

-- Recorded tax calculations (audit trail)
CREATE TABLE IF NOT EXISTS tax_calculations (
    id TEXT PRIMARY KEY,
    order_id TEXT REFERENCES orders(id) ON DELETE SET NULL,
    cart_id TEXT REFERENCES carts(id) ON DELETE SET NULL,
    customer_id TEXT REFERENCES customers(id) ON DELETE SET NULL,
    subtotal TEXT NOT NULL,
    total_tax TEXT NOT NULL,
    shipping_tax TEXT NOT NULL DEFAULT '0',
    total TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'USD',
    shipping_address TEXT NOT NULL,
    billing_address TEXT,
    line_items TEXT NOT NULL,
    tax_breakdown TEXT NOT NULL,
    exemptions_applied INTEGER NOT NULL DEFAULT 0,
    exemption_details TEXT,
    is_estimate INTEGER NOT NULL DEFAULT 1,
    calculated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_tax_calculations_order ON tax_calculations(order_id);
CREATE INDEX IF NOT EXISTS idx_tax_calculations_cart ON tax_calculations(cart_id);
CREATE INDEX IF NOT EXISTS idx_tax_calculations_customer ON tax_calculations(customer_id);
CREATE INDEX IF NOT EXISTS idx_tax_calculations_date ON tax_calculations(calculated_at);

-- Seed jurisdictions: countries, and states or provinces whose code is the country
-- code, a hyphen and the subdivision. A code that already exists is skipped.
-- Each row gets a random version-4 UUID in the hyphenated lower-case form.
WITH seed(pos, code, name, level) AS (
    VALUES
        (1, 'US', 'United States', 'country'),
        (2, 'US-AK', 'Alaska', 'state'),
        (3, 'US-DE', 'Delaware', 'state'),
        (4, 'US-MT', 'Montana', 'state'),
        (5, 'US-NH', 'New Hampshire', 'state'),
        (6, 'US-OR', 'Oregon', 'state'),
        (7, 'US-CA', 'California', 'state'),
        (8, 'US-TX', 'Texas', 'state'),
        (9, 'US-FL', 'Florida', 'state'),
        (10, 'US-NY', 'New York', 'state'),
        (11, 'US-WA', 'Washington', 'state'),
        (12, 'US-AZ', 'Arizona', 'state'),
        (13, 'US-CO', 'Colorado', 'state'),
        (14, 'US-IL', 'Illinois', 'state'),
        (15, 'US-PA', 'Pennsylvania', 'state'),
        (16, 'US-OH', 'Ohio', 'state'),
        (17, 'DE', 'Germany', 'country'),
        (18, 'FR', 'France', 'country'),
        (19, 'GB', 'United Kingdom', 'country'),
        (20, 'IT', 'Italy', 'country'),
        (21, 'ES', 'Spain', 'country'),
        (22, 'NL', 'Netherlands', 'country'),
        (23, 'IE', 'Ireland', 'country'),
        (24, 'SE', 'Sweden', 'country'),
        (25, 'CA', 'Canada', 'country'),
        (26, 'CA-ON', 'Ontario', 'state'),
        (27, 'CA-QC', 'Quebec', 'state'),
        (28, 'CA-BC', 'British Columbia', 'state'),
        (29, 'CA-AB', 'Alberta', 'state'),
        (30, 'CA-NS', 'Nova Scotia', 'state'),
        (31, 'CA-NB', 'New Brunswick', 'state'),
        (32, 'CA-MB', 'Manitoba', 'state'),
        (33, 'CA-SK', 'Saskatchewan', 'state')
)
INSERT OR IGNORE INTO tax_jurisdictions (id, name, code, level, country_code, state_code)
SELECT
    lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
    substr(lower(hex(randomblob(2))), 2) || '-' ||
    substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' ||
    lower(hex(randomblob(6))),
    name,
    code,
    level,
    CASE level WHEN 'country' THEN code ELSE substr(code, 1, 2) END,
    CASE level WHEN 'country' THEN NULL ELSE substr(code, 4) END
FROM seed
ORDER BY pos;

-- Each seeded state or province lies within its country. This runs as a statement
-- of its own because an INSERT does not see the rows that the same statement inserts.
UPDATE tax_jurisdictions
SET parent_id = (SELECT p.id FROM tax_jurisdictions AS p
                 WHERE p.code = tax_jurisdictions.country_code AND p.level = 'country')
WHERE level = 'state' AND parent_id IS NULL;

-- Seed rates, effective from the day of the migration. A rate's name is its
-- jurisdiction's name and a suffix, except where a full name is given.
WITH seed(pos, code, tax_type, product_category, rate, name_suffix, full_name, is_compound) AS (
    VALUES
        (1, 'US-CA', 'sales_tax', 'standard', '0.0725', ' State Tax', NULL, 0),
        (2, 'US-TX', 'sales_tax', 'standard', '0.0625', ' State Tax', NULL, 0),
        (3, 'US-FL', 'sales_tax', 'standard', '0.0600', ' State Tax', NULL, 0),
        (4, 'US-NY', 'sales_tax', 'standard', '0.0400', ' State Tax', NULL, 0),
        (5, 'US-WA', 'sales_tax', 'standard', '0.0650', ' State Tax', NULL, 0),
        (6, 'US-AZ', 'sales_tax', 'standard', '0.0560', ' State Tax', NULL, 0),
        (7, 'US-CO', 'sales_tax', 'standard', '0.0290', ' State Tax', NULL, 0),
        (8, 'US-IL', 'sales_tax', 'standard', '0.0625', ' State Tax', NULL, 0),
        (9, 'US-PA', 'sales_tax', 'standard', '0.0600', ' State Tax', NULL, 0),
        (10, 'US-OH', 'sales_tax', 'standard', '0.0575', ' State Tax', NULL, 0),
        (11, 'DE', 'vat', 'standard', '0.19', ' Standard VAT', NULL, 0),
        (12, 'FR', 'vat', 'standard', '0.20', ' Standard VAT', NULL, 0),
        (13, 'GB', 'vat', 'standard', '0.20', ' Standard VAT', NULL, 0),
        (14, 'IT', 'vat', 'standard', '0.22', ' Standard VAT', NULL, 0),
        (15, 'ES', 'vat', 'standard', '0.21', ' Standard VAT', NULL, 0),
        (16, 'NL', 'vat', 'standard', '0.21', ' Standard VAT', NULL, 0),
        (17, 'IE', 'vat', 'standard', '0.23', ' Standard VAT', NULL, 0),
        (18, 'SE', 'vat', 'standard', '0.25', ' Standard VAT', NULL, 0),
        (19, 'DE', 'vat', 'reduced', '0.07', ' Reduced VAT', NULL, 0),
        (20, 'FR', 'vat', 'reduced', '0.10', ' Reduced VAT', NULL, 0),
        (21, 'GB', 'vat', 'reduced', '0.05', ' Reduced VAT', NULL, 0),
        (22, 'IT', 'vat', 'reduced', '0.10', ' Reduced VAT', NULL, 0),
        (23, 'ES', 'vat', 'reduced', '0.10', ' Reduced VAT', NULL, 0),
        (24, 'NL', 'vat', 'reduced', '0.09', ' Reduced VAT', NULL, 0),
        (25, 'IE', 'vat', 'reduced', '0.135', ' Reduced VAT', NULL, 0),
        (26, 'SE', 'vat', 'reduced', '0.12', ' Reduced VAT', NULL, 0),
        (27, 'CA', 'gst', 'standard', '0.05', NULL, 'Federal GST', 0),
        (28, 'CA-ON', 'hst', 'standard', '0.13', ' HST', NULL, 0),
        (29, 'CA-NS', 'hst', 'standard', '0.15', ' HST', NULL, 0),
        (30, 'CA-NB', 'hst', 'standard', '0.15', ' HST', NULL, 0),
        (31, 'CA-BC', 'pst', 'standard', '0.07', ' PST', NULL, 0),
        (32, 'CA-MB', 'pst', 'standard', '0.07', ' PST', NULL, 0),
        (33, 'CA-SK', 'pst', 'standard', '0.06', ' PST', NULL, 0),
        (34, 'CA-QC', 'qst', 'standard', '0.09975', ' QST', NULL, 1)
)
INSERT INTO tax_rates (id, jurisdiction_id, tax_type, product_category, rate, name, is_compound, effective_from)
SELECT
    lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
    substr(lower(hex(randomblob(2))), 2) || '-' ||
    substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' ||
    lower(hex(randomblob(6))),
    j.id,
    seed.tax_type,
    seed.product_category,
    seed.rate,
    COALESCE(seed.full_name, j.name || seed.name_suffix),
    seed.is_compound,
    date('now')
FROM seed
JOIN tax_jurisdictions AS j ON j.code = seed.code
ORDER BY seed.pos;
