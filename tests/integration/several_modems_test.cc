// Several gateways, one per modem, on one PostgreSQL database, with the recipe
// of examples/several-modems applied as an operator applies it: the default
// tables and schema.sql with psql, select.sql, claim.sql and update.sql with
// vexlo-config set. Each test works in a schema of its own on the test server
// (other test programs use the same server at the same time); the gateways'
// connection strings put their sessions there.
//
// The recipe's statements on plain sessions first, then the built program:
// two gateways in program directories of their own, each with its COM1 on a
// simulated modem, which records every PDU it receives, and so shows which
// modem sent which row. Real time; the bounds are loose.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/database_error.h"
#include "database/database_session.h"
#include "gateway/log_file.h"
#include "gtest/gtest.h"
#include "pipelines/sql_scripts.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/environment.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/sms_pdu.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RunningApp;
using SteadyClock = std::chrono::steady_clock;

constexpr char kRecipeDir[] = VEXLO_SOURCE_DIR "/examples/several-modems";
constexpr char kPhone[] = "+15557654321";

using testing::EnvText;

// A file of the recipe: exactly the text of the setting, as the shell's $(cat
// file) hands it over (without the line end).
std::string RecipeFile(const std::string& name) {
  std::string text;
  EXPECT_TRUE(ReadWholeFile(std::string(kRecipeDir) + "/" + name, &text)) << name;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The script for gateway `number`: {GATEWAY} replaced, as the README says.
std::string ForGateway(std::string script, int number) {
  const std::string placeholder = "{GATEWAY}";
  for (size_t at = script.find(placeholder); at != std::string::npos;
       at = script.find(placeholder, at)) {
    script.replace(at, placeholder.size(), std::to_string(number));
  }
  return script;
}

// The value of `key` in an ODBC connection string ("Server", "Port", ...).
std::string ConnectionValue(const std::string& connection, const std::string& key) {
  const std::string prefix = key + "=";
  size_t start = 0;
  while (start < connection.size()) {
    size_t end = connection.find(';', start);
    if (end == std::string::npos) end = connection.size();
    const std::string part = connection.substr(start, end - start);
    if (part.starts_with(prefix)) return part.substr(prefix.size());
    start = end + 1;
  }
  return "";
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// A schema of the test's own on the test PostgreSQL server, with the default
// tables of schema/postgresql.sql and the recipe's schema.sql, both run with
// psql as the README says. Dropped with everything in it at the end.
class RecipeDatabase {
 public:
  RecipeDatabase() : schema_("several_modems_" + std::to_string(getpid())) {
    if (EnvText("VEXLO_PG_CONNECTION").empty()) {
      ADD_FAILURE() << "VEXLO_PG_CONNECTION is not set: start the test PostgreSQL server "
                       "(scripts/test-services)";
      return;
    }
    Psql("", "-c " + ShellQuoted("drop schema if exists " + schema_ + " cascade; create schema " +
                                 schema_));
    Psql(schema_, "-f " + ShellQuoted(VEXLO_SOURCE_DIR "/schema/postgresql.sql") + " -f " +
                      ShellQuoted(std::string(kRecipeDir) + "/schema.sql"));
    ready_ = !::testing::Test::HasFailure();
  }
  ~RecipeDatabase() {
    if (!EnvText("VEXLO_PG_CONNECTION").empty()) {
      Psql("", "-c " + ShellQuoted("drop schema if exists " + schema_ + " cascade"));
    }
  }
  RecipeDatabase(const RecipeDatabase&) = delete;
  RecipeDatabase& operator=(const RecipeDatabase&) = delete;

  bool ready() const { return ready_; }

  // The gateways' connection string: the test server, in this schema.
  std::string connection() const {
    return EnvText("VEXLO_PG_CONNECTION") + ";ConnSettings=SET search_path TO " + schema_;
  }

  // A session of its own, as each gateway has one.
  std::unique_ptr<DatabaseSession> NewSession() {
    auto session = std::make_unique<DatabaseSession>(&log_);
    session->SetConnectionString(connection());
    session->set_user(EnvText("VEXLO_PG_USER"));
    session->set_password(EnvText("VEXLO_PG_PASSWORD"));
    session->OpenDB();
    return session;
  }

 private:
  // Runs psql on the test server with `arguments`; in `schema` unless empty.
  void Psql(const std::string& schema, const std::string& arguments) {
    const std::string connection = EnvText("VEXLO_PG_CONNECTION");
    std::string command = "PGPASSWORD=" + ShellQuoted(EnvText("VEXLO_PG_PASSWORD"));
    if (!schema.empty()) command += " PGOPTIONS=" + ShellQuoted("-c search_path=" + schema);
    command += " psql -X -q -v ON_ERROR_STOP=1 -h " +
               ShellQuoted(ConnectionValue(connection, "Server")) + " -p " +
               ShellQuoted(ConnectionValue(connection, "Port")) + " -U " +
               ShellQuoted(EnvText("VEXLO_PG_USER")) + " -d " +
               ShellQuoted(ConnectionValue(connection, "Database")) + " " + arguments + " 2>&1";
    FILE* psql = popen(command.c_str(), "r");
    ASSERT_NE(psql, nullptr) << command;
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), psql)) > 0) output.append(buffer, got);
    EXPECT_EQ(pclose(psql), 0) << command << "\n" << output;
  }

  const std::string schema_;
  bool ready_ = false;
  VirtualClock clock_;
  LogFile log_{&clock_};  // Not enabled: writes nothing.
};

