-- The columns that the default report script writes, for MariaDB: apply to a
-- database made from ../mariadb.sql; applying it again changes nothing.
-- MySQL knows no IF NOT EXISTS here: leave it out there, and apply it once.
--
-- delivery: delivered, failed, pending or expired; delivery_code: the
-- network's status code (TP-ST), -1 when no report came; delivery_time: the
-- time of that status, in the gateway's local time.
ALTER TABLE smsout
  ADD COLUMN IF NOT EXISTS delivery VARCHAR(16),
  ADD COLUMN IF NOT EXISTS delivery_code INT,
  ADD COLUMN IF NOT EXISTS delivery_time DATETIME;
