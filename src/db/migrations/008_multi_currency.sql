-- Multi-currency: exchange rates with their history, the store currency settings and
-- per-currency product prices; currency columns on orders, order items and cart items

-- Current exchange rate of each ordered currency pair
CREATE TABLE IF NOT EXISTS exchange_rates (
    id TEXT PRIMARY KEY,
    base_currency TEXT NOT NULL,
    quote_currency TEXT NOT NULL,
    rate TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'manual',
    rate_at TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (base_currency, quote_currency)
);

CREATE INDEX IF NOT EXISTS idx_exchange_rates_base ON exchange_rates(base_currency);
CREATE INDEX IF NOT EXISTS idx_exchange_rates_quote ON exchange_rates(quote_currency);
CREATE INDEX IF NOT EXISTS idx_exchange_rates_rate_at ON exchange_rates(rate_at);

-- Store currency settings: a single row with the id 'default'
CREATE TABLE IF NOT EXISTS store_currency_settings (
    id TEXT PRIMARY KEY DEFAULT 'default',
    base_currency TEXT NOT NULL DEFAULT 'USD',
    enabled_currencies TEXT NOT NULL DEFAULT '["USD","EUR","GBP"]',
    auto_convert INTEGER NOT NULL DEFAULT 1,
    rounding_mode TEXT NOT NULL DEFAULT 'half_up',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT OR IGNORE INTO store_currency_settings (id, base_currency, enabled_currencies, auto_convert, rounding_mode)
VALUES ('default', 'USD', '["USD","EUR","GBP"]', 1, 'half_up');

-- Per-product price overrides by currency; variant_id is NULL for the base product
CREATE TABLE IF NOT EXISTS product_currency_prices (
    id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL,
    variant_id TEXT,
    currency TEXT NOT NULL,
    price TEXT NOT NULL,
    compare_at_price TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (product_id, variant_id, currency),
    FOREIGN KEY (product_id) REFERENCES products(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_product_currency_prices_product ON product_currency_prices(product_id);
CREATE INDEX IF NOT EXISTS idx_product_currency_prices_currency ON product_currency_prices(currency);

-- Currency columns on orders, order items and cart items
ALTER TABLE orders ADD COLUMN exchange_rate TEXT;
ALTER TABLE orders ADD COLUMN base_currency_total TEXT;
ALTER TABLE order_items ADD COLUMN currency TEXT DEFAULT 'USD';
ALTER TABLE order_items ADD COLUMN unit_price_base TEXT;
ALTER TABLE cart_items ADD COLUMN currency TEXT DEFAULT 'USD';

-- Every rate ever written, append-only
CREATE TABLE IF NOT EXISTS exchange_rate_history (
    id TEXT PRIMARY KEY,
    base_currency TEXT NOT NULL,
    quote_currency TEXT NOT NULL,
    rate TEXT NOT NULL,
    source TEXT NOT NULL,
    rate_at TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_exchange_rate_history_currencies ON exchange_rate_history(base_currency, quote_currency);
CREATE INDEX IF NOT EXISTS idx_exchange_rate_history_rate_at ON exchange_rate_history(rate_at);

-- Seed rates; a pair that already exists is left alone. Each row gets a random
-- version-4 UUID in the hyphenated lower-case form that every lookup binds.
WITH seed(base_currency, quote_currency, rate) AS (
    VALUES
        ('USD', 'EUR', '0.92'),
        ('USD', 'GBP', '0.79'),
        ('USD', 'JPY', '149.50'),
        ('USD', 'CAD', '1.36'),
        ('USD', 'AUD', '1.53'),
        ('USD', 'CHF', '0.88'),
        ('USD', 'CNY', '7.24'),
        ('USD', 'INR', '83.50'),
        ('USD', 'MXN', '17.15'),
        ('USD', 'BRL', '4.97'),
        ('EUR', 'USD', '1.09'),
        ('EUR', 'GBP', '0.86'),
        ('GBP', 'USD', '1.27'),
        ('GBP', 'EUR', '1.16')
)
INSERT OR IGNORE INTO exchange_rates (id, base_currency, quote_currency, rate, source, rate_at)
SELECT
    lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
    substr(lower(hex(randomblob(2))), 2) || '-' ||
    substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' ||
    lower(hex(randomblob(6))),
    base_currency, quote_currency, rate, 'seed', datetime('now')
FROM seed;
