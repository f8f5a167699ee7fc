-- The default tables of the gateway for SQLite. The gateway creates the
-- default database ROZAzoz.db from this file when it is missing.
--
-- smsout: one row per message to send. Other applications insert phone and
-- msgbody (status 0 = waiting); the gateway writes 1 (sent) or -1 (failed).
CREATE TABLE smsout (
  msgid INTEGER PRIMARY KEY AUTOINCREMENT,
  phone TEXT,
  msgbody TEXT,
  status INTEGER DEFAULT 0
);
CREATE INDEX smsout_status ON smsout (status);

-- smsin: one row per received message.
CREATE TABLE smsin (
  phone TEXT,
  msgbody TEXT,
  rectime DATETIME
);
