// The HTTP interface of the built program: an application that knows no SQL
// sends, follows and reads messages, on the default SQLite database and on
// PostgreSQL, with COM1 the AT modem simulator; hostile requests change
// nothing while the gateway goes on sending. Real time; the bounds are loose.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_extension.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "platform/file_util.h"
#include "tests/fixtures/environment.h"
#include "tests/fixtures/gateway_program.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/sms_pdu.h"
#include "tests/fixtures/tcp_forwarder.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::GatewayProgram;
using testing::RunningApp;
using testing::TestDatabase;

// The storage status given to AddStoredSms for the message stored before the start.
constexpr int kUnread = 0;
// One token per permission set written by TurnHttpOn; the hostile cases use each against a request
// it may not make.
const std::string kSendToken = "send-and-read-token-0123456789";
const std::string kReadToken = "read-only-token-abcdefghijklmno";
const std::string kAdminToken = "admin-and-read-token-pqrstuvwxyz";

using testing::EnvText;

// A status of 0 is what AnUnsafeSettingStartsNoServerAndSaysWhy expects when nothing listens on
// the port.
struct Response {
  long status = 0;  // 0: no answer.
  std::string body;
  // Parsing has no callback and exceptions off, so a body that is not JSON yields a discarded
  // value instead of throwing.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// This is the curl write callback; it appends each chunk to the string given as CURLOPT_WRITEDATA
// and returns the full count, since a smaller return makes curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class HttpClient {
 public:
  explicit HttpClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  // Each call uses a fresh easy handle, and both it and the header list are freed on return; an
  // empty token sends no Authorization header, as /health and the "no token" case need.
  Response Request(const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body = "") {
    Response response;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = nullptr;
    if (!token.empty())
      headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
    const std::string url = base_ + path;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
    // Only POST carries a body, with its size set explicitly; for other methods CUSTOMREQUEST just
    // names the verb.
    if (method == "POST") {
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    // A 20-second cap per request, so a stalled server ends as status 0 instead of hanging the
    // test.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    // On a transfer error the status stays 0; otherwise it is the HTTP code, 4xx and 5xx included,
    // because curl does not treat those as errors by default.
    if (curl_easy_perform(curl.get()) == CURLE_OK) {
      curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    }
    return response;
  }

 private:
  const std::string base_;
};

// The gateway's settings of the interface: on `port`, two tokens.
void TurnHttpOn(GatewayConfig& c, int port) {
  // Entries are separated by blanks, each "token:permissions" with permissions joined by "+"; for
  // example, the read token gets only "read".
  SetExtensionValue(&c.extension, "http_port", std::to_string(port));
  SetExtensionValue(
      &c.extension, "http_tokens",
      kSendToken + ":send+read " + kReadToken + ":read " + kAdminToken + ":admin+read");
}

// The program directory needs the interface's module beside the program.
void CopyHttpModule(const GatewayProgram& program) {
  // copy_file with default options fails if the target already exists, so this runs once per
  // program.
  std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-http.so",
                             program.dir().File("vexlo-http.so"));
}

// Sets `program` up with the interface on a free port (and the settings of
// `change`), the module beside it; the port, 0 when none was free.
int SetUpHttp(GatewayProgram& program,
              const std::function<void(GatewayConfig&)>& change = nullptr) {
  const int port = testing::FreeLoopbackPort();
  CopyHttpModule(program);
  // The interface settings go in first and `change` after them, so a test's change can override
  // them.
  program.WriteConfig([&](GatewayConfig& c) {
    TurnHttpOn(c, port);
    if (change) change(c);
  });
  return port;
}

// Runs `command` in a shell; its exit code (-1: it did not run), with its
// standard output and error in *output.
int RunCommand(const std::string& command, std::string* output) {
  output->clear();
  // " 2>&1" puts standard error into the same pipe; pclose is the deleter so early returns close
  // it.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return -1;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0;) {
    output->append(buffer, got);
  }
  // The pipe is released before pclose so the deleter does not close it a second time; a command
  // ended by a signal gives -1, as a failed popen does.
  const int status = pclose(pipe.release());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// /metrics as Prometheus' own text-format parser (Debian's
// python3-prometheus-client) reads it.
struct Metrics {
  // Each sample as `name{label="value",...}`, labels sorted, to its value.
  std::map<std::string, double> samples;
  // Each family's type by its name (a counter's without "_total").
  std::map<std::string, std::string> types;

