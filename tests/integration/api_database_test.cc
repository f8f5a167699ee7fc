// ApiDatabase against the real databases, through their ODBC drivers, on the
// shipped tables with the HTTP interface's columns added by the shipped
// schema files.
#include "api/api_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "api/gateway_api.h"
#include "config/config.h"
#include "config/config_extension.h"
#include "config/feature_settings.h"
#include "database/database_error.h"
#include "database/database_session.h"
#include "database/odbc_text.h"
#include "gateway/gateway_state.h"
#include "gateway/log_file.h"
#include "gateway/status.h"
#include "pipelines/sql_scripts.h"
#include "tests/fixtures/environment.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using ::vexlo::testing::TempDir;
using Code = ApiStatus::Code;

using testing::EnvText;

// Runs ApiDatabase against SQLite, PostgreSQL and MariaDB, with each case instantiated once per
// product. For every test, SetUp builds the fixture's own outbox and inbox tables from the shipped
// schema files and places one received row in them before the HTTP interface's columns exist. It
// then builds the ApiDatabase under test in api_. A separate worker_ session on its own connection
// plays the gateway: it checks the rows the API wrote and changes them to move a message through
// its states. Every script the fixture runs goes through Tables, which points it at the fixture's
// tables. Two further tests cover SQLite without the fixture: a worker racing four sending
// threads, and the default database file.
std::string ReadSchema(const std::string& relative) {
  std::ifstream in(std::string(VEXLO_SOURCE_DIR) + "/schema/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searching resumes after the inserted text, so a replacement that contains `from` is not expanded
// again. For example, "smsout smsout" with "smsout" → "smsout_api7" replaces at 0, resumes at 11
// and finds the second at 12.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

using testing::Product;
using testing::ProductName;

// One database the backend is tested against, reached as scripts/test-services
// tells through the environment.
struct Backend {
  std::string schema;  // The name of the shipped schema files.
  // Left empty for SQLite, because SetUp fills user and password only for the servers.
  std::string connection;
  std::string user;
  std::string password;
  // SQLite's is a file in a missing directory; the servers refuse a wrong
  // password.
  std::string unreachable;
  // Table names unique among the tests that share a server.
  std::string suffix;
};

// Each test gets fresh tables, a worker_ session for direct SQL, and an api_ already configured
// for those tables.
class ApiDatabaseTest : public ::testing::TestWithParam<Product> {
 protected:
  // The order matters: the table names come first, because NewSession, DropTables and Tables all
  // use them; the schema comes next, and ApiDatabase comes last, once its columns exist.
  void SetUp() override {
    if (GetParam() == Product::kSqlite) {
      backend_.schema = "sqlite.sql";
      backend_.connection = "Driver=SQLite3;Database=" + dir_.File("sms.db");
      backend_.unreachable = "Driver=SQLite3;Database=" + dir_.File("missing/sms.db");
    } else if (GetParam() == Product::kPostgres) {
      ASSERT_FALSE(EnvText("VEXLO_PG_CONNECTION").empty())
          << "VEXLO_PG_CONNECTION is not set: start the test PostgreSQL server "
             "(scripts/test-services)";
      backend_.schema = "postgresql.sql";
      backend_.connection = EnvText("VEXLO_PG_CONNECTION");
      backend_.user = EnvText("VEXLO_PG_USER");
      backend_.password = EnvText("VEXLO_PG_PASSWORD");
    } else {
      ASSERT_FALSE(EnvText("VEXLO_MARIADB_CONNECTION").empty())
          << "VEXLO_MARIADB_CONNECTION is not set: start the test MariaDB server "
             "(scripts/test-services)";
      backend_.schema = "mariadb.sql";
      backend_.connection = EnvText("VEXLO_MARIADB_CONNECTION");
      backend_.user = EnvText("VEXLO_MARIADB_USER");
      backend_.password = EnvText("VEXLO_MARIADB_PASSWORD");
    }
    if (GetParam() != Product::kSqlite) {
      // The process id keeps tables apart when several test processes share one server. SQLite
      // needs no suffix because its file lives in this test's own TempDir.
      backend_.suffix = "_api" + std::to_string(getpid());
    }
    outbox_ = "smsout" + backend_.suffix;
    inbox_ = "smsin" + backend_.suffix;
    worker_ = NewSession();
    // Dropping first lets the schema's create statements start from no tables.
    DropTables();
    RunSchema(backend_.schema);
    // A row from before the columns: it gets an id too.
    ASSERT_EQ(worker_->ExecuteSql(Tables(
                  ExpandInsertScript(kDefaultInsertScript, "+100", "old", "2026-12-01 08:00:00"))),
              StatementResult::kDone);
    // Adds the HTTP interface's columns on top of the base tables, after the older row is already
    // present.
    RunSchema("http-api/" + backend_.schema);
    // Only PostgreSQL and MariaDB know ADD COLUMN IF NOT EXISTS.
    if (GetParam() != Product::kSqlite) RunSchema("http-api/" + backend_.schema);
    // Built only now, so the API's first connection sees the finished tables.
    api_ = std::make_unique<ApiDatabase>(&log_, Settings());
  }

  // The API's connection is released before the worker drops the tables. SQLite is skipped because
  // its file goes away with dir_.
  void TearDown() override {
    api_.reset();
    if (worker_ != nullptr && GetParam() != Product::kSqlite) DropTables();
  }

  // Returns a session set up with the backend's connection string and credentials. The same helper
  // serves the worker and any extra connection.
  std::unique_ptr<DatabaseSession> NewSession() {
    auto session = std::make_unique<DatabaseSession>(&log_);
    session->SetConnectionString(backend_.connection);
    session->set_user(backend_.user);
    session->set_password(backend_.password);
    return session;
  }

  // `sql` on the shipped tables made the test's.
  std::string Tables(const std::string& sql) const {
    // Outbox names are replaced before inbox names. Neither suffix holds "smsin" or "smsout", so
    // no name is rewritten twice.
    return ReplaceAll(ReplaceAll(sql, "smsout", outbox_), "smsin", inbox_);
  }

  // An empty text means the schema file could not be read, so the helper fails there instead of
  // running nothing.
  void RunSchema(const std::string& file) {
    const std::string schema = ReadSchema(file);
    ASSERT_FALSE(schema.empty()) << file;
    for (const std::string& statement : SplitSqlStatements(schema)) {
      ASSERT_EQ(worker_->ExecuteSql(Tables(statement)), StatementResult::kDone) << statement;
    }
  }

  // Each table is dropped in its own try block, so a failure on the outbox still lets the inbox be
  // dropped.
  void DropTables() {
    for (const std::string& table : {outbox_, inbox_}) {
      try {
        worker_->ExecuteSql("drop table if exists " + table);
      } catch (const DatabaseError&) {
        // A test ruined the database on purpose.
      }
    }
  }

  // Gives the API the worker's credentials, with all four scripts pointed at the fixture's tables.
  ApiDatabaseSettings Settings() const {
    return {.connection_string = backend_.connection,
            .user = backend_.user,
            .password = backend_.password,
            .insert_script = Tables(kDefaultApiInsertScript),
            .state_script = Tables(kDefaultApiStateScript),
            .inbox_script = Tables(kDefaultApiInboxScript),
            .select_script = Tables(kDefaultSelectScript)};
  }

  // The count is read back by its alias, zcount.
  int CountOutgoing() {
    EXPECT_TRUE(worker_->TryOpenQuery("select count(*) as zcount from " + outbox_));
    return worker_->GetFieldInt("zcount");
  }

  // ExecuteFindsRow makes the test fail when no row has this id, rather than letting the update
  // silently change nothing.
  void SetOutgoing(int64_t id, const std::string& assignments) {
    ASSERT_TRUE(worker_->ExecuteFindsRow("update " + outbox_ + " set " + assignments +
                                         " where msgid=" + std::to_string(id)));
  }

  TempDir dir_;
  VirtualClock clock_;
  // Declared after clock_, because members are built in declaration order and the log needs the
  // clock's address.
  LogFile log_{&clock_};
  Backend backend_;
  std::string outbox_;
  std::string inbox_;
  // Stands in for the gateway's worker, on a connection of its own.
  std::unique_ptr<DatabaseSession> worker_;
  std::unique_ptr<ApiDatabase> api_;
};

// Each case sends once and reads back each row by the id returned for it.
TEST_P(ApiDatabaseTest, SendMakesOneWaitingRowPerRecipient) {
  const struct {
    const char* name;
    std::vector<std::string> recipients;
    std::string text;
  } cases[] = {
      {"one recipient", {"+4915100001"}, "Hello"},
      {"two recipients", {"+4915100002", "+4915100003"}, "Hello both"},
      {"a quote and an emoji arrive as sent", {"+4915100004"}, "It's \xF0\x9F\x98\x80 -- ok\\"},
  };
  // Carried across the cases, so ids must keep rising from one send to the next and not only
  // within a send.
  int64_t last = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> ids;
    const ApiStatus status = api_->Send(c.recipients, c.text, &ids);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(ids.size(), c.recipients.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_GT(ids[i], last);
      last = ids[i];
      ASSERT_TRUE(worker_->TryOpenQuery("select phone, msgbody, status, created from " + outbox_ +
                                        " where msgid=" + std::to_string(ids[i])));
      ASSERT_FALSE(worker_->IsEof());
      EXPECT_EQ(worker_->GetFieldText("phone"), c.recipients[i]);
      EXPECT_EQ(worker_->GetFieldText("msgbody"), c.text);
      EXPECT_EQ(worker_->GetFieldInt("status"), 0);
      EXPECT_FALSE(worker_->GetFieldText("created").empty());
    }
  }
}

// The cases change one row in turn: the row starts as inserted, then gets status 1, then status
// -1. The state name follows the status column: 0 is waiting, 1 is sent, -1 is failed.
TEST_P(ApiDatabaseTest, StateFollowsTheRow) {
  std::vector<int64_t> ids;
  ASSERT_TRUE(api_->Send({"+4915100001"}, "Hi", &ids).ok());
  ASSERT_EQ(ids.size(), 1u);
  const struct {
    const char* assignments;  // nullptr: the row as inserted.
    const char* state;
  } cases[] = {
      {nullptr, "waiting"},
      {"status=1", "sent"},
      {"status=-1", "failed"},
  };
  // With no delivery-reports columns, delivery_time stays empty in every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    if (c.assignments != nullptr) SetOutgoing(ids[0], c.assignments);
    ApiMessageState state;
    const ApiStatus status = api_->State(ids[0], &state);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(state.id, ids[0]);
    EXPECT_EQ(state.state, c.state);
    EXPECT_EQ(state.recipient, "+4915100001");
    EXPECT_EQ(state.delivery_time, "");
    // Local "YYYY-MM-DD HH:MM:SS", as the database made it.
    EXPECT_EQ(state.created.size(), 19u) << state.created;
  }
}

