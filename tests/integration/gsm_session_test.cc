// The device session and the gateway's device work against the real Gammu
// library: its AT driver on the simulated modem, and its emulated phone.
#include "device/gsm_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_extension.h"
#include "device/gsm_values.h"
#include "device/phone_log.h"
#include "gateway/log_file.h"
#include "gtest/gtest.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/sms_pdu.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {

void PrintTo(const DeviceInfo& info, std::ostream* out) {
  *out << "{" << info.manufacturer << ", " << info.model << ", " << info.imei << ", battery "
       << info.battery_level << ", signal " << info.signal_level << "}";
}

namespace {

using testing::AtModemSimulator;
using testing::RecordingWindow;
using testing::StatusReportMode;
using testing::TempDir;

constexpr char kImei[] = "356938035643809";

size_t CountCommands(const AtModemSimulator& modem, const std::string& prefix) {
  std::vector<std::string> commands = modem.Commands();
  return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                           [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
}

size_t CountTexts(const RecordingWindow& window, const std::string& text) {
  std::vector<std::string> texts = window.status_texts();
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// One simulated modem and one session connected to it through a "com3" link in
// the program directory, shared by the suite: an AT connect takes seconds.
class ConnectedModemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    modem_ = std::make_unique<AtModemSimulator>();
    modem_->SetIdentity("Vexlo Test Modem", "VX-100", "1.0.0", kImei);
    ASSERT_TRUE(modem_->LinkAs(dir_->File("com3")));
    session_ = std::make_unique<GsmSession>(RealClock(), dir_->path());
    session_->SetLogFormat(true);
    GsmSettings settings;
    settings.port_text = "COM3, 19200";
    settings.pin_code = "1234";  // The simulated SIM needs none.
    session_->set_settings(settings);
    connect_result_ = session_->Connect();
  }

  static void TearDownTestSuite() {
    session_.reset();
    modem_.reset();
    dir_.reset();
  }

  void SetUp() override { ASSERT_TRUE(connect_result_.ok()) << connect_result_.code(); }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<AtModemSimulator> modem_;
  static inline std::unique_ptr<GsmSession> session_;
  static inline GsmStatus connect_result_;
};

TEST_F(ConnectedModemTest, ConnectsThroughTheProgramDirectoryEntryWithoutAnUnneededPin) {
  EXPECT_TRUE(session_->IsOpen());
  EXPECT_EQ(session_->device_name(), dir_->File("com3"));
  EXPECT_EQ(session_->connection_name(), "at19200");
  // The security status was asked; it needed no code, so none was entered.
  EXPECT_GE(CountCommands(*modem_, "AT+CPIN?"), 1u);
  EXPECT_EQ(CountCommands(*modem_, "AT+CPIN="), 0u);
  EXPECT_EQ(modem_->pin_attempts(), 0);
}

TEST_F(ConnectedModemTest, Identity) {
  EXPECT_EQ(session_->GetManufacturer().value(), "VEXLO TEST MODEM");
  EXPECT_EQ(session_->GetModel().value(), "VX-100");
  EXPECT_EQ(session_->GetImei().value(), kImei);
  EXPECT_TRUE(session_->IsReady().ok());
}

TEST_F(ConnectedModemTest, ImeiThroughRawCommandOnTheLibrarysPort) {
  const GsmValue<std::string> reply = session_->SendAtCommand("AT+CGSN\r", "", 2000);
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.value().find("AT+CGSN"), std::string::npos) << "the echo is removed";
  EXPECT_EQ(CleanImei(reply.value()), kImei);
  // The library was left in step with the modem.
  EXPECT_EQ(session_->GetImei().value(), kImei);
}

TEST_F(ConnectedModemTest, RawCommandWithoutAnswerTimesOut) {
  modem_->SetSilent(true);
  const GsmValue<std::string> reply = session_->SendAtCommand("AT+CGSN\r", "", 300);
  modem_->SetSilent(false);
  EXPECT_TRUE(reply.status().IsTimeout());
  EXPECT_EQ(reply.value(), "");
  EXPECT_TRUE(session_->SendAtCommand("", "", 300).status().IsEmpty());
  EXPECT_EQ(session_->GetImei().value(), kImei);
}

