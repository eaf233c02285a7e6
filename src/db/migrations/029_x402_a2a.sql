-- Agent trade and x402 payments: signed payment intents, the cards with which agents offer
-- themselves, agent-to-agent quotes and the purchases that settle them; and the x402 payment
-- fields of a cart. Amounts of intents are whole numbers of the asset's smallest unit, kept as
-- text so that the full unsigned 64-bit range survives; quote and purchase totals are decimal text.
-- Timestamps are RFC 3339 text, lists and free documents JSON text.

-- x402 payment intents
CREATE TABLE IF NOT EXISTS x402_payment_intents (
    id TEXT PRIMARY KEY,
    cart_id TEXT REFERENCES carts(id) ON DELETE SET NULL,
    payer_address TEXT NOT NULL,
    payee_address TEXT NOT NULL,
    amount TEXT NOT NULL,
    asset TEXT NOT NULL,
    network TEXT NOT NULL,
    nonce INTEGER NOT NULL,
    idempotency_key TEXT,
    status TEXT NOT NULL DEFAULT 'created',
    signing_hash TEXT,
    payer_signature TEXT,
    payer_public_key TEXT,
    sequence_number INTEGER,
    batch_id TEXT,
    tx_hash TEXT,
    block_number INTEGER,
    failure_reason TEXT,
    expires_at TEXT,
    metadata TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_x402_intents_cart ON x402_payment_intents(cart_id);
CREATE INDEX IF NOT EXISTS idx_x402_intents_payee ON x402_payment_intents(payee_address);
CREATE INDEX IF NOT EXISTS idx_x402_intents_status ON x402_payment_intents(status);
CREATE INDEX IF NOT EXISTS idx_x402_intents_signing_hash ON x402_payment_intents(signing_hash);
CREATE INDEX IF NOT EXISTS idx_x402_intents_sequence ON x402_payment_intents(sequence_number);
CREATE INDEX IF NOT EXISTS idx_x402_intents_batch ON x402_payment_intents(batch_id);
CREATE INDEX IF NOT EXISTS idx_x402_intents_expires ON x402_payment_intents(expires_at);
CREATE INDEX IF NOT EXISTS idx_x402_intents_created ON x402_payment_intents(created_at);

-- Agent cards
CREATE TABLE IF NOT EXISTS agent_cards (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    wallet_address TEXT NOT NULL UNIQUE,
    public_key TEXT NOT NULL,
    supported_networks TEXT NOT NULL,
    supported_assets TEXT NOT NULL,
    a2a_skills TEXT,
    trust_level TEXT NOT NULL DEFAULT 'standard',
    verified_at TEXT,
    verification_method TEXT,
    endpoint_url TEXT,
    endpoint_protocol TEXT DEFAULT 'https',
    merchant_id TEXT,
    merchant_name TEXT,
    business_category TEXT,
    max_transaction_amount INTEGER,
    daily_volume_limit INTEGER,
    requires_kyc INTEGER DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    suspended_at TEXT,
    suspension_reason TEXT,
    metadata TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_agent_cards_wallet ON agent_cards(wallet_address);
CREATE INDEX IF NOT EXISTS idx_agent_cards_trust_level ON agent_cards(trust_level);
CREATE INDEX IF NOT EXISTS idx_agent_cards_active ON agent_cards(active);
CREATE INDEX IF NOT EXISTS idx_agent_cards_merchant ON agent_cards(merchant_id);

-- Agent-to-agent quotes
CREATE TABLE IF NOT EXISTS a2a_quotes (
    id TEXT PRIMARY KEY,
    buyer_agent_id TEXT NOT NULL,
    seller_agent_id TEXT NOT NULL,
    items TEXT NOT NULL DEFAULT '[]',
    total TEXT NOT NULL DEFAULT '0',
    asset TEXT,
    network TEXT,
    status TEXT NOT NULL DEFAULT 'requested',
    valid_until TEXT,
    rejection_reason TEXT,
    metadata TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_a2a_quotes_buyer ON a2a_quotes(buyer_agent_id);
CREATE INDEX IF NOT EXISTS idx_a2a_quotes_seller ON a2a_quotes(seller_agent_id);
CREATE INDEX IF NOT EXISTS idx_a2a_quotes_status ON a2a_quotes(status);
CREATE INDEX IF NOT EXISTS idx_a2a_quotes_valid_until ON a2a_quotes(valid_until);

-- Agent-to-agent purchases, each paid through one x402 payment intent
CREATE TABLE IF NOT EXISTS a2a_purchases (
    id TEXT PRIMARY KEY,
    quote_id TEXT REFERENCES a2a_quotes(id) ON DELETE SET NULL,
    buyer_agent_id TEXT NOT NULL,
    seller_agent_id TEXT NOT NULL,
    payment_intent_id TEXT NOT NULL REFERENCES x402_payment_intents(id),
    order_id TEXT,
    items TEXT NOT NULL DEFAULT '[]',
    total TEXT NOT NULL DEFAULT '0',
    asset TEXT,
    network TEXT,
    status TEXT NOT NULL DEFAULT 'initiated',
    tx_hash TEXT,
    rating INTEGER,
    paid_at TEXT,
    delivered_at TEXT,
    metadata TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_a2a_purchases_quote ON a2a_purchases(quote_id);
CREATE INDEX IF NOT EXISTS idx_a2a_purchases_buyer ON a2a_purchases(buyer_agent_id);
CREATE INDEX IF NOT EXISTS idx_a2a_purchases_seller ON a2a_purchases(seller_agent_id);
CREATE INDEX IF NOT EXISTS idx_a2a_purchases_intent ON a2a_purchases(payment_intent_id);
CREATE INDEX IF NOT EXISTS idx_a2a_purchases_status ON a2a_purchases(status);

-- x402 payment fields of a cart
ALTER TABLE carts ADD COLUMN x402_payer_address TEXT;
ALTER TABLE carts ADD COLUMN x402_network TEXT;
ALTER TABLE carts ADD COLUMN x402_asset TEXT;
ALTER TABLE carts ADD COLUMN x402_intent_id TEXT;
ALTER TABLE carts ADD COLUMN x402_status TEXT;

CREATE INDEX IF NOT EXISTS idx_carts_x402_intent ON carts(x402_intent_id);
