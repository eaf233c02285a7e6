-- The posted journal entries of a date range (the income statement and the month-end close),
-- found and tested for their status from the index alone.

CREATE INDEX IF NOT EXISTS idx_gl_je_status_date ON gl_journal_entries(status, entry_date, id);