// The restart goes through the open session, and on the port itself, opened
// afresh through its link, when no session can be opened.
TEST_F(ConnectedModemTest, ResetModemThroughTheSessionOrOnThePort) {
  modem_->ClearCommands();
  EXPECT_TRUE(session_->ResetModem().ok());
  ASSERT_TRUE(session_->Disconnect().ok());
  EXPECT_TRUE(session_->ResetModem().ok());
  const std::vector<std::string> commands = modem_->Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+CFUN=1,1"), 2);
  // A port that answers nothing: the wait ends.
  modem_->SetSilent(true);
  EXPECT_TRUE(session_->ResetModem().IsTimeout());
  modem_->SetSilent(false);
  ASSERT_TRUE(session_->Connect().ok());
}

// What the store still takes, as AT+CPMS? tells it: the fullest store
// decides whether new messages still find a place.
TEST_F(ConnectedModemTest, FreeSmsLocationsOfTheStore) {
  modem_->SetStoreCapacity(3);
  EXPECT_EQ(session_->FreeSmsLocations().value(), 3);
  testing::DeliverPduOptions options;
  options.text = "x";
  ASSERT_GT(modem_->AddStoredSms(1, testing::MakeDeliverPdu(options)), 0);
  ASSERT_GT(modem_->AddStoredSms(1, testing::MakeDeliverPdu(options)), 0);
  EXPECT_EQ(session_->FreeSmsLocations().value(), 1);
  modem_->ClearStored();
  modem_->SetStoreCapacity(20);
}

TEST_F(ConnectedModemTest, SignalPercent) {
  // The driver reports -113 + 2 * rssi dBm: 16 is -81 dBm.
  const struct {
    int rssi;
    int percent;
  } cases[] = {{16, 51}, {31, 100}, {0, 0}, {20, 64}};
  for (const auto& c : cases) {
    modem_->SetSignal(c.rssi, 0);
    EXPECT_EQ(session_->GetSignalLevel().value(), c.percent) << c.rssi;
  }
}

TEST_F(ConnectedModemTest, BatteryLevel) {
  const struct {
    int bcs;  // 0 battery powered, 1 external power.
    int bcl;
    int level;
  } cases[] = {{0, 0, 101}, {1, 0, 102}, {0, 57, 57}, {0, 80, 80}};
  for (const auto& c : cases) {
    modem_->SetBattery(c.bcs, c.bcl);
    const GsmValue<int> level = session_->GetBatteryLevel();
    // The level is data, never a result code: 101 and 102 come with success.
    EXPECT_TRUE(level.ok());
    EXPECT_EQ(level.value(), c.level) << c.bcs << " " << c.bcl;
  }
}

TEST_F(ConnectedModemTest, SmsCentreNumberIsSet) {
  EXPECT_TRUE(session_->SetSmsc("+15551234567").ok());
  EXPECT_EQ(modem_->smsc(), "+15551234567");
  EXPECT_TRUE(session_->SetSmsc("").IsEmpty());
  EXPECT_EQ(modem_->smsc(), "+15551234567");
}

TEST_F(ConnectedModemTest, PhoneLogIsPrefixedScrambledAndReadable) {
  const std::string path = dir_->File(kPhoneLogFileName);
  struct stat entry {};
  ASSERT_EQ(stat(path.c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0777, 0600u);

  std::string raw;
  ASSERT_TRUE(ReadWholeFile(path, &raw));
  EXPECT_EQ(raw.find("[Connected]"), std::string::npos);
  std::string clear = raw;
  UnscrambleInPlace(&clear, kLogKey);
  EXPECT_NE(clear.find("[Gammu "), std::string::npos);
  EXPECT_NE(clear.find("[Connected]"), std::string::npos);
  ASSERT_FALSE(clear.empty());
  ASSERT_EQ(clear.back(), '\n');
  const std::regex stamped(R"(\d\d-\d\d \d\d:\d\d:\d\d .*)");
  std::istringstream lines(clear);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, stamped)) << line;
  }
  EXPECT_GT(count, 10);

  // The operators' reader prints it in clear.
  const std::string command = std::string(VEXLO_BINARY_DIR "/vexlo-log ") + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) printed.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(printed, clear);
}

