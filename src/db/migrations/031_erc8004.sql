-- Agent registry: agent identities with their wallet bindings and per-identity metadata, numbered
-- feedback from clients with the responses to it, and validation requests with validators'
-- responses. An agent is named by (agent_registry, agent_id); feedback and validations may name
-- agents that have no identity here, so they carry no foreign key to the identities.
-- Timestamps are RFC 3339 text; booleans INTEGER 0/1.

CREATE TABLE IF NOT EXISTS agent_identities (
    id TEXT PRIMARY KEY,
    agent_registry TEXT NOT NULL,
    agent_id TEXT NOT NULL,
    agent_uri TEXT NOT NULL,
    agent_wallet TEXT,
    owner_address TEXT,
    agent_card_id TEXT REFERENCES agent_cards(id) ON DELETE SET NULL,
    registration TEXT,
    registration_hash TEXT,
    wallet_proof_type TEXT,
    wallet_proof TEXT,
    -- the unsigned 64-bit chain id; values above 2^63 - 1 are kept as their negative two's complement
    wallet_proof_chain_id INTEGER,
    wallet_proof_deadline TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (agent_registry, agent_id)
);

CREATE INDEX IF NOT EXISTS idx_agent_identities_wallet ON agent_identities(agent_wallet);
CREATE INDEX IF NOT EXISTS idx_agent_identities_owner ON agent_identities(owner_address);
CREATE INDEX IF NOT EXISTS idx_agent_identities_card ON agent_identities(agent_card_id);
CREATE INDEX IF NOT EXISTS idx_agent_identities_active ON agent_identities(active);
CREATE INDEX IF NOT EXISTS idx_agent_identities_created ON agent_identities(created_at);

-- Values kept per identity under a key
CREATE TABLE IF NOT EXISTS agent_identity_metadata (
    agent_registry TEXT NOT NULL,
    agent_id TEXT NOT NULL,
    metadata_key TEXT NOT NULL,
    metadata_value TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (agent_registry, agent_id, metadata_key),
    FOREIGN KEY (agent_registry, agent_id) REFERENCES agent_identities(agent_registry, agent_id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_agent_identity_metadata_key ON agent_identity_metadata(metadata_key);

-- Feedback entries, numbered per (agent_registry, agent_id, client_address) from 1; never deleted
CREATE TABLE IF NOT EXISTS agent_feedback (
    id TEXT PRIMARY KEY,
    agent_registry TEXT NOT NULL,
    agent_id TEXT NOT NULL,
    client_address TEXT NOT NULL,
    feedback_index INTEGER NOT NULL,
    value INTEGER NOT NULL,
    value_decimals INTEGER NOT NULL DEFAULT 0,
    tag1 TEXT,
    tag2 TEXT,
    endpoint TEXT,
    feedback_uri TEXT,
    feedback_hash TEXT,
    is_revoked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    revoked_at TEXT,
    UNIQUE (agent_registry, agent_id, client_address, feedback_index)
);

CREATE INDEX IF NOT EXISTS idx_agent_feedback_client ON agent_feedback(client_address);
CREATE INDEX IF NOT EXISTS idx_agent_feedback_tag1 ON agent_feedback(tag1);
CREATE INDEX IF NOT EXISTS idx_agent_feedback_tag2 ON agent_feedback(tag2);
CREATE INDEX IF NOT EXISTS idx_agent_feedback_revoked ON agent_feedback(is_revoked);
CREATE INDEX IF NOT EXISTS idx_agent_feedback_created ON agent_feedback(created_at);

-- Responses appended to a feedback entry
CREATE TABLE IF NOT EXISTS agent_feedback_responses (
    id TEXT PRIMARY KEY,
    agent_registry TEXT NOT NULL,
    agent_id TEXT NOT NULL,
    client_address TEXT NOT NULL,
    feedback_index INTEGER NOT NULL,
    responder_address TEXT NOT NULL,
    response_uri TEXT,
    response_hash TEXT,
    created_at TEXT NOT NULL,
    FOREIGN KEY (agent_registry, agent_id, client_address, feedback_index)
        REFERENCES agent_feedback(agent_registry, agent_id, client_address, feedback_index) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_agent_feedback_responses_feedback ON agent_feedback_responses(agent_registry, agent_id, client_address, feedback_index);
CREATE INDEX IF NOT EXISTS idx_agent_feedback_responses_responder ON agent_feedback_responses(responder_address);

-- Validation requests, one per request hash
CREATE TABLE IF NOT EXISTS agent_validation_requests (
    request_hash TEXT PRIMARY KEY,
    agent_registry TEXT NOT NULL,
    agent_id TEXT NOT NULL,
    validator_address TEXT NOT NULL,
    request_uri TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_agent_validation_requests_agent ON agent_validation_requests(agent_registry, agent_id);
CREATE INDEX IF NOT EXISTS idx_agent_validation_requests_validator ON agent_validation_requests(validator_address);
CREATE INDEX IF NOT EXISTS idx_agent_validation_requests_created ON agent_validation_requests(created_at);

-- Validators' scores (0 to 100); any number per request, the latest being the request's status
CREATE TABLE IF NOT EXISTS agent_validation_responses (
    id TEXT PRIMARY KEY,
    request_hash TEXT NOT NULL REFERENCES agent_validation_requests(request_hash) ON DELETE CASCADE,
    agent_registry TEXT NOT NULL,
    agent_id TEXT NOT NULL,
    validator_address TEXT NOT NULL,
    response INTEGER NOT NULL,
    response_uri TEXT,
    response_hash TEXT,
    tag TEXT,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_agent_validation_responses_request ON agent_validation_responses(request_hash, created_at);
CREATE INDEX IF NOT EXISTS idx_agent_validation_responses_agent ON agent_validation_responses(agent_registry, agent_id);
CREATE INDEX IF NOT EXISTS idx_agent_validation_responses_validator ON agent_validation_responses(validator_address);
CREATE INDEX IF NOT EXISTS idx_agent_validation_responses_tag ON agent_validation_responses(tag);