// The delivery-reports schema adds the delivery columns to the fixture's outbox.
TEST_P(ApiDatabaseTest, StateTakesTheDeliveryReportOnceThereIsOne) {
  RunSchema("delivery-reports/" + backend_.schema);
  std::vector<int64_t> ids;
  ASSERT_TRUE(api_->Send({"+4915100001"}, "Hi", &ids).ok());
  ApiMessageState state;
  ASSERT_TRUE(api_->State(ids[0], &state).ok());
  EXPECT_EQ(state.state, "waiting");

  // Once a delivery value is present, the state and time come from it and not from status=1's
  // "sent".
  SetOutgoing(ids[0],
              "status=1, delivery='delivered', delivery_code=0, "
              "delivery_time='2026-12-14 10:21:30'");
  const ApiStatus status = api_->State(ids[0], &state);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(state.state, "delivered");
  EXPECT_EQ(state.delivery_time, "2026-12-14 10:21:30");
  EXPECT_EQ(state.recipient, "+4915100001");
}

// Three rows are sent. The first is backdated and the third is marked sent, which leaves two
// waiting, the oldest from the start of the year. After the first fails, only the fresh second row
// is left, and it is under an hour old.
TEST_P(ApiDatabaseTest, QueueCountsTheWaitingRowsAndTheAgeOfTheOldest) {
  ApiQueue queue;
  ASSERT_TRUE(api_->Queue(&queue).ok());
  EXPECT_EQ(queue.waiting, 0);
  EXPECT_EQ(queue.oldest_age_seconds, 0);

  std::vector<int64_t> ids;
  ASSERT_TRUE(api_->Send({"+4915100001", "+4915100002", "+4915100003"}, "x", &ids).ok());
  // The backdated row is the one the age must come from.
  SetOutgoing(ids[0], "created='2026-01-01 00:00:00'");
  SetOutgoing(ids[2], "status=1");
  ASSERT_TRUE(api_->Queue(&queue).ok());
  EXPECT_EQ(queue.waiting, 2);
  // Days old, by the database's clock.
  EXPECT_GT(queue.oldest_age_seconds, 86400);

  // With the oldest waiting row gone, the age falls to that of a row made seconds ago.
  SetOutgoing(ids[0], "status=-1");
  ASSERT_TRUE(api_->Queue(&queue).ok());
  EXPECT_EQ(queue.waiting, 1);
  EXPECT_GE(queue.oldest_age_seconds, 0);
  EXPECT_LT(queue.oldest_age_seconds, 3600);

  // A table that keeps no creation time is counted without an age.
  ApiDatabaseSettings settings = Settings();
  // This script returns the inbox's single row, the "old" one from SetUp, with no created column.
  // The count is 1 and the age is -1.
  settings.select_script = "select phone as <PHONE> from " + inbox_ + " where 1=1";
  api_->Reconfigure(settings);
  const ApiStatus counted = api_->Queue(&queue);
  ASSERT_TRUE(counted.ok()) << counted.message;
  EXPECT_EQ(queue.waiting, 1);
  EXPECT_EQ(queue.oldest_age_seconds, -1);
}

