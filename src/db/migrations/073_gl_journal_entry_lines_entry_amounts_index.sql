-- The lines of a journal entry with their account and amounts, read from the index alone when a
-- statement sums the lines of a range's entries.

CREATE INDEX IF NOT EXISTS idx_gl_jel_entry_amounts
    ON gl_journal_entry_lines(journal_entry_id, account_id, debit_amount, credit_amount);
