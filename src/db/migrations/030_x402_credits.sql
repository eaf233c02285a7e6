-- x402 credits: prepaid balances of a payer in one asset on one network, and the append-only
-- ledger of their movements. Amounts are whole numbers of the asset's smallest unit, as text;
-- each entry records the balance right after it.

CREATE TABLE IF NOT EXISTS x402_credit_accounts (
    id TEXT PRIMARY KEY,
    payer_address TEXT NOT NULL,
    asset TEXT NOT NULL,
    network TEXT NOT NULL,
    balance TEXT NOT NULL DEFAULT '0',
    total_deposited TEXT NOT NULL DEFAULT '0',
    total_spent TEXT NOT NULL DEFAULT '0',
    status TEXT NOT NULL DEFAULT 'active',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (payer_address, asset, network)
);

CREATE INDEX IF NOT EXISTS idx_x402_credit_accounts_payer ON x402_credit_accounts(payer_address);
CREATE INDEX IF NOT EXISTS idx_x402_credit_accounts_status ON x402_credit_accounts(status);

CREATE TABLE IF NOT EXISTS x402_credit_transactions (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES x402_credit_accounts(id) ON DELETE CASCADE,
    transaction_type TEXT NOT NULL,
    amount TEXT NOT NULL,
    balance_after TEXT NOT NULL,
    intent_id TEXT REFERENCES x402_payment_intents(id) ON DELETE SET NULL,
    reference_id TEXT,
    description TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_x402_credit_tx_account ON x402_credit_transactions(account_id);
CREATE INDEX IF NOT EXISTS idx_x402_credit_tx_type ON x402_credit_transactions(transaction_type);
CREATE INDEX IF NOT EXISTS idx_x402_credit_tx_intent ON x402_credit_transactions(intent_id);
CREATE INDEX IF NOT EXISTS idx_x402_credit_tx_created ON x402_credit_transactions(created_at);
