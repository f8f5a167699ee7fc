-- The columns that the HTTP interface's default scripts read, for SQLite:
-- apply once to a database made from ../sqlite.sql. The gateway adds them to
-- its default database itself when http_port is set.
--
-- smsin.id: a number per received row, unique and increasing, by which a
-- client asks for the rows after the last it read; smsout.created: when the
-- row was inserted, in local time. SQLite adds neither a key nor a default
-- that is not a constant to a table that exists, so triggers fill both.
ALTER TABLE smsin ADD COLUMN id INTEGER;
UPDATE smsin SET id = rowid WHERE id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS smsin_id ON smsin (id);
CREATE TRIGGER IF NOT EXISTS smsin_number AFTER INSERT ON smsin
BEGIN
  UPDATE smsin SET id = new.rowid WHERE rowid = new.rowid;
END;
ALTER TABLE smsout ADD COLUMN created TEXT;
CREATE TRIGGER IF NOT EXISTS smsout_created AFTER INSERT ON smsout
BEGIN
  UPDATE smsout SET created = datetime('now', 'localtime') WHERE rowid = new.rowid AND created IS NULL;
END;