// Inserts rows "Row 001" ... as an application does; returns their bodies.
std::vector<std::string> AddWaitingRows(DatabaseSession& database, int count) {
  std::vector<std::string> bodies;
  for (int i = 1; i <= count; ++i) {
    char body[16];
    std::snprintf(body, sizeof(body), "Row %03d", i);
    bodies.emplace_back(body);
    database.ExecuteSql(std::string("insert into smsout(phone, msgbody, status) values('") +
                        kPhone + "', '" + body + "', 0)");
  }
  return bodies;
}

// --- The recipe's statements, as the gateway expands and derives them, on
// plain sessions of the test server.

class RecipeStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(database_.ready());
    first_ = database_.NewSession();
    second_ = database_.NewSession();
    AddWaitingRows(*first_, 12);
  }

  // The msgids of the rows that the select script lists on `session`.
  std::vector<int> Select(DatabaseSession& session) {
    std::vector<int> ids;
    EXPECT_TRUE(session.TryOpenQuery(ExpandSelectScript(select_)));
    for (; !session.IsEof(); session.MoveNext()) ids.push_back(session.GetFieldInt(kMsgIdColumn));
    return ids;
  }
  // The count statement that the gateway derives from the select script.
  int Count(DatabaseSession& session) {
    const std::optional<std::string> count = DeriveCountStatement(select_);
    EXPECT_TRUE(count.has_value());
    EXPECT_TRUE(session.TryOpenQuery(count.value_or("")));
    return session.GetFieldInt(kCountColumn);
  }
  // Whether the claim script takes row `id` for `session`.
  bool Claim(DatabaseSession& session, int id) {
    return session.ExecuteFindsRow(ExpandClaimScript(claim_, std::to_string(id)));
  }

  RecipeDatabase database_;
  const std::string select_ = RecipeFile("select.sql");
  const std::string claim_ = RecipeFile("claim.sql");
  std::unique_ptr<DatabaseSession> first_;
  std::unique_ptr<DatabaseSession> second_;
};

