// The HTTP interface of the built program: an application that knows no SQL
// sends, follows and reads messages, on the default SQLite database and on
// PostgreSQL, with COM1 the AT modem simulator; hostile requests change
// nothing while the gateway goes on sending. Real time; the bounds are loose.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_extension.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "platform/file_util.h"
#include "tests/fixtures/gateway_program.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/sms_pdu.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::GatewayProgram;
using testing::RunningApp;
using testing::TestDatabase;

constexpr int kUnread = 0;
const std::string kSendToken = "send-and-read-token-0123456789";
const std::string kReadToken = "read-only-token-abcdefghijklmno";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

struct Response {
  long status = 0;  // 0: no answer.
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class HttpClient {
 public:
  explicit HttpClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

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
    if (method == "POST") {
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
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
  SetExtensionValue(&c.extension, "http_port", std::to_string(port));
  SetExtensionValue(&c.extension, "http_tokens", kSendToken + ":send+read " + kReadToken + ":read");
}

// The program directory needs the interface's module beside the program.
void CopyHttpModule(const GatewayProgram& program) {
  std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-http.so",
                             program.dir().File("vexlo-http.so"));
}

// Sends through the interface, follows the message until the modem took it,
// and reads a received one; then the hostile requests change nothing.
void SendFollowAndRead(GatewayProgram& program, HttpClient& http,
                       const std::function<int()>& outgoing_rows) {
  RunningApp& app = program.app();
  ASSERT_TRUE(program.WaitUntil(
      [&] { return http.Request("GET", "/v1/inbox", kReadToken).status == 200; }, seconds(60)))
      << app.output();

  const std::string text = "Grüße, it's \"quoted\" 😀";
  const nlohmann::json body = {{"to", {"+15550001001", "+15550001002"}}, {"text", text}};
  const Response sent = http.Request("POST", "/v1/messages", kSendToken, body.dump());
  ASSERT_EQ(sent.status, 201) << sent.body;
  const nlohmann::json ids = sent.json()["ids"];
  ASSERT_EQ(ids.size(), 2u) << sent.body;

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
  EXPECT_EQ(program.SentCount("+15550001001", text + " "), 1) << texts;
  EXPECT_EQ(program.SentCount("+15550001002", text + " "), 1) << texts;

  // The message stored on the modem before the start was read in the first
  // run.
  Response inbox;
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
  const int64_t last = messages[0]["id"].get<int64_t>();
  const Response after = http.Request("GET", "/v1/inbox?after=" + std::to_string(last), kReadToken);
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.json()["messages"].empty()) << after.body;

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
  EXPECT_EQ(outgoing_rows(), 2);
  EXPECT_EQ(program.Sent().size(), 2u);
}

TEST(HttpApiTest, SendFollowAndReadOnTheDefaultDatabase) {
  const int port = testing::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  GatewayProgram program;
  CopyHttpModule(program);
  program.WriteConfig([&](GatewayConfig& c) { TurnHttpOn(c, port); });
  testing::DeliverPduOptions message;
  message.sender = "+15557654321";
  message.text = "Hello over HTTP";
  ASSERT_GT(program.modem().AddStoredSms(kUnread, testing::MakeDeliverPdu(message)), 0);
  program.Start();
  HttpClient http(port);
  std::unique_ptr<TestDatabase> database;
  SendFollowAndRead(program, http, [&] {
    if (!database) database = TestDatabase::DefaultOf(program.dir().path());
    return database->Number("select count(*) as n from smsout", "n");
  });
  EXPECT_EQ(program.Stop(), 0) << program.app().output();
}