  // -1 for a missing sample, so a check for 0 or 1 fails when the sample is absent; checks that a
  // sample is absent use samples.count instead.
  double operator[](const std::string& sample) const {
    const auto found = samples.find(sample);
    return found == samples.end() ? -1 : found->second;
  }
};

// Empty, with a failure, when the parser refused the text or a family came
// twice.
Metrics ParseMetrics(const testing::TempDir& dir, const std::string& text) {
  // The text and the script are written as files in the program directory, and the script prints
  // one tab-separated "type" or "sample" line per family or sample, with the labels sorted into
  // the key.
  const std::string input = dir.File("metrics.txt");
  const std::string script = dir.File("parse_metrics.py");
  EXPECT_TRUE(ReplaceFileAtomically(input, text, 0600));
  EXPECT_TRUE(ReplaceFileAtomically(script, R"(import sys
from prometheus_client.parser import text_string_to_metric_families
seen = set()
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    if family.name in seen:
        sys.exit("twice: " + family.name)
    seen.add(family.name)
    print("type\t%s\t%s" % (family.name, family.type))
    for sample in family.samples:
        labels = ",".join('%s="%s"' % item for item in sorted(sample.labels.items()))
        print("sample\t%s{%s}\t%r" % (sample.name, labels, sample.value))
)",
                                    0600));
  std::string output;
  const int status = RunCommand("/usr/bin/python3 '" + script + "' '" + input + "'", &output);
  Metrics metrics;
  if (status != 0) {
    ADD_FAILURE() << "the parser refused /metrics:\n" << output << "\n" << text;
    return metrics;
  }
  std::istringstream lines(output);
  // Each line splits at its first two tabs into kind, key and value, and the value runs to the
  // newline; a value printed with %r, such as "1.0", goes through strtod.
  for (std::string kind, key, value; std::getline(lines, kind, '\t') &&
                                     std::getline(lines, key, '\t') &&
                                     std::getline(lines, value);) {
    if (kind == "type") {
      metrics.types[key] = value;
    } else {
      metrics.samples[key] = std::strtod(value.c_str(), nullptr);
    }
  }
  return metrics;
}

// The message that SendFollowAndRead finds in the inbox, stored on the modem
// before the start; false when the modem has no room.
bool StoreMessageToRead(GatewayProgram& program) {
  testing::DeliverPduOptions message;
  message.sender = "+15557654321";
  message.text = "Hello over HTTP";
  // Stored before the start, so the gateway finds it on the modem when it first reads.
  return program.modem().AddStoredSms(kUnread, testing::MakeDeliverPdu(message)) > 0;
}

