-- HTTP idempotency keys: the response stored for a tenant's idempotency key, so that a repeated
-- request is answered with the first response, across restarts and processes. created_at is in
-- milliseconds since 1970-01-01T00:00:00Z; entries older than the caller's cutoff are expired.

CREATE TABLE IF NOT EXISTS http_idempotency_keys (
    tenant TEXT NOT NULL,
    idempotency_key TEXT NOT NULL,
    request_fingerprint TEXT NOT NULL,
    response_status INTEGER NOT NULL,
    content_type TEXT,
    response_body BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (tenant, idempotency_key)
);

CREATE INDEX IF NOT EXISTS idx_http_idempotency_keys_created_at ON http_idempotency_keys(created_at);