// The running gateway's backend follows the configuration: a database or a
// script changed with the window or vexlo-config is used from the next
// request on, and no message goes to a database the gateway left.
TEST_P(ApiDatabaseTest, GatewayApiFollowsTheConfiguration) {
  // The ApiDatabase starts with empty settings; GatewayApi takes the database and scripts from
  // SharedConfig at each request.
  SharedConfig config;
  config.Update([&](GatewayConfig& c) {
    c.db_connection_string = backend_.connection;
    c.db_user = backend_.user;
    c.db_password = backend_.password;
    c.select_script = Tables(kDefaultSelectScript);
    SetExtensionValue(&c.extension, "api_insert_script", Tables(kDefaultApiInsertScript));
    SetExtensionValue(&c.extension, "api_state_script", Tables(kDefaultApiStateScript));
    SetExtensionValue(&c.extension, "api_inbox_script", Tables(kDefaultApiInboxScript));
  });
  GatewayState state;
  StatusReporter status(&state, &clock_);
  // The ApiDatabase's own empty settings are never what a request uses.
  GatewayApi api(std::make_unique<ApiDatabase>(&log_, ApiDatabaseSettings{}), &state, &config,
                 &status, &clock_);
  std::vector<int64_t> ids;
  ASSERT_TRUE(api.Send({"+4915100001"}, "first", &ids).ok());
  EXPECT_EQ(CountOutgoing(), 1);

  // Port 1 has no PostgreSQL server, so the next send must be unavailable and must leave the real
  // outbox untouched.
  config.Update([](GatewayConfig& c) {
    c.db_connection_string = "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Database=none";
  });
  EXPECT_EQ(api.Send({"+4915100002"}, "second", &ids).code, Code::kUnavailable);
  EXPECT_EQ(CountOutgoing(), 1);

  // Moving back with a changed insert script proves that both the connection and the script follow
  // the configuration. The literal's "smsout" is rewritten by Tables.
  config.Update([&](GatewayConfig& c) {
    c.db_connection_string = backend_.connection;
    SetExtensionValue(&c.extension, "api_insert_script",
                      Tables("insert into smsout(phone, msgbody, status) values('<PHONE>', "
                             "'marked <MSG>', 0) returning msgid"));
  });
  ASSERT_TRUE(api.Send({"+4915100003"}, "third", &ids).ok());
  EXPECT_EQ(CountOutgoing(), 2);
  // The test reads ids[0] as the row of the third send, and its text carries the script's prefix.
  ASSERT_TRUE(worker_->TryOpenQuery("select msgbody from " + outbox_ +
                                    " where msgid=" + std::to_string(ids[0])));
  EXPECT_EQ(worker_->GetFieldText("msgbody"), "marked third");
}

