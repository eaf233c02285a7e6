-- The tier list of a loyalty program, as compact JSON text
ALTER TABLE loyalty_programs ADD COLUMN tiers TEXT;