// Sends through the interface, follows the message until the modem took it,
// and reads a received one; then the hostile requests change nothing.
void SendFollowAndRead(GatewayProgram& program, HttpClient& http,
                       const std::function<int()>& outgoing_rows) {
  RunningApp& app = program.app();
  // The first GET /v1/inbox answered with 200 marks the interface as up; start-up may take up to
  // 60 seconds.
  ASSERT_TRUE(program.WaitUntil(
      [&] { return http.Request("GET", "/v1/inbox", kReadToken).status == 200; }, seconds(60)))
      << app.output();

  // Non-ASCII letters, quotes and an emoji, all checked below as sent unchanged through JSON, the
  // database and the modem.
  const std::string text = "Grüße, it's \"quoted\" 😀";
  // Two recipients in one request: the reply's "ids" holds one id per recipient, hence the size
  // check of 2.
  const nlohmann::json body = {{"to", {"+15550001001", "+15550001002"}}, {"text", text}};
  const Response sent = http.Request("POST", "/v1/messages", kSendToken, body.dump());
  ASSERT_EQ(sent.status, 201) << sent.body;
  const nlohmann::json ids = sent.json()["ids"];
  ASSERT_EQ(ids.size(), 2u) << sent.body;

  // Each id is followed through GET /v1/messages/<id> until its state reads "sent".
  for (const nlohmann::json& id : ids) {
    const std::string path = "/v1/messages/" + std::to_string(id.get<int64_t>());
    EXPECT_TRUE(program.WaitUntil(
        [&] { return http.Request("GET", path, kReadToken).json().value("state", "") == "sent"; },
        seconds(120)))
        << http.Request("GET", path, kReadToken).body << app.output();
  }
  // The gateway ends every text with a blank, as for a row inserted by hand.
  std::string texts;
  for (const testing::SentSms& sms : program.Sent()) texts += sms.number + ": " + sms.text + "\n";
  // The exact text plus its trailing blank, counted once per number: no recipient got it twice.
  EXPECT_EQ(program.SentCount("+15550001001", text + " "), 1) << texts;
  EXPECT_EQ(program.SentCount("+15550001002", text + " "), 1) << texts;

  // The message stored on the modem before the start was read in the first
  // run.
  Response inbox;
  // The inbox can still be empty when the sends finish, so it is polled from after=0 until a
  // message shows.
  EXPECT_TRUE(program.WaitUntil(
      [&] {
        inbox = http.Request("GET", "/v1/inbox?after=0&limit=10", kReadToken);
        return inbox.status == 200 && !inbox.json()["messages"].empty();
      },
      seconds(120)))
      << inbox.body << app.output();
  const nlohmann::json messages = inbox.json()["messages"];
  ASSERT_EQ(messages.size(), 1u) << inbox.body;
  EXPECT_EQ(messages[0]["from"], "+15557654321");
  EXPECT_EQ(messages[0]["text"], "Hello over HTTP");
  // Asking for messages after the only id returns none: `after` excludes the id it names.
  const int64_t last = messages[0]["id"].get<int64_t>();
  const Response after = http.Request("GET", "/v1/inbox?after=" + std::to_string(last), kReadToken);
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.json()["messages"].empty()) << after.body;

  // Each case pairs a request with the status it must get; "too long" is 160 * 33 = 5280
  // characters of text, and "too big" is a 65 * 1024 = 66560-byte body.
  const struct {
    const char* name;
    const char* method;
    const char* path;
    std::string token;
    std::string body;
    long status;
  } hostile[] = {
      {"no token", "POST", "/v1/messages", "", R"({"to":"+15550001003","text":"x"})", 401},
      {"wrong token", "POST", "/v1/messages", kSendToken + "x",
       R"({"to":"+15550001003","text":"x"})", 401},
      {"read token sends", "POST", "/v1/messages", kReadToken,
       R"({"to":"+15550001003","text":"x"})", 403},
      {"malformed JSON", "POST", "/v1/messages", kSendToken, R"({"to":"+1555)", 400},
      {"not a number", "POST", "/v1/messages", kSendToken,
       R"({"to":"+1555 0001; drop","text":"x"})", 400},
      {"too long", "POST", "/v1/messages", kSendToken,
       nlohmann::json({{"to", "+15550001003"}, {"text", std::string(160 * 33, 'a')}}).dump(), 400},
      {"too big", "POST", "/v1/messages", kSendToken, std::string(65 * 1024, ' '), 413},
      {"unknown message", "GET", "/v1/messages/999999", kReadToken, "", 404},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.name);
    const Response response = http.Request(c.method, c.path, c.token, c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
  }
  // Still the two rows and two sends from above: no refused request inserted a row or reached the
  // modem.
  EXPECT_EQ(outgoing_rows(), 2);
  EXPECT_EQ(program.Sent().size(), 2u);
}

TEST(HttpApiTest, SendFollowAndReadOnTheDefaultDatabase) {
  GatewayProgram program;
  const int port = SetUpHttp(program);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(StoreMessageToRead(program));
  program.Start();
  HttpClient http(port);
  std::unique_ptr<TestDatabase> database;
  SendFollowAndRead(program, http, [&] {
    // Opened only when the count is first needed, after the sends, not before the program starts.
    if (!database) database = TestDatabase::DefaultOf(program.dir().path());
    return database->Number("select count(*) as n from smsout", "n");
  });
  EXPECT_EQ(program.Stop(), 0) << program.app().output();
}

