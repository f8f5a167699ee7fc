/*
 * Checks each script expansion against a table of cases. Each ScriptCase names an Expansion, a
 * script and the arguments it needs. Expand routes the case to the one expansion function it
 * names. The test then compares the statement returned with the expected text, or expects no
 * statement where expected is null. The cases show that each expansion replaces every occurrence
 * of only its own upper-case placeholders, in one pass, so placeholder text inside a substituted
 * value stays as it came, and that quotes in quoted values are doubled.
 */
#include "pipelines/sql_scripts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.h"
#include "config/feature_settings.h"

namespace vexlo {
namespace {

// A report's outcome is `second`, its code `result` and its time `third`.
enum class Expansion {
  // Select turns the column placeholders into their fixed aliases, for example <MSGID> into
  // zMsgID; count derives a count statement from the same select script.
  kSelect,
  kCount,
  kUpdate,
  kInsert,
  kClaim,
  kReport,
  kApiInsert,
  kApiState,
  kApiInbox
};

struct ScriptCase {
  const char* name;
  Expansion expansion;
  const char* script;
  // Update: first = msgid text, result. Insert: first = phone, second = text,
  // third = time. Claim: first = msgid text. API insert: first = phone,
  // second = text. API state: result = id. API inbox: result = after,
  // first = limit.
  const char* first;
  const char* second;
  const char* third;
  // The status written by an update (1 for sent and -1 for failed in the cases), the code of a
  // report, the id of an API state lookup, or the last id seen by an API inbox read.
  int result;
  // nullptr: the expansion fails (count statement only).
  const char* expected;
};

// The count statement keeps the script from its first whole word from, in its own case, and puts
// select count(*) as zcount before it: in the fromaddr case the scan passes fromaddr and starts at
// FROM mails. A script with no whole word from yields no statement.
const ScriptCase kCases[] = {
    {"default select", Expansion::kSelect, kDefaultSelectScript, "", "", "", 0,
     "select msgid as zMsgID, phone as zPhone, msgbody as zMsgBody from smsout where status=0"},
    {"default count", Expansion::kCount, kDefaultSelectScript, "", "", "", 0,
     "select count(*) as zcount from smsout where status=0"},
    {"default update, msgid 7 sent", Expansion::kUpdate, kDefaultUpdateScript, "7", "", "", 1,
     "update smsout set status=1 where msgid=7"},
    {"default update, msgid 7 failed", Expansion::kUpdate, kDefaultUpdateScript, "7", "", "", -1,
     "update smsout set status=-1 where msgid=7"},
    {"default insert doubles quotes", Expansion::kInsert, kDefaultInsertScript, "+123", "It's me",
     "2010-02-14 09:05:00", 0,
     "insert into smsin(phone, msgbody, rectime) values('+123', 'It''s me', "
     "'2010-02-14 09:05:00')"},
    {"quotes doubled in every insert value", Expansion::kInsert, "<PHONE>|<MSGBODY>|<TIME>", "'1",
     "''", "t'", 0, "''1|''''|t''"},
    {"upper-case select needs no placeholders", Expansion::kSelect,
     "SELECT Id AS zMsgID, Tel AS zPhone, Txt AS zMsgBody FROM Queue WHERE Sent=0", "", "", "", 0,
     "SELECT Id AS zMsgID, Tel AS zPhone, Txt AS zMsgBody FROM Queue WHERE Sent=0"},
    {"upper-case select count keeps its case", Expansion::kCount,
     "SELECT Id AS zMsgID, Tel AS zPhone, Txt AS zMsgBody FROM Queue WHERE Sent=0", "", "", "", 0,
     "select count(*) as zcount FROM Queue WHERE Sent=0"},
    {"lower-case placeholder left alone", Expansion::kSelect,
     "select phone as <phone>, msgbody as <MSGBODY> from smsout", "", "", "", 0,
     "select phone as <phone>, msgbody as zMsgBody from smsout"},
    {"placeholder of another script left alone", Expansion::kUpdate,
     "update smsout set status=<RESULT>, phone='<PHONE>' where msgid=<MSGID>", "9", "", "", 1,
     "update smsout set status=1, phone='<PHONE>' where msgid=9"},
    {"fromaddr before FROM: count starts at the whole word", Expansion::kCount,
     "select msgid as <MSGID>, fromaddr as <PHONE>, msgbody as <MSGBODY> FROM mails where x=0", "",
     "", "", 0, "select count(*) as zcount FROM mails where x=0"},
    {"from as a word at the very end", Expansion::kCount, "select 1 as zcount,from_x,x_from from",
     "", "", "", 0, "select count(*) as zcount from"},
    {"no from: count fails", Expansion::kCount, "select 1 as zMsgID", "", "", "", 0, nullptr},
    {"only words containing from: count fails", Expansion::kCount,
     "select fromaddr, datefrom, from1 as x", "", "", "", 0, nullptr},
    {"<TIME> inside a received text stays as received", Expansion::kInsert, kDefaultInsertScript,
     "+49<MSGBODY>", "see you at <TIME>", "2010-02-14 09:05:00", 0,
     "insert into smsin(phone, msgbody, rectime) values('+49<MSGBODY>', 'see you at <TIME>', "
     "'2010-02-14 09:05:00')"},
    {"msgid holding <RESULT> is not touched", Expansion::kUpdate, kDefaultUpdateScript, "7<RESULT>",
     "", "", -1, "update smsout set status=-1 where msgid=7<RESULT>"},
    {"every occurrence replaced", Expansion::kSelect, "<PHONE><PHONE> <MSGID>", "", "", "", 0,
     "zPhonezPhone zMsgID"},
    {"claim of msgid 7", Expansion::kClaim, "select claim_row(<MSGID>) where <MSGID> > 0", "7", "",
     "", 0, "select claim_row(7) where 7 > 0"},
    {"claim leaves the other placeholders alone", Expansion::kClaim,
     "update q set s=<RESULT>, p='<PHONE>' where id=<MSGID>", "7<MSGBODY>", "", "", 0,
     "update q set s=<RESULT>, p='<PHONE>' where id=7<MSGBODY>"},
    {"report of a delivered row", Expansion::kReport, kDefaultReportScript, "7", "delivered",
     "2026-12-14 10:21:30", 0,
     "update smsout set delivery='delivered', delivery_code=0, delivery_time='2026-12-14 "
     "10:21:30' where msgid=7"},
    {"report without a code, time quoted", Expansion::kReport,
     "<OUTCOME>|<CODE>|'<TIME>'|<MSGID>|<RESULT>", "7<CODE>", "expired", "it's", -1,
     "expired|-1|'it''s'|7<CODE>|<RESULT>"},
    {"default API insert doubles quotes", Expansion::kApiInsert, kDefaultApiInsertScript, "+4'9",
     "It's <MSGID> \xF0\x9F\x98\x80", "", 0,
     "insert into smsout(phone, msgbody, status) values('+4''9', 'It''s <MSGID> "
     "\xF0\x9F\x98\x80', 0) returning msgid"},
    {"API insert leaves a <PHONE> in the text alone", Expansion::kApiInsert,
     "<MSG>|<PHONE>|<MSGBODY>", "+1", "<PHONE>", "", 0, "<PHONE>|+1|<MSGBODY>"},
    {"default API state", Expansion::kApiState, kDefaultApiStateScript, "", "", "", 42,
     "select * from smsout where msgid=42"},
    {"default API inbox", Expansion::kApiInbox, kDefaultApiInboxScript, "50", "", "", 7,
     "select * from smsin where id > 7 order by id limit 50"},
};

// Returns the expansion's result as it is; for a report, first is the msgid, second the outcome,
// result the code and third the time.
std::optional<std::string> Expand(const ScriptCase& c) {
  switch (c.expansion) {
    case Expansion::kSelect:
      return ExpandSelectScript(c.script);
    case Expansion::kCount:
      return DeriveCountStatement(c.script);
    case Expansion::kUpdate:
      return ExpandUpdateScript(c.script, c.first, c.result);
    case Expansion::kInsert:
      return ExpandInsertScript(c.script, c.first, c.second, c.third);
    case Expansion::kClaim:
      return ExpandClaimScript(c.script, c.first);
    case Expansion::kReport:
      return ExpandReportScript(c.script, c.first, c.second, c.result, c.third);
    case Expansion::kApiInsert:
      return ExpandApiInsertScript(c.script, c.first, c.second);
    case Expansion::kApiState:
      return ExpandApiStateScript(c.script, c.result);
    case Expansion::kApiInbox:
      // The limit comes as text in first; std::stoi throws on text that is no number, and the only
      // inbox case gives 50.
      return ExpandApiInboxScript(c.script, c.result, std::stoi(c.first));
  }
  // Reached only for a value outside the enumerators, which then counts as a failed expansion.
  return std::nullopt;
}

TEST(SqlScriptsTest, Expansions) {
  for (const ScriptCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> statement = Expand(c);
    if (c.expected == nullptr) {
      // The message after << is evaluated only when the expectation fails, that is when a
      // statement was returned, so the dereference never meets an empty optional.
      EXPECT_FALSE(statement.has_value()) << *statement;
    } else {
      // An ASSERT returns from the test body at once, so the dereference below never runs on an
      // empty optional, and later cases are skipped.
      ASSERT_TRUE(statement.has_value());
      EXPECT_EQ(*statement, c.expected);
    }
  }
}

}  // namespace
}  // namespace vexlo
