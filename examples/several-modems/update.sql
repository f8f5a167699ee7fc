update smsout set status=<RESULT>, sent_by={GATEWAY} where msgid=<MSGID>