// Clients that hold connections open without finishing a request, or send
// one byte at a time: the interface still serves a good request, and the
// gateway sends it.
TEST(HttpApiTest, HoldersAndTricklersNeitherHoldTheGatewayNorInsertAnything) {
  GatewayProgram program;
  const int port = SetUpHttp(program);
  ASSERT_GT(port, 0);
  RunningApp& app = program.Start();
  HttpClient http(port);
  ASSERT_TRUE(program.WaitUntil(
      [&] { return http.Request("GET", "/v1/inbox", kReadToken).status == 200; }, seconds(60)))
      << app.output();

  // Raw sockets rather than curl, so the connections can be left open halfway through a request.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<FileDescriptor> holders;
  // Up to 200 connections, each announcing a 100-byte body and sending only its start, so the
  // server waits for the rest; the loop stops at the first refused connect.
  for (int i = 0; i < 200; ++i) {
    FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) break;
    const std::string partial = "POST /v1/messages HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                kSendToken + "\r\nContent-Length: 100\r\n\r\n{\"to\":";
    WriteAll(client.get(), partial);
    holders.push_back(std::move(client));
  }
  // Served, or refused, but never more connections than the server keeps.
  EXPECT_GE(holders.size(), 1u);

  // Retried for up to 60 seconds, because while the held connections are open a request may get no
  // answer.
  const nlohmann::json body = {{"to", "+15550002001"}, {"text", "through the crowd"}};
  Response sent;
  EXPECT_TRUE(program.WaitUntil(
      [&] {
        sent = http.Request("POST", "/v1/messages", kSendToken, body.dump());
        return sent.status == 201;
      },
      seconds(60)))
      << sent.status << " " << sent.body;
  EXPECT_TRUE(program.WaitUntil(
      [&] { return program.SentCount("+15550002001", "through the crowd ") == 1; }, seconds(120)))
      << app.output();
  // The held connections are closed only after the message went out, so the send happened while
  // they were open.
  holders.clear();

  // Exactly one row: the 200 partial POSTs inserted nothing.
  std::unique_ptr<TestDatabase> database = TestDatabase::DefaultOf(program.dir().path());
  EXPECT_EQ(database->Number("select count(*) as n from smsout", "n"), 1);
  EXPECT_EQ(program.Sent().size(), 1u);
  EXPECT_EQ(program.Stop(), 0) << app.output();
}

TEST(HttpApiTest, SendFollowAndReadOnPostgres) {
  // Fails rather than skips when the PostgreSQL connection is not in the environment.
  ASSERT_FALSE(EnvText("VEXLO_PG_CONNECTION").empty())
      << "the test PostgreSQL server is missing (run the tests with scripts/test)";
  // Table names carry the process id so concurrent runs do not clash; they are dropped first in
  // case an earlier run left them.
  const std::string out = "http_smsout_" + std::to_string(getpid());
  const std::string in = "http_smsin_" + std::to_string(getpid());
  TestDatabase database(EnvText("VEXLO_PG_CONNECTION"), EnvText("VEXLO_PG_USER"),
                        EnvText("VEXLO_PG_PASSWORD"));
  database.Execute("drop table if exists " + out);
  database.Execute("drop table if exists " + in);
  database.Execute("create table " + out +
                   " (msgid integer generated by default as identity primary key, phone "
                   "varchar(255), msgbody text, status integer default 0, created timestamp "
                   "default now())");
  database.Execute("create table " + in +
                   " (id bigserial unique, phone varchar(255), msgbody text, rectime timestamp)");

  GatewayProgram program;
  const int port = SetUpHttp(program, [&](GatewayConfig& c) {
    c.db_connection_string = EnvText("VEXLO_PG_CONNECTION");
    c.db_user = EnvText("VEXLO_PG_USER");
    c.db_password = EnvText("VEXLO_PG_PASSWORD");
    // Classic scripts for the test's tables, plus the api_* extension scripts: the insert returns
    // the new msgid as the message's id, the state script reads that row, and the inbox script
    // pages by id > <AFTER> with <LIMIT>.
    c.select_script = "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from " +
                      out + " where status=0";
    c.update_script = "update " + out + " set status=<RESULT> where msgid=<MSGID>";
    c.insert_script =
        "insert into " + in + "(phone, msgbody, rectime) values('<PHONE>', '<MSGBODY>', '<TIME>')";
    SetExtensionValue(&c.extension, "api_insert_script",
                      "insert into " + out +
                          "(phone, msgbody, status) values('<PHONE>', '<MSG>', 0) returning msgid");
    SetExtensionValue(&c.extension, "api_state_script",
                      "select * from " + out + " where msgid=<MSGID>");
    SetExtensionValue(&c.extension, "api_inbox_script",
                      "select * from " + in + " where id > <AFTER> order by id limit <LIMIT>");
  });
  ASSERT_GT(port, 0);
  ASSERT_TRUE(StoreMessageToRead(program));
  program.Start();
  HttpClient http(port);
  SendFollowAndRead(program, http,
                    [&] { return database.Number("select count(*) as n from " + out, "n"); });
  EXPECT_EQ(program.Stop(), 0) << program.app().output();
  database.Execute("drop table " + out);
  database.Execute("drop table " + in);
}