// Fresh tables hold a few rows, so this id names none.
TEST_P(ApiDatabaseTest, UnknownIdIsNotFound) {
  ApiMessageState state;
  EXPECT_EQ(api_->State(987654, &state).code, Code::kNotFound);
}

// Four rows are added with senders +201..+204 and times 09:01..09:04, which gives five rows with
// the SetUp row.
TEST_P(ApiDatabaseTest, InboxReadsTheRowsAfterAnIdUpToTheLimit) {
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(worker_->ExecuteSql(Tables(ExpandInsertScript(
                  kDefaultInsertScript, "+20" + std::to_string(i), "it's " + std::to_string(i),
                  "2026-12-14 09:0" + std::to_string(i) + ":00"))),
              StatementResult::kDone);
  }
  std::vector<ApiReceivedMessage> all;
  ASSERT_TRUE(api_->Inbox(0, 100, &all).ok());
  ASSERT_EQ(all.size(), 5u);
  // The row from before the columns comes first.
  EXPECT_EQ(all[0].sender, "+100");
  EXPECT_EQ(all[0].text, "old");
  EXPECT_EQ(all[0].time, "2026-12-01 08:00:00");
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_GT(all[i].id, all[i - 1].id);
    EXPECT_EQ(all[i].sender, "+20" + std::to_string(i));
    EXPECT_EQ(all[i].text, "it's " + std::to_string(i));
    EXPECT_EQ(all[i].time, "2026-12-14 09:0" + std::to_string(i) + ":00");
  }

  // Rows are taken strictly after `after`, up to `limit`. Starting after all[1] with a limit of 2
  // gives indexes 2 and 3; starting after the last id gives none.
  const struct {
    int64_t after;
    int limit;
    std::vector<size_t> expected;  // Indexes into `all`.
  } cases[] = {
      {0, 2, {0, 1}},
      {all[1].id, 2, {2, 3}},
      {all[3].id, 10, {4}},
      {all[4].id, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "after " << c.after << ", limit " << c.limit);
    std::vector<ApiReceivedMessage> messages;
    ASSERT_TRUE(api_->Inbox(c.after, c.limit, &messages).ok());
    ASSERT_EQ(messages.size(), c.expected.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].id, all[c.expected[i]].id);
    }
  }
}

