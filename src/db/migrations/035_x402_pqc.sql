-- Post-quantum payer signatures on x402 payment intents: the signature scheme, the bundle of
-- signatures and the bundle of public keys they verify against; NULL on intents signed the
-- classic way only

ALTER TABLE x402_payment_intents ADD COLUMN payer_signature_scheme TEXT;
ALTER TABLE x402_payment_intents ADD COLUMN payer_signature_bundle TEXT;
ALTER TABLE x402_payment_intents ADD COLUMN payer_public_key_bundle TEXT;