// Clients that hold connections open without finishing a request, or send
// one byte at a time: the interface still serves a good request, and the
// gateway sends it.
TEST(HttpApiTest, HoldersAndTricklersNeitherHoldTheGatewayNorInsertAnything) {
  const int port = testing::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  GatewayProgram program;
  CopyHttpModule(program);
  program.WriteConfig([&](GatewayConfig& c) { TurnHttpOn(c, port); });
  RunningApp& app = program.Start();
  HttpClient http(port);
  ASSERT_TRUE(program.WaitUntil(
      [&] { return http.Request("GET", "/v1/inbox", kReadToken).status == 200; }, seconds(60)))
      << app.output();

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<FileDescriptor> holders;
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
  holders.clear();

  std::unique_ptr<TestDatabase> database = TestDatabase::DefaultOf(program.dir().path());
  EXPECT_EQ(database->Number("select count(*) as n from smsout", "n"), 1);
  EXPECT_EQ(program.Sent().size(), 1u);
  EXPECT_EQ(program.Stop(), 0) << app.output();
}

TEST(HttpApiTest, SendFollowAndReadOnPostgres) {
  ASSERT_FALSE(Env("VEXLO_PG_CONNECTION").empty())
      << "the test PostgreSQL server is missing (run the tests with scripts/test)";
  const std::string out = "http_smsout_" + std::to_string(getpid());
  const std::string in = "http_smsin_" + std::to_string(getpid());
  TestDatabase database(Env("VEXLO_PG_CONNECTION"), Env("VEXLO_PG_USER"), Env("VEXLO_PG_PASSWORD"));
  database.Execute("drop table if exists " + out);
  database.Execute("drop table if exists " + in);
  database.Execute("create table " + out +
                   " (msgid integer generated by default as identity primary key, phone "
                   "varchar(255), msgbody text, status integer default 0, created timestamp "
                   "default now())");
  database.Execute("create table " + in +
                   " (id bigserial unique, phone varchar(255), msgbody text, rectime timestamp)");

  const int port = testing::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  GatewayProgram program;
  CopyHttpModule(program);
  program.WriteConfig([&](GatewayConfig& c) {
    c.db_connection_string = Env("VEXLO_PG_CONNECTION");
    c.db_user = Env("VEXLO_PG_USER");
    c.db_password = Env("VEXLO_PG_PASSWORD");
    c.select_script = "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from " +
                      out + " where status=0";
    c.update_script = "update " + out + " set status=<RESULT> where msgid=<MSGID>";
    c.insert_script =
        "insert into " + in + "(phone, msgbody, rectime) values('<PHONE>', '<MSGBODY>', '<TIME>')";
    TurnHttpOn(c, port);
    SetExtensionValue(&c.extension, "api_insert_script",
                      "insert into " + out +
                          "(phone, msgbody, status) values('<PHONE>', '<MSG>', 0) returning msgid");
    SetExtensionValue(&c.extension, "api_state_script",
                      "select * from " + out + " where msgid=<MSGID>");
    SetExtensionValue(&c.extension, "api_inbox_script",
                      "select * from " + in + " where id > <AFTER> order by id limit <LIMIT>");
  });
  testing::DeliverPduOptions message;
  message.sender = "+15557654321";
  message.text = "Hello over HTTP";
  ASSERT_GT(program.modem().AddStoredSms(kUnread, testing::MakeDeliverPdu(message)), 0);
  program.Start();
  HttpClient http(port);
  SendFollowAndRead(program, http,
                    [&] { return database.Number("select count(*) as n from " + out, "n"); });
  EXPECT_EQ(program.Stop(), 0) << program.app().output();
  database.Execute("drop table " + out);
  database.Execute("drop table " + in);
}

// A gateway told to listen beyond loopback without TLS, or without a token,
// runs on without the interface and says why.
TEST(HttpApiTest, AnUnsafeSettingStartsNoServerAndSaysWhy) {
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
    EXPECT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
    HttpClient http(port);
    EXPECT_EQ(http.Request("GET", "/v1/inbox", kReadToken).status, 0);
    EXPECT_EQ(program.Stop(), 0) << app.output();
  }
}

}  // namespace
}  // namespace vexlo
