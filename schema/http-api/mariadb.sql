-- The columns that the HTTP interface's default scripts read, for MariaDB:
-- apply to a database made from ../mariadb.sql; applying it again changes
-- nothing. MySQL knows no IF NOT EXISTS here: leave it out there, and apply
-- it once.
--
-- smsin.id: a number per received row, unique and increasing (the rows there
-- are numbered too), by which a client asks for the rows after the last it
-- read; smsout.created: when the row was inserted, in the server's local
-- time, empty for the rows from before.
ALTER TABLE smsin ADD COLUMN IF NOT EXISTS id BIGINT NOT NULL AUTO_INCREMENT UNIQUE KEY;
ALTER TABLE smsout ADD COLUMN IF NOT EXISTS created DATETIME NULL;
ALTER TABLE smsout ALTER COLUMN created SET DEFAULT CURRENT_TIMESTAMP;