// One good send first, so the count of 1 later shows that the failed calls added nothing.
TEST_P(ApiDatabaseTest, UnreachableDatabaseIsUnavailableAndChangesNothing) {
  std::vector<int64_t> ids;
  ASSERT_TRUE(api_->Send({"+4915100001"}, "before", &ids).ok());
  ApiDatabaseSettings settings = Settings();
  // SQLite cannot create a file in a directory that does not exist, while the servers refuse the
  // wrong password.
  if (GetParam() == Product::kSqlite) {
    settings.connection_string = backend_.unreachable;
  } else {
    settings.password = "wrong-" + backend_.password;
  }
  api_->Reconfigure(settings);

  // Unavailable means the database could not be reached, and ids stays empty.
  EXPECT_EQ(api_->Send({"+4915100002", "+4915100003"}, "lost", &ids).code, Code::kUnavailable);
  EXPECT_TRUE(ids.empty());
  ApiMessageState state;
  EXPECT_EQ(api_->State(1, &state).code, Code::kUnavailable);
  std::vector<ApiReceivedMessage> messages;
  EXPECT_EQ(api_->Inbox(0, 10, &messages).code, Code::kUnavailable);
  EXPECT_EQ(CountOutgoing(), 1);

  // Back on the right database, the next call connects again.
  api_->Reconfigure(Settings());
  EXPECT_TRUE(api_->Send({"+4915100004"}, "again", &ids).ok());
  EXPECT_EQ(CountOutgoing(), 2);
}

// An idle connection that the server dropped costs the next call nothing.
TEST_P(ApiDatabaseTest, LostConnectionIsMadeAnewWithinTheCall) {
  // Only PostgreSQL's connection can be singled out, by its application_name. The SQLite branch
  // breaks the file instead.
  if (GetParam() == Product::kMariadb) {
    GTEST_SKIP() << "Its connections cannot be told apart from the other tests' on the server.";
  }
  ApiDatabaseSettings settings = Settings();
  // The application_name carries the pid suffix, so the terminate below hits only this test's API
  // connection.
  if (GetParam() == Product::kPostgres) {
    settings.connection_string += ";pqopt={application_name=vexlo_api_" + backend_.suffix + "}";
  }
  api_->Reconfigure(settings);
  std::vector<int64_t> ids;
  ASSERT_TRUE(api_->Send({"+4915100001"}, "before", &ids).ok());
  // Exactly one terminated backend shows that the API's idle connection was the one dropped.
  if (GetParam() == Product::kPostgres) {
    ASSERT_TRUE(worker_->TryOpenQuery(
        "select count(pg_terminate_backend(pid, 5000)) as zcount from pg_stat_activity where "
        "application_name='vexlo_api_" +
        backend_.suffix + "'"));
    ASSERT_EQ(worker_->GetFieldInt("zcount"), 1);
  } else {
    // The API's connection keeps the ruined file; a new one opens the copy.
    const std::string path = dir_.File("sms.db");
    // The worker lets go of the file before it is swapped.
    worker_->CloseDB();
    std::filesystem::copy_file(path, path + ".copy");
    // Overwrites the start of the file the API still has open. After the remove and rename, that
    // handle keeps the ruined file while any new connection opens the intact copy.
    std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << std::string(4096, 'x');
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".copy", path);
  }
  // This send must succeed through a new connection. The count of 3 is the row from before plus
  // these two.
  const ApiStatus sent = api_->Send({"+4915100002", "+4915100003"}, "after", &ids);
  ASSERT_TRUE(sent.ok()) << sent.message;
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(CountOutgoing(), 3);
}

