-- Several gateways, one per modem, on one PostgreSQL database: what the
-- outgoing table of schema/postgresql.sql needs beyond the default, for the
-- scripts select.sql, claim.sql and update.sql beside this file. Run it once,
-- as the owner of the tables, in the database (and schema) of the gateways:
--
--   psql -h db.example.org -U sms -d sms -v ON_ERROR_STOP=1 -f schema.sql
--
-- Running it again is harmless; that is how a changed time-out (below) is
-- put in place.
--
-- How the gateways share the rows: each gateway selects a few of the oldest
-- waiting rows, and just before it hands one to its modem (whose answer it has
-- just checked) it claims the row with claim.sql. The claim is a PostgreSQL
-- advisory lock of the gateway's database session, keyed by the table and
-- the row's msgid: only one session can hold it, and it cannot outlive the
-- session. A gateway that stops or crashes lets go of its claims at once; the
-- others send its rows from their next poll on.

-- Which gateway sent the row: update.sql writes the gateway's own number.
ALTER TABLE smsout ADD COLUMN IF NOT EXISTS sent_by INTEGER;

-- Every waiting row, oldest first. The select script calls this in its FROM
-- clause, so it also runs in the count statement that the gateway derives
-- from the select script, every poll interval, whether or not the gateway's
-- modem is connected. The gateway's last run is over by then, and every row
-- that it claimed has been marked sent or failed: let go of the claims first.
CREATE OR REPLACE FUNCTION smsout_waiting() RETURNS SETOF smsout
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  PERFORM pg_advisory_unlock_all();
  -- The time-out. A gateway whose machine loses its power or its network
  -- cannot end its session; the server ends it, and with it the gateway's
  -- claims, when TCP keepalive finds the gateway gone: after 30 s without
  -- traffic, 3 probes 10 s apart, so about a minute. Data that cannot reach a
  -- vanished gateway is given up after 60 s. A gateway that ends (a stop, a
  -- crash, a kill) ends its session at once.
  PERFORM set_config('tcp_keepalives_idle', '30', false),
          set_config('tcp_keepalives_interval', '10', false),
          set_config('tcp_keepalives_count', '3', false),
          set_config('tcp_user_timeout', '60000', false);
  RETURN QUERY SELECT * FROM smsout WHERE status = 0 ORDER BY msgid;
END
$$;

-- Claims row `id` for the calling gateway: yields the id when its session now
-- holds the row and the row is still waiting, and no row when another
-- gateway holds it or has sent it meanwhile.
CREATE OR REPLACE FUNCTION smsout_claim(id INTEGER) RETURNS SETOF INTEGER
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  IF NOT pg_try_advisory_lock('smsout'::regclass::oid::integer, id) THEN
    RETURN;
  END IF;
  -- Read anew, after the lock: the gateway that held the row until a moment
  -- ago may have sent it since the select read it.
  IF EXISTS (SELECT 1 FROM smsout WHERE msgid = id AND status = 0) THEN
    RETURN NEXT id;
  ELSE
    PERFORM pg_advisory_unlock('smsout'::regclass::oid::integer, id);
  END IF;
END
$$;