// Until /health answers `status` with `reason` (empty: any), within `limit`.
bool WaitForHealth(GatewayProgram& program, HttpClient& http, long status,
                   const std::string& reason, seconds limit) {
  // /health is requested without a token; an empty reason accepts any body.
  return program.WaitUntil(
      [&] {
        const Response health = http.Request("GET", "/health", "");
        return health.status == status &&
               (reason.empty() || health.json().value("reason", "") == reason);
      },
      limit);
}

// What a monitor and an operator see: health through a pause over HTTP and
// a modem gone silent, /metrics read by Prometheus' parser following a
// message from waiting to sent, and the status page.
TEST(HttpApiTest, WatchedAndSteeredLikeAnyOtherService) {
  GatewayProgram program;
  const int port = SetUpHttp(program);
  ASSERT_GT(port, 0);
  RunningApp& app = program.Start();
  HttpClient http(port);
  ASSERT_TRUE(WaitForHealth(program, http, 200, "", seconds(60)))
      << http.Request("GET", "/health", "").body << app.output();
  EXPECT_EQ(http.Request("GET", "/health", "").body, R"({"status":"ok"})");

  const Metrics before =
      ParseMetrics(program.dir(), http.Request("GET", "/metrics", kReadToken).body);
  // Family types are keyed by the name without "_total", while the samples below carry it.
  for (const char* counter :
       {"vexlo_messages_sent", "vexlo_messages_received", "vexlo_messages_failed",
        "vexlo_mails_taken", "vexlo_http_requests"}) {
    EXPECT_EQ(before.types.count(counter) ? before.types.at(counter) : "", "counter") << counter;
  }
  // Before any send: both connections up, running, nothing waiting and no last-send time.
  EXPECT_EQ(before["vexlo_device_connected{}"], 1);
  EXPECT_EQ(before["vexlo_database_connected{}"], 1);
  EXPECT_EQ(before["vexlo_running{}"], 1);
  EXPECT_EQ(before["vexlo_outgoing_waiting{}"], 0);
  EXPECT_EQ(before["vexlo_last_send_timestamp_seconds{}"], 0);

  // Paused over HTTP: unhealthy, and a message waits.
  EXPECT_EQ(http.Request("POST", "/v1/admin/pause", kSendToken).status, 403);
  // The output size before the pause, so only a "Paused." line written after it matches.
  const size_t before_pause = app.output().size();
  ASSERT_EQ(http.Request("POST", "/v1/admin/pause", kAdminToken).status, 200);
  // A step under way when the pause came is finished first.
  ASSERT_TRUE(app.WaitForOutput("] Paused.\n", seconds(60), before_pause)) << app.output();
  const Response paused = http.Request("GET", "/health", "");
  EXPECT_EQ(paused.status, 503);
  EXPECT_EQ(paused.json().value("reason", ""), "paused") << paused.body;
  EXPECT_EQ(http.Request("GET", "/v1/status", kReadToken).json().value("run_state", ""), "paused");
  const Response sent =
      http.Request("POST", "/v1/messages", kSendToken, R"({"to":"+15550003001","text":"watched"})");
  ASSERT_EQ(sent.status, 201) << sent.body;
  const std::string state_path =
      "/v1/messages/" + std::to_string(sent.json()["ids"][0].get<int64_t>());
  // Expected to time out: 8 seconds with no send show the paused gateway leaves the message
  // waiting.
  EXPECT_FALSE(program.WaitUntil([&] { return !program.Sent().empty(); }, seconds(8)))
      << "sent while paused";
  const Metrics waiting =
      ParseMetrics(program.dir(), http.Request("GET", "/metrics", kReadToken).body);
  // While paused, the waiting message is counted, an age sample exists, and running drops to 0.
  EXPECT_EQ(waiting["vexlo_outgoing_waiting{}"], 1);
  EXPECT_GE(waiting["vexlo_outgoing_oldest_age_seconds{}"], 0);
  EXPECT_EQ(waiting["vexlo_running{}"], 0);

  // After start, health comes back and the waiting message goes out.
  ASSERT_EQ(http.Request("POST", "/v1/admin/start", kAdminToken).status, 200);
  EXPECT_TRUE(WaitForHealth(program, http, 200, "", seconds(10)));
  EXPECT_TRUE(program.WaitUntil(
      [&] {
        return http.Request("GET", state_path, kReadToken).json().value("state", "") == "sent";
      },
      seconds(120)))
      << app.output();
  Metrics after;
  EXPECT_TRUE(program.WaitUntil(
      [&] {
        after = ParseMetrics(program.dir(), http.Request("GET", "/metrics", kReadToken).body);
        // Metrics are polled until the sent counter is exactly one above its value before the
        // test's messages.
        return after["vexlo_messages_sent_total{}"] == before["vexlo_messages_sent_total{}"] + 1;
      },
      seconds(30)));
  EXPECT_EQ(after["vexlo_outgoing_waiting{}"], 0);
  // A plain lower bound on the current Unix time, so the gauge was set from the clock.
  EXPECT_GT(after["vexlo_last_send_timestamp_seconds{}"], 1.7e9);
  // Requests are counted per code and endpoint: the 200 and the 403 pause once each, and the one
  // accepted POST /v1/messages.
  EXPECT_EQ(after["vexlo_http_requests_total{code=\"200\",endpoint=\"/v1/admin/pause\"}"], 1);
  EXPECT_EQ(after["vexlo_http_requests_total{code=\"403\",endpoint=\"/v1/admin/pause\"}"], 1);
  EXPECT_EQ(after["vexlo_http_requests_total{code=\"201\",endpoint=\"/v1/messages\"}"], 1);
  const nlohmann::json status = http.Request("GET", "/v1/status", kReadToken).json();
  EXPECT_EQ(status.value("run_state", ""), "running");
  EXPECT_GE(status["counters"].value("sent", 0), 1) << status.dump();
  EXPECT_TRUE(status["device"].value("connected", false)) << status.dump();

  // The modem stops answering: unhealthy until it answers again.
  // From a script: vexlo-send waits for the outcome and says it.
  const std::string send = std::string(VEXLO_BINARY_DIR "/vexlo-send --dir '") +
                           program.dir().path() + "' --wait --timeout 120 ";
  std::string said;
  EXPECT_EQ(RunCommand(send + "+15550003002 'from a script'", &said), 0) << said;
  EXPECT_NE(said.find(" sent\n"), std::string::npos) << said;
  program.modem().SetSendMode(testing::SendMode::kError, 500);
  EXPECT_EQ(RunCommand(send + "+15550003003 'refused by the network'", &said), 1) << said;
  EXPECT_NE(said.find(" failed\n"), std::string::npos) << said;
  // Back to kReference mode before the silence check.
  program.modem().SetSendMode(testing::SendMode::kReference);

  // The modem stops answering in the middle of a step: the worker is stuck
  // inside the phone library, and the gateway is unhealthy within about a
  // minute, though its connected mark still stands.
  ASSERT_TRUE(WaitForHealth(program, http, 200, "", seconds(60)));
  program.modem().SetSilent(true);
  // Up to 150 seconds for the silent modem to show as "device not connected", then up to 180 to
  // recover.
  EXPECT_TRUE(WaitForHealth(program, http, 503, "device not connected", seconds(150)))
      << http.Request("GET", "/health", "").body << app.output();
  program.modem().SetSilent(false);
  EXPECT_TRUE(WaitForHealth(program, http, 200, "", seconds(180))) << app.output();
  EXPECT_EQ(program.Stop(), 0) << app.output();
}

