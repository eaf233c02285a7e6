-- The account for unrealised FX gains and losses of period-end revaluation; NULL lets
-- revaluation fall back to an account found by sub-type
ALTER TABLE gl_auto_posting_config ADD COLUMN fx_gain_loss_account_id TEXT;