// The connection works but each script is refused, so every call reports kFailed and not
// kUnavailable.
TEST_P(ApiDatabaseTest, RefusedScriptFailsAndChangesNothing) {
  const struct {
    const char* name;
    std::string insert_script;
    std::string state_script;
    std::string inbox_script;
  } cases[] = {
      {"no such table", "insert into no_such_table(phone) values('<PHONE>') returning msgid",
       "select * from no_such_table where msgid=<MSGID>",
       "select * from no_such_table where id > <AFTER>"},
      {"not SQL", "insret '<PHONE>'", "selcet <MSGID>", "selcet <AFTER>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiDatabaseSettings settings = Settings();
    settings.insert_script = c.insert_script;
    settings.state_script = c.state_script;
    settings.inbox_script = c.inbox_script;
    api_->Reconfigure(settings);
    std::vector<int64_t> ids;
    const ApiStatus sent = api_->Send({"+4915100001", "+4915100002"}, "Hi", &ids);
    EXPECT_EQ(sent.code, Code::kFailed) << sent.message;
    EXPECT_FALSE(sent.message.empty());
    EXPECT_TRUE(ids.empty());
    ApiMessageState state;
    EXPECT_EQ(api_->State(1, &state).code, Code::kFailed);
    std::vector<ApiReceivedMessage> messages;
    EXPECT_EQ(api_->Inbox(0, 10, &messages).code, Code::kFailed);
  }
  // No send in any case succeeded, so nothing may have reached the outbox.
  EXPECT_EQ(CountOutgoing(), 0);
}

// The unique index on phone makes the third recipient, a repeat of the first, fail. The whole send
// must then leave no row, even for the first two.
TEST_P(ApiDatabaseTest, FailingRecipientLeavesNoRowOfTheOthers) {
  ASSERT_EQ(
      worker_->ExecuteSql("create unique index " + outbox_ + "_phone on " + outbox_ + " (phone)"),
      StatementResult::kDone);
  std::vector<int64_t> ids;
  const ApiStatus status = api_->Send({"+4915100001", "+4915100002", "+4915100001"}, "twice", &ids);
  EXPECT_EQ(status.code, Code::kFailed) << status.message;
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(CountOutgoing(), 0);
  // The connection is fit for the next message.
  ASSERT_TRUE(api_->Send({"+4915100001"}, "once", &ids).ok());
  // The single count shows the earlier failure left no open transaction that held rows.
  EXPECT_EQ(CountOutgoing(), 1);
}

// The API and the worker write the same SQLite file on two connections: the
// worker's statements must never fail because of the API's. The worker's
// stand-in is told to stop, so that its session never hides a failure behind
// a second attempt.
// Sends from many threads are written in shared transactions; a send that
// the database refuses fails alone, and every id names its own row.
TEST_P(ApiDatabaseTest, ConcurrentSendsFailOnlyForTheirOwnFault) {
  // The unique phone index turns the shared number into a send that the database refuses after its
  // first success.
  ASSERT_EQ(
      worker_->ExecuteSql("create unique index " + outbox_ + "_phone on " + outbox_ + " (phone)"),
      StatementResult::kDone);
  constexpr int kThreads = 8;
  constexpr int kSends = 25;
  constexpr char kShared[] = "+4915199999";
  struct Outcome {
    std::string phone;
    ApiStatus status;
    std::vector<int64_t> ids;
  };
  // The outer vector is sized before any thread starts, and each thread writes only its own inner
  // vector.
  std::vector<std::vector<Outcome>> outcomes(kThreads);
  {
    // The jthreads join as this block ends, so all outcomes are complete before they are read.
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        for (int n = 0; n < kSends; ++n) {
          Outcome outcome;
          // Every fifth send goes to the one number that the index lets in once.
          outcome.phone = n % 5 == 0 ? kShared : "+49151" + std::to_string(thread * 1000 + n);
          // Each thread makes 25 sends, 5 of them to the shared number, so 40 of the 200 sends
          // contend for it. The other phones, thread*1000+n, are all distinct.
          outcome.status = api_->Send({outcome.phone}, "text of " + outcome.phone, &outcome.ids);
          outcomes[thread].push_back(std::move(outcome));
        }
      });
    }
  }
  // sent counts every successful send. The outbox must hold exactly that many rows, so a refused
  // send leaves nothing behind.
  int shared_sent = 0;
  int sent = 0;
  for (const auto& own : outcomes) {
    for (const Outcome& outcome : own) {
      if (outcome.phone == kShared) {
        if (!outcome.status.ok()) {
          EXPECT_EQ(outcome.status.code, Code::kFailed);
          continue;
        }
        ++shared_sent;
      } else {
        EXPECT_TRUE(outcome.status.ok()) << outcome.phone << ": " << outcome.status.message;
      }
      ++sent;
      ASSERT_EQ(outcome.ids.size(), 1u);
      ASSERT_TRUE(worker_->TryOpenQuery("select phone, msgbody from " + outbox_ +
                                        " where msgid=" + std::to_string(outcome.ids[0])));
      ASSERT_FALSE(worker_->IsEof()) << outcome.ids[0];
      EXPECT_EQ(worker_->GetFieldText("phone"), outcome.phone);
      EXPECT_EQ(worker_->GetFieldText("msgbody"), "text of " + outcome.phone);
    }
  }
  // The index admits the shared number only once across all threads.
  EXPECT_EQ(shared_sent, 1);
  EXPECT_EQ(CountOutgoing(), sent);
}