// The database goes away under the gateway (PostgreSQL behind a forwarder
// that cuts every connection and refuses new ones) and comes back.
TEST(HttpApiTest, HealthFollowsTheDatabaseAwayAndBack) {
  ASSERT_FALSE(EnvText("VEXLO_PG_CONNECTION").empty())
      << "the test PostgreSQL server is missing (run the tests with scripts/test)";
  std::string connection = EnvText("VEXLO_PG_CONNECTION");
  // The port after "Port=" is swapped for the forwarder's, so only the gateway goes through the
  // forwarder while TestDatabase connects directly; with no ';' after it, npos makes the replace
  // run to the end of the string.
  const size_t port_at = connection.find("Port=");
  ASSERT_NE(port_at, std::string::npos) << connection;
  const size_t port_end = connection.find(';', port_at);
  // atoi stops at the ';' that ends the port.
  testing::TcpForwarder forwarder(std::atoi(connection.substr(port_at + 5).c_str()));
  connection.replace(port_at, port_end - port_at, "Port=" + std::to_string(forwarder.port()));

  const std::string out = "health_smsout_" + std::to_string(getpid());
  TestDatabase database(EnvText("VEXLO_PG_CONNECTION"), EnvText("VEXLO_PG_USER"),
                        EnvText("VEXLO_PG_PASSWORD"));
  database.Execute("drop table if exists " + out);
  database.Execute("create table " + out +
                   " (msgid integer generated by default as identity primary key, phone "
                   "varchar(255), msgbody text, status integer default 0)");
  GatewayProgram program;
  const int port = SetUpHttp(program, [&](GatewayConfig& c) {
    c.db_connection_string = connection;
    c.db_user = EnvText("VEXLO_PG_USER");
    c.db_password = EnvText("VEXLO_PG_PASSWORD");
    c.select_script = "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from " +
                      out + " where status=0";
    c.update_script = "update " + out + " set status=<RESULT> where msgid=<MSGID>";
  });
  ASSERT_GT(port, 0);
  RunningApp& app = program.Start();
  HttpClient http(port);
  ASSERT_TRUE(WaitForHealth(program, http, 200, "", seconds(60))) << app.output();
  // Without the created column, the queue is counted without an age.
  const Metrics up = ParseMetrics(program.dir(), http.Request("GET", "/metrics", kReadToken).body);
  EXPECT_EQ(up["vexlo_outgoing_waiting{}"], 0);
  EXPECT_EQ(up.samples.count("vexlo_outgoing_oldest_age_seconds{}"), 0u);

  // Up to 120 seconds for health to report the database as gone.
  forwarder.SetAway(true);
  EXPECT_TRUE(WaitForHealth(program, http, 503, "database not connected", seconds(120)))
      << http.Request("GET", "/health", "").body << app.output();
  const Metrics away =
      ParseMetrics(program.dir(), http.Request("GET", "/metrics", kReadToken).body);
  EXPECT_EQ(away["vexlo_database_connected{}"], 0);
  // While the database is away, the waiting sample is absent rather than 0, since the queue cannot
  // be counted.
  EXPECT_EQ(away.samples.count("vexlo_outgoing_waiting{}"), 0u);
  forwarder.SetAway(false);
  EXPECT_TRUE(WaitForHealth(program, http, 200, "", seconds(180))) << app.output();
  EXPECT_EQ(program.Stop(), 0) << app.output();
  database.Execute("drop table " + out);
}

