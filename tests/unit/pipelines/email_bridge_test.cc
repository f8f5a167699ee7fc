// The e-mail bridge: the text rules (what phone number and text a mail
// becomes, by the bridge's settings), and whole polls against scripted mail
// servers that misbehave, on virtual time, into a SQLite outgoing table.
#include "pipelines/email_bridge.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "database/database_session.h"
#include "email/pop3_connection.h"
#include "email/pop3_message.h"
#include "gateway/log_file.h"
#include "gtest/gtest.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/scripted_pop3_server.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// A mail as the client retrieves it: header lines, a blank line, the body
// (its last line end is not part of it).
Pop3Message Mail(const std::string& headers, const std::string& body) {
  Pop3Message mail;
  mail.set_text(headers + "\r\n" + body);
  return mail;
}

BridgeSettings Settings(const std::string& prefix, const std::string& default_number, bool address,
                        bool subject, bool content) {
  BridgeSettings settings;
  settings.number_prefix = prefix;
  settings.default_number = default_number;
  settings.use_email_address = address;
  settings.use_email_subject = subject;
  settings.use_email_content = content;
  return settings;
}

TEST(ComposeMailSmsTest, NumberAndTextByTheRules) {
  const std::string from = "From: \"Ann Smith\" <ann@example.org>\r\n";
  struct Case {
    const char* name;
    Pop3Message mail;
    BridgeSettings settings;
    std::string phone;
    std::string text;
  };
  const Case cases[] = {
      {"the worked example",
       Mail(from + "Subject: Meeting SMS:+4-2-12 x\r\n", "Room 4\r\nBring notes"),
       Settings("SMS:", "555", true, true, true), "+4212",
       "\"Ann Smith\" <ann@example.org>\r\nMeeting \r\nRoom 4\r\nBring notes"},
      {"prefix not in the subject", Mail(from + "Subject: Meeting\r\n", "x"),
       Settings("SMS:", "555", false, true, false), "555", "Meeting\r\n"},
      {"empty prefix: the number starts the subject", Mail("Subject: +44-12 call\r\n", ""),
       Settings("", "555", false, true, false), "+4412", "+44-12 call\r\n"},
      {"empty prefix, a subject that starts with a letter", Mail("Subject: call 44\r\n", ""),
       Settings("", "555", false, false, true), "", ""},
      {"no subject field", Mail(from, "body"), Settings("SMS:", "555", false, true, true), "555",
       "\r\nbody"},
      {"prefix at the start keeps the whole subject", Mail("Subject: SMS:123 call me\r\n", ""),
       Settings("SMS:", "555", false, true, false), "123", "SMS:123 call me\r\n"},
      {"a later '+' ends the number", Mail("Subject: to SMS:+1-2-3+4\r\n", ""),
       Settings("SMS:", "", false, false, false), "+123", ""},
      {"a blank after the prefix: an empty number", Mail("Subject: SMS: 123\r\n", ""),
       Settings("SMS:", "555", false, false, false), "", ""},
      {"quotes", Mail("From: O'Neil\r\nSubject: It's\r\n", "don't"),
       Settings("SMS:", "5'5'5", true, true, true), "555", "O\"Neil\r\nIt\"s\r\ndon\"t"},
      {"two line breaks become one, three two", Mail("Subject: s\r\n", "a\r\n\r\nb\r\n\r\n\r\nc"),
       Settings("SMS:", "1", false, false, true), "1", "a\r\nb\r\n\r\nc"},
      {"a lone CR is a line break, a lone LF stays", Mail("Subject: s\r\n", "a\rb\nc"),
       Settings("SMS:", "1", false, false, true), "1", "a\r\nb\nc"},
      {"a marker in the mail is a line break too", Mail("Subject: s\r\n", "a*#b"),
       Settings("SMS:", "1", false, false, true), "1", "a\r\nb"},
      {"all text options off", Mail(from + "Subject: s\r\n", "body"),
       Settings("SMS:", "1", false, false, false), "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MailSms sms = ComposeMailSms(c.mail, c.settings);
    EXPECT_EQ(sms.phone, c.phone);
    EXPECT_EQ(sms.text, c.text);
  }
}

TEST(ComposeMailSmsTest, LongTextIsCutAt230BytesOnACharacterBoundary) {
  const BridgeSettings settings = Settings("SMS:", "1", false, false, true);
  // 229 bytes and then a two-byte character: the character does not fit.
  const std::string body = std::string(229, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(ComposeMailSms(Mail("Subject: s\r\n", body), settings).text, std::string(229, 'a'));
  const std::string exact = std::string(230, 'b') + "c";
  EXPECT_EQ(ComposeMailSms(Mail("Subject: s\r\n", exact), settings).text, std::string(230, 'b'));
}

// What the database must be able to take: the text in the gateway's charset
// (UTF-8 here), decoded from the charsets the mail names, without control
// bytes but the line ends and the tab.
TEST(ComposeMailSmsTest, TextIsDecodedAndCleanedForTheDatabase) {
  struct Case {
    const char* name;
    Pop3Message mail;
    std::string text;
  };
  const Case cases[] = {
      {"an encoded word in Latin-1", Mail("Subject: =?ISO-8859-1?B?R3L832U=?=\r\n", ""),
       "Gr\xC3\xBC\xC3\x9F" "e\r\n"},
      {"an encoded word in UTF-8 with a language",
       Mail("Subject: =?utf-8*de?B?R3LDvMOfZQ==?=\r\n", ""), "Gr\xC3\xBC\xC3\x9F" "e\r\n"},
      {"a raw Latin-1 subject in a Latin-1 mail",
       Mail("Subject: Gr\xFC\xDF" "e\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n",
            "K\xE4se"),
       "Gr\xC3\xBC\xC3\x9F" "e\r\nK\xC3\xA4se"},
      {"a raw Latin-1 subject, no charset: '?' for what is not UTF-8",
       Mail("Subject: Gr\xFC\xDF" "e\r\n", ""), "Gr??e\r\n"},
      {"a charset iconv does not know: the bytes checked as they are",
       Mail("Subject: x\r\nContent-Type: text/plain; charset=x-no-such\r\n", "ok \xE2\x82\xAC \xFF"),
       "x\r\nok \xE2\x82\xAC ?"},
      {"a charset name that is no name", Mail("Subject: =?../../x?B?R3L8?=\r\n", ""), "Gr?\r\n"},
      {"NUL and other control bytes dropped, the tab kept",
       Mail("Subject: a\x01" "b\r\n", std::string("c\0d\te\x1B[2Jf\x7F", 11)),
       "ab\r\ncd\te[2Jf"},
      {"a body in windows-1252", Mail("Content-Type: text/plain; charset=windows-1252\r\n", "\x80 5"),
       "\r\n\xE2\x82\xAC 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComposeMailSms(c.mail, Settings("SMS:", "1", false, true, true)).text, c.text);
  }
}

// --- Whole polls against scripted servers -------------------------------

constexpr uint32_t kTimeoutMs = kBridgePop3TimeoutMs;

std::string RetrReply(const std::string& subject, const std::string& body) {
  return "+OK message follows\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n.\r\n";
}

// Greeting, USER, PASS, the poll's STAT, List's STAT and LIST of `count`
// mails of `size` bytes each.
void ScriptLogin(testing::ScriptedPop3Server& server) {
  server.Reply("+OK ready\r\n");
  server.Reply("+OK\r\n");
  server.Reply("+OK Logged in.\r\n");
}
void ScriptMailbox(testing::ScriptedPop3Server& server, int count, int size = 100) {
  ScriptLogin(server);
  const std::string stat = "+OK " + std::to_string(count) + " " + std::to_string(count * size);
  server.Reply(stat + "\r\n");
  server.Reply(stat + "\r\n");
  std::string listing = "+OK\r\n";
  for (int n = 1; n <= count; ++n) listing += std::to_string(n) + " " + std::to_string(size) + "\r\n";
  server.Reply(listing + ".\r\n");
}

// A gateway on a virtual clock in a program directory of its own, its
// outgoing table in SQLite, its mailbox on a scripted server.
struct PollRig {
  PollRig() {
    server = std::make_unique<GatewayServer>(&clock, dir.path());
    server->AttachWindow(&window);
    server->state().run_state.store(kRunning);
    server->config().Update([this](GatewayConfig& c) {
      c.db_connection_string = "Driver=SQLite3;Database=" + dir.File("bridge.db");
      c.pop3_server = "127.0.0.1";
      c.pop3_port = static_cast<uint32_t>(pop3.port());
      c.pop3_account = "gateway";
      c.pop3_password = "secret";
      c.number_prefix = "SMS:";
      c.default_number = "555";
      c.use_email_subject = 1;
      c.use_email_content = 1;
    });
    server->bridge().set_timeout_ms(kTimeoutMs);
    server->state().device_connected.store(1);
    server->ConnectAll();
    EXPECT_EQ(server->database().ExecuteSql(
                  "create table smsout (msgid integer primary key autoincrement, "
                  "phone varchar(255), msgbody text, status integer default 0)"),
              StatementResult::kDone);
    pop3.Attach(&clock);
    window.Clear();
  }
  ~PollRig() { server->AttachWindow(nullptr); }

  // Runs one poll; the virtual milliseconds it took.
  uint32_t Poll() {
    const uint32_t start = clock.UptimeMs();
    server->PollMailbox();
    return clock.UptimeMs() - start;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    DatabaseSession& database = server->database();
    if (!database.TryOpenQuery("select msgbody from smsout order by msgid")) return texts;
    for (; !database.IsEof(); database.MoveNext()) texts.push_back(database.GetFieldText("msgbody"));
    return texts;
  }
  std::vector<std::string> Commands(std::string_view verb) {
    std::vector<std::string> found;
    for (const std::string& command : pop3.commands()) {
      if (command.starts_with(verb)) found.push_back(command);
    }
    return found;
  }
  std::string Log() {
    std::string bytes;
    if (!ReadWholeFile(dir.File("VexloSVR.log"), &bytes)) return "";
    UnscrambleInPlace(&bytes, kLogKey);
    return bytes;
  }

  VirtualClock clock;
  testing::TempDir dir;
  testing::RecordingWindow window;
  testing::ScriptedPop3Server pop3;
  std::unique_ptr<GatewayServer> server;
};

using Lines = std::vector<std::string>;

// Each row a server's behaviour and what must follow. No mail may be lost
// (deleted without its row), none inserted twice (inserted and left on the
// server), and no poll may hold the worker for longer than its limit.
TEST(BridgePollTest, NoServerBehaviourLosesAMailOrHoldsThePoll) {
  struct Case {
    const char* name;
    std::function<void(testing::ScriptedPop3Server&)> script;
    Lines texts;         // The rows inserted, in order.
    Lines retrieved;     // RETR and TOP commands.
    Lines deleted;       // DELE commands.
    Lines log_has;       // Parts of the clear activity log.
    uint32_t least_ms;   // The virtual time the poll takes, at least
    uint32_t most_ms;    // and at most, besides the status lines' holds.
    bool server_reads_quit = true;  // False where it is still sending.
    const char* last_status = "Idle.";
  };
  // The holds of the status lines that a poll shows.
  constexpr uint32_t kHoldsMs = 6000;
  const std::string mail3 = RetrReply("three", "third");
  const std::string mail2 = RetrReply("two", "second");
  const std::string mail1 = RetrReply("one", "first");
  const Case cases[] = {
      {"a RETR that times out in the middle of three mails",
       [&](auto& s) {
         ScriptMailbox(s, 3);
         s.Reply(mail3);
         s.Reply("+OK\r\n");
         s.ReplyAfter(kTimeoutMs + 5000, mail2);  // Late: the rest must not be read as mail 1.
         s.ReplyAndClose("+OK bye\r\n");
       },
       {"three\r\nthird"}, {"RETR 3", "RETR 2"}, {"DELE 3"},
       {"Retrieve 2 error!", "POP3 session ended early: no complete reply to RETR 2 in time"},
       kTimeoutMs, kTimeoutMs + 6000},
      {"a reply that starts late",
       [&](auto& s) {
         ScriptMailbox(s, 3);
         s.ReplyAfter(kTimeoutMs + 1000, mail3);
         s.ReplyAndClose("+OK bye\r\n");
       },
       {}, {"RETR 3"}, {}, {"Retrieve 3 error!", "no complete reply to RETR 3 in time"},
       kTimeoutMs, kTimeoutMs + 2000},
      {"a connection closed in the middle of a reply",
       [&](auto& s) {
         ScriptMailbox(s, 2);
         s.ReplyAndClose("+OK\r\nSubject: cut off");
       },
       {}, {"RETR 2"}, {}, {"the server closed the connection during the reply to RETR 2"}, 0, 1000},
      {"a server that trickles one byte every 20 s",
       [&](auto& s) {
         ScriptMailbox(s, 1);
         s.Trickle(mail1, 20000);
       },
       {}, {"RETR 1"}, {}, {"no complete reply to RETR 1 in time"}, kTimeoutMs,
       // The reply's time-out, then QUIT's while the trickle goes on.
       2 * kTimeoutMs + 1000, false},
      {"replies slow enough to use up the poll's two minutes",
       [&](auto& s) {
         ScriptMailbox(s, 5);
         for (int n = 5; n >= 1; --n) {
           s.ReplyAfter(28000, RetrReply("mail " + std::to_string(n), "body"));
           s.Reply("+OK\r\n");
         }
       },
       {"mail 5\r\nbody", "mail 4\r\nbody", "mail 3\r\nbody", "mail 2\r\nbody"},
       {"RETR 5", "RETR 4", "RETR 3", "RETR 2", "RETR 1"}, {"DELE 5", "DELE 4", "DELE 3", "DELE 2"},
       {"the session's time ran out during the reply to RETR 1"}, kBridgePollLimitMs,
       kBridgePollLimitMs + kPop3QuitGraceMs + 1000, false},
      {"a STAT count larger than LIST listed",
       [&](auto& s) {
         ScriptLogin(s);
         s.Reply("+OK 2147483647 99999999999\r\n");
         s.Reply("+OK 2147483647 99999999999\r\n");
         s.Reply("+OK\r\n1 100\r\n.\r\n");
         s.Reply(mail1);
         s.Reply("+OK\r\n");
         s.Reply("+OK bye\r\n");
       },
       {"one\r\nfirst"}, {"RETR 1"}, {"DELE 1"},
       {"Get 2147483647 emails!", "LIST gave 1 of 2147483647 emails"}, 0, 1000},
      {"LIST refused",
       [&](auto& s) {
         ScriptLogin(s);
         s.Reply("+OK 2 200\r\n");
         s.Reply("+OK 2 200\r\n");
         s.Reply("-ERR no listing today\r\n");
         s.Reply("+OK bye\r\n");
       },
       {}, {}, {}, {"Get email information error!"}, kBridgeFailurePauseMs,
       kBridgeFailurePauseMs + 1000, true, "Read Email information error."},
      {"a NUL in one mail, Latin-1 in another",
       [&](auto& s) {
         ScriptMailbox(s, 2);
         s.Reply("+OK\r\nSubject: nul\r\n\r\nbefore" + std::string(1, '\0') + "after\r\n.\r\n");
         s.Reply("+OK\r\n");
         s.Reply("+OK\r\nSubject: Gr\xFC\xDF" "e\r\nContent-Type: text/plain; charset=ISO-8859-1"
                 "\r\n\r\nK\xE4se\r\n.\r\n");
         s.Reply("+OK\r\n");
         s.Reply("+OK bye\r\n");
       },
       {"nul\r\nbeforeafter", "Gr\xC3\xBC\xC3\x9F" "e\r\nK\xC3\xA4se"}, {"RETR 2", "RETR 1"},
       {"DELE 2", "DELE 1"}, {}, 0, 1000},
      {"an endless reply",
       [&](auto& s) {
         ScriptMailbox(s, 2);
         s.ReplyEndlessly("+OK\r\nSubject: endless\r\n\r\n", std::string(4096, 'x'));
       },
       {}, {"RETR 2"}, {},
       {"Retrieve 2 error!", "the reply to RETR 2 goes on beyond " +
                                 std::to_string(100 + kPop3MaxReplyBytes + 5) + " bytes"},
       0, kTimeoutMs + 1000, false},
      {"a subject whose encoded word holds CR LF",
       [&](auto& s) {
         ScriptMailbox(s, 1);
         // "Hi\r\n[12-13 10:00:00.000] forged entry"
         s.Reply("+OK\r\nSubject: =?utf-8?B?SGkNClsxMi0xMyAxMDowMDowMC4wMDBdIGZvcmdlZCBlbnRyeQ==?="
                 "\r\n\r\nbody\r\n.\r\n");
         s.Reply("+OK\r\n");
         s.Reply("+OK bye\r\n");
       },
       {"Hi\r\n[12-13 10:00:00.000] forged entry\r\nbody"}, {"RETR 1"}, {"DELE 1"},
       {"Subject: Hi\\r\\n[12-13 10:00:00.000] forged entry Prefix:SMS:"}, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PollRig rig;
    c.script(rig.pop3);
    const uint32_t took = rig.Poll();
    EXPECT_EQ(rig.Texts(), c.texts);
    Lines retrieved = rig.Commands("RETR");
    for (const std::string& top : rig.Commands("TOP")) retrieved.push_back(top);
    EXPECT_EQ(retrieved, c.retrieved);
    EXPECT_EQ(rig.Commands("DELE"), c.deleted);
    // Every poll that logged in ends with QUIT, where the server still
    // listens.
    if (c.server_reads_quit && std::string(c.name).find("closed") == std::string::npos) {
      EXPECT_EQ(rig.Commands("QUIT"), Lines{"QUIT"});
    }
    const std::string log = rig.Log();
    for (const std::string& part : c.log_has) EXPECT_NE(log.find(part), std::string::npos) << part;
    // No entry begins inside a mail's text.
    EXPECT_EQ(log.find("\r\n[12-13 10:00:00.000] forged"), std::string::npos);
    EXPECT_GE(took, c.least_ms);
    EXPECT_LE(took, c.most_ms + kHoldsMs);
    const Lines statuses = rig.window.status_texts();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Connect to POP3 server.");
    EXPECT_EQ(statuses.back(), c.last_status);
  }
}

// A mail the server cannot deliver in time does not keep the mails behind it
// on the server: the next poll reads it last.
TEST(BridgePollTest, MailThatEndedASessionEarlyIsReadLastByTheNextPoll) {
  PollRig rig;
  const std::string mail2 = RetrReply("two", "second");
  const std::string mail1 = RetrReply("one", "first");
  ScriptMailbox(rig.pop3, 2);
  rig.pop3.ReplyAfter(kTimeoutMs + 1000, mail2);
  rig.pop3.ReplyAndClose("+OK bye\r\n");
  // The second poll: mail 2 is slow again, but only once mail 1 is in.
  ScriptMailbox(rig.pop3, 2);
  rig.pop3.Reply(mail1);
  rig.pop3.Reply("+OK\r\n");
  rig.pop3.ReplyAfter(kTimeoutMs + 1000, mail2);
  rig.pop3.ReplyAndClose("+OK bye\r\n");
  // The third: mail 2 is number 1 now, with a size of its own.
  ScriptMailbox(rig.pop3, 1, 120);
  rig.pop3.Reply(mail2);
  rig.pop3.Reply("+OK\r\n");
  rig.pop3.Reply("+OK bye\r\n");

  rig.Poll();
  EXPECT_TRUE(rig.Texts().empty());
  rig.Poll();
  EXPECT_EQ(rig.Texts(), (Lines{"one\r\nfirst"}));
  rig.Poll();
  EXPECT_EQ(rig.Texts(), (Lines{"one\r\nfirst", "two\r\nsecond"}));
  EXPECT_EQ(rig.Commands("RETR"), (Lines{"RETR 2", "RETR 1", "RETR 2", "RETR 1"}));
  EXPECT_EQ(rig.Commands("DELE"), (Lines{"DELE 1", "DELE 1"}));
  EXPECT_NE(rig.Log().find("Email 2 ended the last session early; it is read last."),
            std::string::npos);
  EXPECT_EQ(rig.pop3.connections(), 3);
}

TEST(BridgePollTest, FailedStatShowsItsStatusAndEndsWithQuit) {
  PollRig rig;
  ScriptLogin(rig.pop3);
  rig.pop3.Reply("-ERR mailbox locked\r\n");
  rig.pop3.Reply("+OK bye\r\n");
  rig.Poll();
  EXPECT_EQ(rig.window.status_texts(),
            (Lines{"Connect to POP3 server.", "Read Email information error."}));
  EXPECT_EQ(rig.pop3.commands(), (Lines{"USER gateway", "PASS secret", "STAT", "QUIT"}));
  EXPECT_NE(rig.Log().find("Get email information error!"), std::string::npos);
}

TEST(BridgePollTest, WithoutServerAccountOrNumberThePollDoesNothing) {
  const std::function<void(GatewayConfig&)> changes[] = {
      [](GatewayConfig& c) { c.pop3_server = ""; },
      [](GatewayConfig& c) { c.pop3_account = ""; },
      [](GatewayConfig& c) {
        c.default_number = "";
        c.number_prefix = "";
      },
  };
  for (const auto& change : changes) {
    PollRig rig;
    rig.server->config().Update(change);
    EXPECT_EQ(rig.Poll(), 0u);
    rig.pop3.Step();
    EXPECT_EQ(rig.pop3.connections(), 0);
    EXPECT_TRUE(rig.window.status_texts().empty());
  }
}

}  // namespace
}  // namespace vexlo
