-- The default tables of the gateway for MariaDB and MySQL, for the default
-- scripts. The gateway turns on NO_BACKSLASH_ESCAPES on every connection, so the
-- doubled single quote is the only escape in its statements.
--
-- smsout: one row per message to send. Other applications insert phone and
-- msgbody (status 0 = waiting); the gateway writes 1 (sent) or -1 (failed).
CREATE TABLE smsout (
  msgid INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  phone VARCHAR(255),
  msgbody TEXT,
  status INT DEFAULT 0,
  INDEX smsout_status (status)
) DEFAULT CHARACTER SET utf8mb4;

-- smsin: one row per received message.
CREATE TABLE smsin (
  phone VARCHAR(255),
  msgbody TEXT,
  rectime DATETIME
) DEFAULT CHARACTER SET utf8mb4;
