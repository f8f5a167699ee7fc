-- The columns that the default report script writes, for SQLite: apply once
-- to a database made from ../sqlite.sql. The gateway adds them to its default
-- database itself when delivery_reports is turned on.
--
-- delivery: delivered, failed, pending or expired; delivery_code: the
-- network's status code (TP-ST), -1 when no report came; delivery_time: the
-- time of that status, in the gateway's local time.
ALTER TABLE smsout ADD COLUMN delivery TEXT;
ALTER TABLE smsout ADD COLUMN delivery_code INTEGER;
ALTER TABLE smsout ADD COLUMN delivery_time DATETIME;
