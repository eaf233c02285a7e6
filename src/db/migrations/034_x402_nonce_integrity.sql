-- x402 nonce integrity: an idempotency key names at most one payment intent and a payer never
-- uses a nonce twice. Existing rows are mended first so that the unique indexes can be built:
-- an empty idempotency key means none, and of the intents that share a payer and nonce the
-- earliest keeps the nonce while each later one takes a fresh nonce above the payer's highest.

UPDATE x402_payment_intents SET idempotency_key = NULL WHERE idempotency_key = '';

CREATE TEMP TABLE x402_nonce_fix AS
WITH ranked AS (
    SELECT id, payer_address, nonce, created_at,
           ROW_NUMBER() OVER (PARTITION BY payer_address, nonce ORDER BY created_at, id) AS copy_no
    FROM x402_payment_intents
),
duplicates AS (
    SELECT id, payer_address,
           ROW_NUMBER() OVER (PARTITION BY payer_address ORDER BY nonce, created_at, id) AS step
    FROM ranked
    WHERE copy_no > 1
),
highest AS (
    SELECT payer_address, MAX(nonce) AS max_nonce
    FROM x402_payment_intents
    GROUP BY payer_address
)
SELECT d.id AS id, h.max_nonce + d.step AS new_nonce
FROM duplicates d
JOIN highest h ON h.payer_address = d.payer_address;

UPDATE x402_payment_intents
SET nonce = (SELECT f.new_nonce FROM x402_nonce_fix f WHERE f.id = x402_payment_intents.id)
WHERE id IN (SELECT id FROM x402_nonce_fix);

DROP TABLE x402_nonce_fix;

CREATE UNIQUE INDEX IF NOT EXISTS idx_x402_intents_idempotency_key ON x402_payment_intents(idempotency_key);
CREATE UNIQUE INDEX IF NOT EXISTS idx_x402_intents_payer_nonce ON x402_payment_intents(payer_address, nonce);