// A gateway told to listen beyond loopback without TLS, or without a token,
// runs on without the interface and says why.
TEST(HttpApiTest, AnUnsafeSettingStartsNoServerAndSaysWhy) {
  // Each case writes the interface settings directly rather than through TurnHttpOn, and `why`
  // must appear in the program's output.
  const struct {
    const char* name;
    const char* address;
    const char* tokens;
    const char* why;
  } cases[] = {
      {"no token", "127.0.0.1", "", "no token"},
      {"beyond loopback without TLS", "0.0.0.0", "token-for-the-test-0123456789:send", "TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = testing::FreeLoopbackPort();
    GatewayProgram program;
    CopyHttpModule(program);
    program.WriteConfig([&](GatewayConfig& config) {
      SetExtensionValue(&config.extension, "http_port", std::to_string(port));
      SetExtensionValue(&config.extension, "http_address", c.address);
      SetExtensionValue(&config.extension, "http_tokens", c.tokens);
    });
    RunningApp& app = program.Start();
    EXPECT_TRUE(app.WaitForOutput(c.why, seconds(30))) << app.output();
    // "] Idle." shows that the gateway runs on without the interface.
    EXPECT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
    HttpClient http(port);
    // Status 0: nothing answers on the port.
    EXPECT_EQ(http.Request("GET", "/v1/inbox", kReadToken).status, 0);
    EXPECT_EQ(program.Stop(), 0) << app.output();
  }
}

}  // namespace
}  // namespace vexlo
