select * from smsout_claim(<MSGID>)