// Four threads send two recipients each, 40 times, while this thread runs the worker's cycle on
// the same SQLite file.
TEST(ApiSqliteContentionTest, WorkerNeverFailsWhileTheApiInsertsFromFourThreads) {
  constexpr int kThreads = 4;
  constexpr int kSendsPerThread = 40;
  TempDir dir;
  VirtualClock clock;
  LogFile log(&clock);
  const std::string connection = "Driver=SQLite3;Database=" + dir.File("sms.db");
  DatabaseSession worker(&log);
  worker.SetConnectionString(connection);
  for (const char* file : {"sqlite.sql", "http-api/sqlite.sql"}) {
    for (const std::string& statement : SplitSqlStatements(ReadSchema(file))) {
      ASSERT_EQ(worker.ExecuteSql(statement), StatementResult::kDone) << statement;
    }
  }
  // The stop is requested before any work, so the worker's session gives up at once instead of
  // retrying and hiding contention.
  std::stop_source stopping;
  stopping.request_stop();
  worker.set_stop(stopping.get_token());
  ApiDatabaseSettings settings;
  settings.connection_string = connection;
  settings.insert_script = kDefaultApiInsertScript;
  settings.state_script = kDefaultApiStateScript;
  settings.inbox_script = kDefaultApiInboxScript;
  ApiDatabase api(&log, settings);

  using Clock = std::chrono::steady_clock;
  // Shared by the sender threads, so they are atomic.
  std::atomic<int> api_failures = 0;
  std::atomic<int64_t> slowest_send_us = 0;
  std::atomic<int> senders_running = kThreads;
  std::vector<std::thread> senders;
  const Clock::time_point start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kSendsPerThread; ++i) {
        const Clock::time_point before = Clock::now();
        std::vector<int64_t> ids;
        const std::string phone = "+49" + std::to_string(t * 1000 + i);
        if (!api.Send({phone, phone + "0"}, "load", &ids).ok()) ++api_failures;
        ApiMessageState state;
        if (!ids.empty() && !api.State(ids[0], &state).ok()) ++api_failures;
        const int64_t took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count();
        // Raises the maximum only when `took` is larger. On a lost race, compare_exchange_weak
        // reloads `slowest` and the test repeats.
        int64_t slowest = slowest_send_us.load();
        while (took > slowest && !slowest_send_us.compare_exchange_weak(slowest, took)) {
        }
      }
      --senders_running;
    });
  }
  // The worker's cycle: read the waiting rows, mark each sent, store a
  // received one.
  int worker_failures = 0;
  int cycles = 0;
  int marked = 0;
  int64_t slowest_cycle_us = 0;
  std::string first_failure;
  const std::string select = ExpandSelectScript(kDefaultSelectScript);
  // `last` is read before the cycle, so one full cycle runs after every sender finished and marks
  // their final rows.
  for (bool last = false; !last; ++cycles) {
    // Once the count is zero, every Send has returned and its rows are committed.
    last = senders_running.load() == 0;
    const Clock::time_point before = Clock::now();
    try {
      std::vector<std::string> waiting;
      worker.OpenQuery(select);
      for (; !worker.IsEof(); worker.MoveNext())
        waiting.push_back(worker.GetFieldText(kMsgIdColumn));
      for (const std::string& msgid : waiting) {
        worker.ExecuteSql(ExpandUpdateScript(kDefaultUpdateScript, msgid, 1));
        ++marked;
      }
      worker.ExecuteSql(
          ExpandInsertScript(kDefaultInsertScript, "+1", "in", "2026-12-14 10:00:00"));
    } catch (const DatabaseError& error) {
      // Only the first error is kept for the message. The session is reopened so that the next
      // cycle can run.
      if (worker_failures++ == 0) first_failure = error.what();
      // The stopping session does not reconnect by itself.
      worker.OpenDB();
    }
    slowest_cycle_us = std::max<int64_t>(
        slowest_cycle_us,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count());
  }
  for (std::thread& sender : senders) sender.join();
  const int64_t total_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

  EXPECT_EQ(worker_failures, 0) << first_failure;
  EXPECT_EQ(api_failures.load(), 0);
  // 4 threads × 40 sends × 2 recipients = 320 rows, each marked exactly once.
  EXPECT_EQ(marked, kThreads * kSendsPerThread * 2);
  ::testing::Test::RecordProperty("total_ms", static_cast<int>(total_ms));
  ::testing::Test::RecordProperty("worker_cycles", cycles);
  ::testing::Test::RecordProperty("slowest_worker_cycle_ms",
                                  static_cast<int>(slowest_cycle_us / 1000));
  ::testing::Test::RecordProperty("slowest_send_and_state_ms",
                                  static_cast<int>(slowest_send_us.load() / 1000));
}

