-- The columns that the default report script writes, for PostgreSQL: apply
-- to a database made from ../postgresql.sql; applying it again changes
-- nothing.
--
-- delivery: delivered, failed, pending or expired; delivery_code: the
-- network's status code (TP-ST), -1 when no report came; delivery_time: the
-- time of that status, in the gateway's local time.
ALTER TABLE smsout
  ADD COLUMN IF NOT EXISTS delivery VARCHAR(16),
  ADD COLUMN IF NOT EXISTS delivery_code INTEGER,
  ADD COLUMN IF NOT EXISTS delivery_time TIMESTAMP;