constexpr char kRecipient[] = "+15557654321";
// 160 + 40 characters: two independent frames.
const std::string kTwoFrameText = std::string(160, 'a') + std::string(40, 'b');
// The two frames of kTwoFrameText to kRecipient, without status report, via
// SMSC +15550000000 with the longest validity.
const std::vector<std::string> kPlainFrames = {
    "07915155000000F091000B915155674523F10000FFA0"
    "E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3"
    "E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3"
    "E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3"
    "E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3E170381C0E87C3",
    "07915155000000F091000B915155674523F10000FF28"
    "62B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC562B1582C168BC5",
};

// Sends kTwoFrameText with the report settings given; the PDUs that the
// modem received.
std::vector<std::string> SendTwoFrames(GsmSession* session, AtModemSimulator* modem,
                                       int delivery_report, int report_every_frame,
                                       std::vector<int>* references = nullptr) {
  modem->SetSmsc("+15550000000");
  modem->SetSendMode(testing::SendMode::kReference);
  modem->ClearSentPdus();
  SmsSendSettings& send = session->send_settings();
  const SmsSendSettings before = send;
  send.delivery_report = delivery_report;
  send.report_every_frame = report_every_frame;
  const SmsSendResult result = session->SendSms(kRecipient, kTwoFrameText);
  send = before;
  EXPECT_TRUE(result.status.ok()) << result.status.code();
  if (references != nullptr) *references = result.references;
  return modem->SentPdus();
}

// TP-SRR of an SMS-SUBMIT PDU, SMSC part first.
bool AsksForReport(const std::string& pdu_hex) {
  const size_t first = 2 * (std::stoul(pdu_hex.substr(0, 2), nullptr, 16) + 1);
  return (std::stoul(pdu_hex.substr(first, 2), nullptr, 16) & 0x20) != 0;
}

// The PDU with TP-SRR cleared.
std::string WithoutReportRequest(std::string pdu_hex) {
  const size_t first = 2 * (std::stoul(pdu_hex.substr(0, 2), nullptr, 16) + 1);
  const unsigned long octet = std::stoul(pdu_hex.substr(first, 2), nullptr, 16) & 0xDFUL;
  constexpr char kHex[] = "0123456789ABCDEF";
  pdu_hex[first] = kHex[octet >> 4];
  pdu_hex[first + 1] = kHex[octet & 0xF];
  return pdu_hex;
}

TEST_F(ConnectedModemTest, FramesAskForStatusReportsAsSet) {
  struct Case {
    int delivery_report;
    int report_every_frame;
    std::vector<bool> asks;
  };
  const Case cases[] = {
      {0, 0, {false, false}},
      // The classic setting: the last frame only.
      {1, 0, {false, true}},
      {0, 1, {true, true}},
      {1, 1, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delivery_report " << c.delivery_report
                                      << ", report_every_frame " << c.report_every_frame);
    const std::vector<std::string> pdus =
        SendTwoFrames(session_.get(), modem_.get(), c.delivery_report, c.report_every_frame);
    ASSERT_EQ(pdus.size(), 2u);
    for (size_t f = 0; f < pdus.size(); ++f) {
      EXPECT_EQ(AsksForReport(pdus[f]), c.asks[f]) << "frame " << f;
      // The request is the only difference.
      EXPECT_EQ(WithoutReportRequest(pdus[f]), kPlainFrames[f]) << "frame " << f;
    }
    if (c.delivery_report == 0 && c.report_every_frame == 0) {
      EXPECT_EQ(pdus, kPlainFrames);
    }
  }
}

