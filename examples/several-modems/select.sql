select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from smsout_waiting() limit 5