TEST_F(RecipeStatementsTest, ARowIsClaimedByOneGatewayOnlyAndTheSelectHoldsNothing) {
  // Both gateways list the same oldest rows: listing takes nothing.
  EXPECT_EQ(Select(*first_), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Select(*second_), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(Claim(*first_, 1));
  EXPECT_FALSE(Claim(*second_, 1));
  EXPECT_TRUE(Claim(*second_, 2));
  EXPECT_FALSE(Claim(*first_, 2));
  // A gateway's own claim is its own; no row that does not wait.
  EXPECT_TRUE(Claim(*first_, 1));
  EXPECT_FALSE(Claim(*first_, 99));
  // The claims live in the sessions, not in the select's rows.
  std::unique_ptr<DatabaseSession> third = database_.NewSession();
  EXPECT_EQ(Select(*third), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(RecipeStatementsTest, TheCountLetsGoOfTheClaimsOfTheLastRun) {
  EXPECT_TRUE(Claim(*first_, 1));
  // The count of the next poll, every poll interval, whatever the modem.
  EXPECT_EQ(Count(*first_), 12);
  EXPECT_TRUE(Claim(*second_, 1));
  // The other gateway's claim stays, and its row is counted.
  EXPECT_EQ(Count(*first_), 12);
  EXPECT_FALSE(Claim(*first_, 1));
}

TEST_F(RecipeStatementsTest, AGatewayThatEndsLetsGoOfItsClaim) {
  EXPECT_TRUE(Claim(*first_, 1));
  first_->CloseDB();
  // The server ends the session a moment after the connection closed.
  const auto deadline = SteadyClock::now() + seconds(10);
  bool claimed = Claim(*second_, 1);
  while (!claimed && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
    claimed = Claim(*second_, 1);
  }
  EXPECT_TRUE(claimed);
}

TEST_F(RecipeStatementsTest, ASentOrFailedRowIsNeverClaimedAgainAndNamesItsGateway) {
  const std::string update = ForGateway(RecipeFile("update.sql"), 1);
  // The second gateway listed the rows before the first one sent them.
  EXPECT_EQ(Select(*second_), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(Claim(*first_, 1));
  EXPECT_TRUE(Claim(*first_, 2));
  first_->ExecuteSql(ExpandUpdateScript(update, "1", 1));
  first_->ExecuteSql(ExpandUpdateScript(update, "2", -1));
  EXPECT_EQ(Count(*first_), 10);  // Lets go of both claims.
  EXPECT_FALSE(Claim(*second_, 1));
  EXPECT_FALSE(Claim(*second_, 2));
  EXPECT_TRUE(Claim(*second_, 3));
  EXPECT_EQ(Select(*second_), (std::vector<int>{3, 4, 5, 6, 7}));
  ASSERT_TRUE(
      first_->TryOpenQuery("select status, sent_by from smsout where msgid in (1, 2) "
                           "order by msgid"));
  EXPECT_EQ(first_->GetFieldInt("status"), 1);
  EXPECT_EQ(first_->GetFieldInt("sent_by"), 1);
  first_->MoveNext();
  EXPECT_EQ(first_->GetFieldInt("status"), -1);
  EXPECT_EQ(first_->GetFieldInt("sent_by"), 1);
}

// --- The built program: two gateways on one database.

// One gateway: the program in a directory of its own, COM1 on its own
// simulated modem.
struct Gateway {
  explicit Gateway(int gateway_number) : number(gateway_number) { modem.LinkAs(dir.File("com1")); }

  // What the modem received, as the texts that went out (without the blank
  // that the gateway adds to every text), in order.
  std::vector<std::string> SentTexts() const {
    std::vector<std::string> texts;
    for (const std::string& pdu : modem.SentPdus()) {
      const GSM_SMSMessage message = testing::DecodeSubmitPdu(pdu);
      std::string text = testing::Utf8FromGammu(message.Text);
      if (!text.empty() && text.back() == ' ') text.pop_back();
      texts.push_back(text);
    }
    return texts;
  }

  const int number;
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  std::unique_ptr<RunningApp> app;
};

class SeveralModemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(database_.ready());
    session_ = database_.NewSession();
  }
  void TearDown() override {
    for (Gateway* gateway : {&first_, &second_}) {
      if (gateway->app) {
        milliseconds took{};
        gateway->app->StopWith(SIGTERM, &took);
      }
    }
  }

  // The recipe's settings, made with vexlo-config as its README says, and
  // `more` of the test's own.
  void Configure(Gateway& gateway, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {
        "set",
        "db_connection_string=" + database_.connection(),
        "db_user=" + EnvText("VEXLO_PG_USER"),
        "db_password=" + EnvText("VEXLO_PG_PASSWORD"),
        "poll_interval=1",
        "select_script=" + RecipeFile("select.sql"),
        "claim_script=" + RecipeFile("claim.sql"),
        "update_script=" + ForGateway(RecipeFile("update.sql"), gateway.number)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    RunningApp config(gateway.dir.path(), "vexlo-config", arguments, {}, true);
    ASSERT_EQ(config.WaitForExit(seconds(30)), 0) << config.output();
  }

  void Start(Gateway& gateway) {
    gateway.app = std::make_unique<RunningApp>(gateway.dir.path(), "-app");
  }

  int WaitingRows() {
    EXPECT_TRUE(session_->TryOpenQuery("select count(*) as zcount from smsout where status=0"));
    return session_->GetFieldInt("zcount");
  }

  // Waits until no row waits any more, or `limit` runs out; reads the
  // gateways' output meanwhile, so that they never block on it.
  bool WaitUntilNoneWaits(milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (SteadyClock::now() < deadline) {
      if (WaitingRows() == 0) return true;
      for (Gateway* gateway : {&first_, &second_}) {
        if (gateway->app) gateway->app->WaitForOutput("\x01", milliseconds(250));
      }
    }
    return WaitingRows() == 0;
  }

  // Status and sent_by of every row, by its body.
  struct Outcome {
    int status = 0;
    int sent_by = 0;
  };
  std::map<std::string, Outcome> Outcomes() {
    std::map<std::string, Outcome> outcomes;
    EXPECT_TRUE(session_->TryOpenQuery("select msgbody, status, sent_by from smsout"));
    for (; !session_->IsEof(); session_->MoveNext()) {
      outcomes[session_->GetFieldText("msgbody")] = {session_->GetFieldInt("status"),
                                                     session_->GetFieldInt("sent_by")};
    }
    return outcomes;
  }

  std::string Output() const {
    std::string output;
    for (const Gateway* gateway : {&first_, &second_}) {
      if (gateway->app) {
        output += "--- gateway " + std::to_string(gateway->number) + ":\n" + gateway->app->output();
      }
    }
    return output;
  }

  RecipeDatabase database_;
  std::unique_ptr<DatabaseSession> session_;
  Gateway first_{1};
  Gateway second_{2};
};

std::multiset<std::string> AsMultiset(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

TEST_F(SeveralModemsTest, TwoGatewaysShareTheRowsAndSendEachExactlyOnce) {
  const std::vector<std::string> bodies = AddWaitingRows(*session_, 100);
  Configure(first_);
  Configure(second_);
  const auto start = SteadyClock::now();
  Start(first_);
  Start(second_);
  ASSERT_TRUE(WaitUntilNoneWaits(seconds(900))) << Output();
  const auto took = std::chrono::duration_cast<seconds>(SteadyClock::now() - start);

  const std::vector<std::string> first_texts = first_.SentTexts();
  const std::vector<std::string> second_texts = second_.SentTexts();
  std::multiset<std::string> sent = AsMultiset(first_texts);
  sent.merge(AsMultiset(second_texts));
  EXPECT_EQ(sent, AsMultiset(bodies));
  EXPECT_GT(first_texts.size(), 0u);
  EXPECT_GT(second_texts.size(), 0u);
  const std::set<std::string> by_first(first_texts.begin(), first_texts.end());
  for (const auto& [body, outcome] : Outcomes()) {
    EXPECT_EQ(outcome.status, 1) << body;
    EXPECT_EQ(outcome.sent_by, by_first.count(body) != 0 ? 1 : 2) << body;
  }
  std::printf("100 rows: %zu by the first modem, %zu by the second, in %lld s\n",
              first_texts.size(), second_texts.size(), static_cast<long long>(took.count()));
}

TEST_F(SeveralModemsTest, WhenOneGatewayIsKilledTheOtherSendsTheRest) {
  const std::vector<std::string> bodies = AddWaitingRows(*session_, 100);
  Configure(first_);
  Configure(second_);
  Start(first_);
  Start(second_);
  // Part-way: the first modem has sent a good part of its share.
  ASSERT_TRUE(first_.modem.WaitForSentPdus(30, seconds(600))) << Output();
  milliseconds took{};
  first_.app->StopWith(SIGKILL, &took);
  first_.app.reset();
  const auto killed = SteadyClock::now();
  const std::vector<std::string> first_texts = first_.SentTexts();
  const int left = WaitingRows();

  // The second gateway alone: a few seconds a row, and the time-out on top.
  ASSERT_TRUE(WaitUntilNoneWaits(seconds(10 * left + 120))) << Output();
  const auto rest_took = std::chrono::duration_cast<seconds>(SteadyClock::now() - killed);

  const std::vector<std::string> second_texts = second_.SentTexts();
  const std::multiset<std::string> by_second = AsMultiset(second_texts);
  // Nothing twice from one modem.
  EXPECT_EQ(std::set<std::string>(first_texts.begin(), first_texts.end()).size(),
            first_texts.size());
  EXPECT_EQ(std::set<std::string>(by_second.begin(), by_second.end()).size(), by_second.size());
  // Every row went out; the only one that may have gone out twice is the
  // one that the first modem was being handed at the kill.
  std::set<std::string> twice;
  for (const std::string& text : first_texts) {
    if (by_second.count(text) != 0) twice.insert(text);
  }
  EXPECT_LE(twice.size(), 1u);
  if (!twice.empty()) {
    EXPECT_EQ(*twice.begin(), first_texts.back());
  }
  std::set<std::string> sent(first_texts.begin(), first_texts.end());
  sent.insert(second_texts.begin(), second_texts.end());
  EXPECT_EQ(sent, std::set<std::string>(bodies.begin(), bodies.end()));
  for (const auto& [body, outcome] : Outcomes()) {
    EXPECT_EQ(outcome.status, 1) << body;
    EXPECT_EQ(outcome.sent_by, by_second.count(body) != 0 ? 2 : 1) << body;
  }
  std::printf(
      "killed after %zu rows by the first modem; the second sent %d waiting rows in %lld s "
      "(%zu sent twice), %zu in all\n",
      first_texts.size(), left, static_cast<long long>(rest_took.count()), twice.size(),
      second_texts.size());
}

TEST_F(SeveralModemsTest, AGatewayOutsideItsSendingPeriodHoldsNoRows) {
  const std::vector<std::string> bodies = AddWaitingRows(*session_, 5);
  // An empty sending period: the first gateway counts the rows every poll
  // interval and never sends.
  Configure(first_, {"sending_period_limit=1", "period_start_index=0", "period_end_index=0"});
  Configure(second_);
  Start(first_);
  ASSERT_TRUE(first_.app->WaitForOutput("] Sending period exceeded.\n", seconds(60))) << Output();
  ASSERT_TRUE(
      first_.app->WaitForOutput("] Query database.\n", seconds(30), first_.app->output().size()))
      << Output();
  Start(second_);
  ASSERT_TRUE(WaitUntilNoneWaits(seconds(300))) << Output();
  EXPECT_TRUE(first_.SentTexts().empty());
  EXPECT_EQ(AsMultiset(second_.SentTexts()), AsMultiset(bodies));
}

}  // namespace
}  // namespace vexlo