TEST_F(ConnectedModemTest, StatusReportsOfEveryFrameAreReadBack) {
  struct Case {
    GsmSession::StatusReportRoute route;
    StatusReportMode mode;
    int tp_status;
    const char* cnmi;
  };
  const Case cases[] = {
      {GsmSession::StatusReportRoute::kStored, StatusReportMode::kStored, 0x00,
       "AT+CNMI=2,1,0,2,0"},
      {GsmSession::StatusReportRoute::kPushed, StatusReportMode::kPushed, 0x41,
       "AT+CNMI=2,1,0,1,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cnmi);
    modem_->ClearStored();
    modem_->ClearCommands();
    modem_->SetStatusReports(c.mode, c.tp_status);
    ASSERT_TRUE(session_->EnableStatusReports(c.route).ok());
    EXPECT_EQ(CountCommands(*modem_, c.cnmi), 1u);

    std::vector<int> references;
    SendTwoFrames(session_.get(), modem_.get(), 0, 1, &references);
    ASSERT_EQ(references.size(), 2u);
    EXPECT_NE(references[0], references[1]);

    std::vector<DeviceStatusReport> reports;
    if (c.route == GsmSession::StatusReportRoute::kStored) {
      EXPECT_EQ(modem_->Stored().size(), 2u);
      EXPECT_TRUE(session_->TakePushedStatusReports().empty());
      session_->set_drop_status_reports(0);
      for (int first = 1; session_->ReadNextSms(first).ok(); first = 0) {
        ASSERT_TRUE(session_->rx_status_report().has_value());
        reports.push_back(*session_->rx_status_report());
        EXPECT_EQ(session_->rx_number(), kRecipient);
        EXPECT_EQ(session_->rx_time(), "2026-12-14 10:20:30");
        EXPECT_EQ(session_->rx_text(), "");
        EXPECT_TRUE(session_->DeleteSms(session_->rx_folder(), session_->rx_location()).ok());
      }
      session_->set_drop_status_reports(1);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (reports.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (DeviceStatusReport& report : session_->TakePushedStatusReports()) {
          reports.push_back(std::move(report));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    modem_->SetStatusReports(StatusReportMode::kOff);
    EXPECT_TRUE(modem_->Stored().empty());
    ASSERT_EQ(reports.size(), 2u);
    for (size_t f = 0; f < reports.size(); ++f) {
      EXPECT_EQ(reports[f].reference, references[f]);
      EXPECT_EQ(reports[f].recipient, kRecipient);
      EXPECT_EQ(reports[f].status, c.tp_status);
      EXPECT_EQ(reports[f].discharge_time, testing::StatusReportLocalTime());
    }
  }
}

TEST(GsmSessionPinTest, NoNetworkAfterThePinFailsAfterTenTries) {
  TempDir dir;
  AtModemSimulator modem;
  ASSERT_TRUE(modem.LinkAs(dir.File("com2")));
  modem.SetPin("1234");
  modem.SetRegistration(false);
  VirtualClock clock;
  GsmSession session(&clock, dir.path());
  GsmSettings settings;
  settings.port_text = "COM2, 19200";
  settings.pin_code = "1234";
  session.set_settings(settings);

  EXPECT_EQ(session.Connect().code(), kGsmNoNetwork);
  EXPECT_EQ(modem.pin_attempts(), 1);
  EXPECT_EQ(CountCommands(modem, "AT+CREG?"), 10u);
  EXPECT_EQ(clock.slept_ms(), 10u * 1000u);
  EXPECT_FALSE(session.refused_pin().has_value());
  EXPECT_FALSE(session.IsOpen());
}

// The SIM's PIN reaches the modem but neither the phone log's text nor its
// dumps of the frames.
TEST(GsmSessionPinTest, PhoneLogOfAConnectWithAPinHoldsNoPin) {
  TempDir dir;
  AtModemSimulator modem;
  ASSERT_TRUE(modem.LinkAs(dir.File("com2")));
  modem.SetPin("86420");
  VirtualClock clock;
  GsmSession session(&clock, dir.path());
  session.SetLogFormat(true);
  GsmSettings settings;
  settings.port_text = "COM2, 19200";
  settings.pin_code = "86420";
  session.set_settings(settings);
  ASSERT_TRUE(session.Connect().ok());
  EXPECT_EQ(modem.pin_attempts(), 1);
  EXPECT_TRUE(session.GetImei().ok()) << "the log level is back after the entry";
  session.Disconnect();

  std::string clear;
  ASSERT_TRUE(ReadWholeFile(dir.File(kPhoneLogFileName), &clear));
  UnscrambleInPlace(&clear, kLogKey);
  EXPECT_NE(clear.find("AT+CGSN"), std::string::npos);
  EXPECT_NE(clear.find("Entering the security code (not logged)"), std::string::npos);
  for (const char* form : {"86420", "388|366|344|322|300", "CPIN="}) {
    EXPECT_EQ(clear.find(form), std::string::npos) << form;
  }
}

// The gateway's device work (ConnectAll, RefreshDeviceInfo, DisconnectAll) on
// virtual time, with a program directory of its own.
class GatewayDeviceTest : public ::testing::Test {
 protected:
  GatewayDeviceTest() {
    server_.AttachWindow(&window_);
    server_.config().Update([this](GatewayConfig& config) {
      config.db_connection_string = "Driver=SQLite3;Database=" + dir_.File("test.db");
    });
  }
  ~GatewayDeviceTest() override { server_.AttachWindow(nullptr); }

  void UseModemAsCom3(uint32_t baud_index, const std::string& pin) {
    ASSERT_TRUE(modem_.LinkAs(dir_.File("com3")));
    server_.config().Update([&](GatewayConfig& config) {
      config.port_index = 3;
      config.baud_index = baud_index;
      config.pin = pin;
    });
  }

  uint32_t device_connected() { return server_.state().device_connected.load(); }

  TempDir dir_;
  AtModemSimulator modem_;
  VirtualClock clock_;
  RecordingWindow window_;
  GatewayServer server_{&clock_, dir_.path()};
};

// With modem_reset_after_failures set, that many failed connects in a row
// restart the modem (here its port is gone: the restart is logged as
// failed); once the link names the modem again, the next connect opens it.
TEST_F(GatewayDeviceTest, FailedConnectsInARowRestartTheModem) {
  UseModemAsCom3(1, "");
  std::filesystem::remove(dir_.File("com3"));
  std::filesystem::create_symlink(dir_.File("gone"), dir_.File("com3"));
  server_.config().Update([](GatewayConfig& config) {
    SetExtensionValue(&config.extension, "modem_reset_after_failures", "2");
  });
  auto logged_resets = [this] {
    std::string bytes;
    if (!ReadWholeFile(dir_.File("VexloSVR.log"), &bytes)) return 0;
    UnscrambleInPlace(&bytes, kLogKey);
    int resets = 0;
    for (size_t at = bytes.find("Modem reset with AT+CFUN=1,1 after 2 failed connects");
         at != std::string::npos; at = bytes.find("Modem reset with", at + 1)) {
      ++resets;
    }
    return resets;
  };
  server_.ConnectAll();
  EXPECT_EQ(logged_resets(), 0);
  server_.ConnectAll();
  EXPECT_EQ(logged_resets(), 1);
  EXPECT_EQ(device_connected(), 0u);
  std::filesystem::remove(dir_.File("com3"));
  ASSERT_TRUE(modem_.LinkAs(dir_.File("com3")));
  server_.ConnectAll();
  EXPECT_EQ(device_connected(), 1u);
  server_.DisconnectAll();
}

// A stop while "Connect to GSM device." (or "Connect to database.") is shown
// starts no connect: even aborted, one would cost its fixed pauses.
TEST_F(GatewayDeviceTest, StopDuringTheConnectStatusStartsNoConnect) {
  UseModemAsCom3(1, "");
  for (const char* status : {"Connect to database.", "Connect to GSM device."}) {
    SCOPED_TRACE(status);
    std::stop_source stop;
    server_.set_stop(stop.get_token());
    server_.state().db_connected.store(0);
    window_.Clear();
    modem_.ClearCommands();
    const size_t log_size = std::filesystem::exists(dir_.File("VexloSVR.log"))
                                ? std::filesystem::file_size(dir_.File("VexloSVR.log"))
                                : 0;
    clock_.SetSleepHook([&](uint32_t) {
      const std::vector<std::string> texts = window_.status_texts();
      if (!texts.empty() && texts.back() == status) stop.request_stop();
    });
    server_.ConnectAll();
    clock_.SetSleepHook(nullptr);
    EXPECT_TRUE(modem_.Commands().empty());
    EXPECT_EQ(device_connected(), 0u);
    EXPECT_EQ(CountTexts(window_, "Unable to connect to GSM device."), 0u);
    if (std::string(status) == "Connect to database.") {
      // Nor did the database connect begin: no "OpenDB" in the log.
      EXPECT_EQ(server_.state().db_connected.load(), 0u);
      const size_t now = std::filesystem::exists(dir_.File("VexloSVR.log"))
                             ? std::filesystem::file_size(dir_.File("VexloSVR.log"))
                             : 0;
      EXPECT_EQ(now, log_size);
    }
  }
}

TEST_F(GatewayDeviceTest, RefusedPinIsEnteredOnceUntilThePinSettingChanges) {
  modem_.SetPin("1234");
  UseModemAsCom3(1, "0000");

  for (int tick = 0; tick < 2; ++tick) {
    server_.ConnectAll();
    EXPECT_EQ(device_connected(), 0u);
  }
  EXPECT_EQ(modem_.pin_attempts(), 1);
  EXPECT_EQ(CountTexts(window_, "SIM security code is required."), 2u);
  // The locked device does not pass the periodic check either.
  server_.RefreshDeviceInfo();
  EXPECT_EQ(device_connected(), 0u);
  EXPECT_EQ(server_.state().device_info(), DeviceInfo());

  server_.config().Update([](GatewayConfig& config) { config.pin = "1234"; });
  server_.ConnectAll();
  EXPECT_EQ(device_connected(), 1u);
  EXPECT_EQ(modem_.pin_attempts(), 2);
}

TEST_F(GatewayDeviceTest, SilentModemIsNoticedAndReconnected) {
  UseModemAsCom3(1, "");
  modem_.SetSmsc("+15550000000");
  server_.config().Update([](GatewayConfig& config) { config.smsc_number = "+4915550001"; });
  // A silent modem costs every request the library's whole reply time-out.
  server_.device().TEST_set_reply_retries(1);

  server_.ConnectAll();
  ASSERT_EQ(device_connected(), 1u);
  EXPECT_EQ(modem_.smsc(), "+4915550001");
  DeviceInfo shown = server_.state().device_info();
  EXPECT_EQ(shown.manufacturer, "VEXLO TEST MODEM");
  EXPECT_EQ(shown.signal_level, 64);
  EXPECT_EQ(shown.battery_level, 80);
  ASSERT_FALSE(window_.device_infos().empty());
  EXPECT_EQ(window_.device_infos().back(), shown);

  modem_.SetSilent(true);
  server_.RefreshDeviceInfo();
  EXPECT_EQ(device_connected(), 0u);
  EXPECT_EQ(server_.state().device_info(), DeviceInfo());
  EXPECT_EQ(window_.device_infos().back(), DeviceInfo());

  modem_.SetSilent(false);
  server_.ConnectAll();
  EXPECT_EQ(device_connected(), 1u);
  EXPECT_EQ(server_.state().device_info().manufacturer, "VEXLO TEST MODEM");
}

TEST_F(GatewayDeviceTest, FailedConnectShowsTheDeviceUnreachable) {
  const struct {
    const char* what;
    std::function<void()> set_up;
    // What tells the cause, the same message being shown for both.
    std::function<void()> expect_cause;
  } cases[] = {
      {"com3 names a missing path",
       [this] {
         ASSERT_EQ(symlink(dir_.File("nowhere").c_str(), dir_.File("com3").c_str()), 0);
         server_.config().Update([](GatewayConfig& config) { config.port_index = 3; });
       },
       // The settings are those of the connect, and the path is still missing.
       [this] { EXPECT_TRUE(server_.device().Connect().IsDeviceNotOpen()); }},
      // The PIN is taken, but the network wait (virtual time) ends empty.
      {"no network after the PIN",
       [this] {
         modem_.SetPin("1234");
         modem_.SetRegistration(false);
         UseModemAsCom3(1, "1234");
       },
       [this] {
         EXPECT_EQ(CountCommands(modem_, "AT+CREG?"),
                   static_cast<size_t>(GsmSession::kNetworkTries));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set_up();
    window_.Clear();
    server_.ConnectAll();
    c.expect_cause();
    EXPECT_EQ(device_connected(), 0u);
    // What the device step showed, after the database's.
    const std::vector<std::string> shown = window_.status_texts();
    const auto device_step = std::find(shown.begin(), shown.end(), "Connect to GSM device.");
    EXPECT_EQ(
        std::vector<std::string>(device_step, shown.end()),
        (std::vector<std::string>{"Connect to GSM device.", "Unable to connect to GSM device."}));
  }
}

TEST_F(GatewayDeviceTest, ImeiAndModelOfAnAtModemAreShown) {
  modem_.SetIdentity("Vexlo Test Modem", "VX-200", "2.0.0", "490154203237518");
  UseModemAsCom3(1, "");
  // The raw request waits for the modem's answer, which comes in real time,
  // in steps of virtual time: each lets 10 ms pass.
  clock_.SetSleepHook([](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });

  server_.ConnectAll();
  ASSERT_EQ(device_connected(), 1u);
  const DeviceInfo shown = server_.state().device_info();
  // The IMEI as the raw AT+CGSN answer gives it; the model as the session
  // reports it.
  EXPECT_EQ(shown.imei, "490154203237518");
  EXPECT_EQ(shown.model, "VX-200");
  EXPECT_EQ(shown.model, server_.device().GetModel().value());
  ASSERT_FALSE(window_.device_infos().empty());
  EXPECT_EQ(window_.device_infos().back(), shown);
}

TEST_F(GatewayDeviceTest, EmulatedPhoneConnectsShowsIdentityAndDisconnects) {
  const std::string phone = dir_.File("phone");
  ASSERT_EQ(mkdir(phone.c_str(), 0700), 0);
  ASSERT_EQ(symlink(phone.c_str(), dir_.File("com1").c_str()), 0);
  server_.config().Update([](GatewayConfig& config) { config.port_index = 1; });

  server_.ConnectAll();
  ASSERT_EQ(device_connected(), 1u);
  EXPECT_EQ(server_.device().device_name(), phone);
  EXPECT_EQ(server_.device().connection_name(), "none");
  DeviceInfo shown = server_.state().device_info();
  EXPECT_EQ(shown.manufacturer, "GAMMU");
  EXPECT_EQ(shown.imei, "999999999999999");
  EXPECT_EQ(shown.battery_level, 100);
  EXPECT_EQ(CountTexts(window_, "Connect to GSM device."), 1u);
  EXPECT_EQ(CountTexts(window_, "Refresh GSM device infromation."), 1u);
  // The raw AT path has no port here; the IMEI came from the library.
  EXPECT_TRUE(server_.device().SendAtCommand("AT+CGSN\r", "", 2000).status().IsDeviceNotOpen());
  // So there is no status report setting either, and nothing is pushed.
  EXPECT_TRUE(server_.device()
                  .EnableStatusReports(GsmSession::StatusReportRoute::kPushed)
                  .IsDeviceNotOpen());
  EXPECT_TRUE(server_.device().TakePushedStatusReports().empty());

  server_.DisconnectAll();
  EXPECT_EQ(device_connected(), 0u);
  EXPECT_FALSE(server_.device().IsOpen());
  EXPECT_EQ(server_.state().device_info(), DeviceInfo());
  EXPECT_EQ(CountTexts(window_, "Disconnect GSM device."), 1u);
}

}  // namespace
}  // namespace vexlo
