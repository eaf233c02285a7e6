-- EDI documents exchanged with trading partners: the document type as free text (for example
-- 850 purchase order, 855 acknowledgement, 856 advance ship notice, 810 invoice), its direction
-- (inbound or outbound), its processing status, the partner, a reference, the raw payload and
-- the last processing error. Timestamps are RFC 3339 text.

CREATE TABLE IF NOT EXISTS edi_documents (
    id TEXT PRIMARY KEY,
    document_type TEXT NOT NULL,
    direction TEXT NOT NULL DEFAULT 'inbound',
    status TEXT NOT NULL DEFAULT 'pending',
    partner TEXT,
    reference TEXT,
    payload TEXT,
    error_message TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_edi_documents_type ON edi_documents(document_type);
CREATE INDEX IF NOT EXISTS idx_edi_documents_status ON edi_documents(status);
CREATE INDEX IF NOT EXISTS idx_edi_documents_direction ON edi_documents(direction);
CREATE INDEX IF NOT EXISTS idx_edi_documents_partner ON edi_documents(partner);
