-- Auto-posting switches: whether depreciation posting and revenue recognition also write journal
-- entries; both off until a configuration turns them on
ALTER TABLE gl_auto_posting_config ADD COLUMN auto_post_depreciation INTEGER NOT NULL DEFAULT 0;
ALTER TABLE gl_auto_posting_config ADD COLUMN auto_post_revenue_recognition INTEGER NOT NULL DEFAULT 0;