// The default database gets the API's columns from the backend itself, and
// only from the worker's file: the backend never creates it.
TEST(ApiDefaultDatabaseTest, AddsTheColumnsOnceTheWorkerMadeTheFile) {
  // The default connection string names a file relative to the working directory, so the test
  // moves into its own.
  TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The destructor restores the directory even when an assertion ends the test early.
  struct RestoreDirectory {
    std::filesystem::path path;
    ~RestoreDirectory() { std::filesystem::current_path(path); }
  } restore{previous};
  VirtualClock clock;
  LogFile log(&clock);
  const GatewayConfig config;
  ASSERT_EQ(config.db_connection_string, kDefaultConnectionString);

  std::vector<int64_t> ids;
  {
    ApiDatabase early(&log, ApiDatabaseSettingsOf(config));
    // Before the worker has made the file, the API reports unavailable.
    EXPECT_EQ(early.Send({"+1"}, "too early", &ids).code, Code::kUnavailable);
  }
  // The API attempt above must not have created the default file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("ROZAzoz.db")));

  DatabaseSession worker(&log);
  worker.SetConnectionString(config.db_connection_string);
  worker.OpenDB();
  auto receive = [&](const std::string& text) {
    ASSERT_EQ(worker.ExecuteSql(
                  ExpandInsertScript(config.insert_script, "+2", text, "2026-12-14 09:00:00")),
              StatementResult::kDone);
  };
  // This row exists before the API ever added its columns.
  receive("before the columns");

  // The first run adds the columns; the second finds them already present and must still work.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "columns added" : "columns present");
    ApiDatabase api(&log, ApiDatabaseSettingsOf(config));
    ASSERT_TRUE(api.Send({"+1"}, "hi", &ids).ok());
    ApiMessageState state;
    ASSERT_TRUE(api.State(ids[0], &state).ok());
    EXPECT_EQ(state.state, "waiting");
    EXPECT_EQ(state.created.size(), 19u) << state.created;
    receive("after the columns");
    std::vector<ApiReceivedMessage> messages;
    ASSERT_TRUE(api.Inbox(0, 10, &messages).ok());
    // Each run adds one received row: the first run has 2, the second 3. Ids run from 1, with the
    // pre-column row first.
    ASSERT_EQ(messages.size(), 2u + run);
    EXPECT_EQ(messages[0].text, "before the columns");
    for (size_t i = 0; i < messages.size(); ++i)
      EXPECT_EQ(messages[i].id, static_cast<int64_t>(i + 1));
  }
}

// ProductName turns each parameter into the test name's suffix.
INSTANTIATE_TEST_SUITE_P(Products, ApiDatabaseTest,
                         ::testing::Values(Product::kSqlite, Product::kPostgres, Product::kMariadb),
                         ProductName);

}  // namespace
}  // namespace vexlo
