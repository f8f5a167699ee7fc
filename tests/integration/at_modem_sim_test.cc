// Drives the simulated modem with the real Gammu AT driver, checks the wire
// details Gammu depends on with a plain line client, and checks the PDU
// helpers against Gammu's own decoder.
#include "tests/fixtures/at_modem_sim.h"

#include <fcntl.h>
#include <gammu.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "tests/fixtures/sms_pdu.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The suite hands these identity strings to the simulator and expects Gammu to report each one
// back unchanged; the IMEI also serves as the fallback answer once a temporary IMEI reply runs
// out.
constexpr char kManufacturer[] = "Vexlo Test Modem";
constexpr char kModel[] = "VX-200";
constexpr char kRevision[] = "2.7.1";
constexpr char kImei[] = "490154203237518";

// Terminates the connection before freeing the state machine, because termination still works on
// that machine; a GammuSession therefore closes the link by itself when it goes out of scope.
struct GammuCloser {
  void operator()(GSM_StateMachine* gsm) const {
    GSM_TerminateConnection(gsm);
    GSM_FreeStateMachine(gsm);
  }
};
using GammuSession = std::unique_ptr<GSM_StateMachine, GammuCloser>;

// Connects Gammu's AT driver to `device` through a [gammu] config section with
// connection = at19200. Setting VEXLO_GAMMU_LOG to a file name records Gammu's
// own trace there.
GammuSession Connect(const TempDir& dir, const std::string& device, GSM_Error* error) {
  const std::string rc_path = dir.File("gammurc");
  // The config text names `device` as the port and fixes the AT driver at 19200 baud; the optional
  // log lines are appended only when the environment variable is set.
  std::string rc = "[gammu]\ndevice = " + device + "\nconnection = at19200\n";
  if (const char* log = getenv("VEXLO_GAMMU_LOG")) {
    rc += "logfile = " + std::string(log) + "\nlogformat = textalldate\n";
  }
  // A failed write is reported as ERR_CANTOPENFILE so that callers only ever see GSM_Error values,
  // the same as from Gammu's own calls.
  if (!WriteFile(rc_path, rc)) {
    *error = ERR_CANTOPENFILE;
    return nullptr;
  }
  // INI_ReadFile allocates the section list, which must be released with INI_Free once the config
  // has been read from it.
  INI_Section* ini = nullptr;
  *error = INI_ReadFile(rc_path.c_str(), FALSE, &ini);
  if (*error != ERR_NONE) return nullptr;
  GammuSession session(GSM_AllocStateMachine());
  GSM_Config* config = GSM_GetConfig(session.get(), 0);
  *error = GSM_ReadConfig(ini, config, 0);
  // The sections are freed before the error check, so they are released whether or not
  // GSM_ReadConfig succeeded.
  INI_Free(ini);
  if (*error != ERR_NONE) return nullptr;
  // Without this Gammu ignores the logfile entry in favour of its global log.
  config->UseGlobalDebugFile = FALSE;
  // Only the single section read into config slot 0 is put to use.
  GSM_SetConfigNum(session.get(), 1);
  *error = GSM_InitConnection(session.get(), 1);
  // On any failure the caller gets nullptr and must look at `*error` to learn why; `*error` is set
  // on every path through this function.
  if (*error != ERR_NONE) return nullptr;
  return session;
}

// Collects what one send produced: the synchronous error from GSM_SendSMS and, through the
// callback, the status and reference the modem's answer carried.
struct SendOutcome {
  GSM_Error error = ERR_NONE;
  // Set only by RecordSendStatus, so it stays false when no answer was processed before the
  // deadline.
  bool answered = false;
  int status = 0;
  // Holds the message reference from the modem's answer; the failure tests expect -1 here.
  int reference = 0;
};

// Gammu calls this with the `user_data` pointer given at registration, which SendText always
// points at its local SendOutcome.
void RecordSendStatus(GSM_StateMachine*, int status, int reference, void* user_data) {
  auto* outcome = static_cast<SendOutcome*>(user_data);
  outcome->answered = true;
  outcome->status = status;
  outcome->reference = reference;
}

// Sends one text message, then reads the line until the modem's answer
// reaches the send status callback.
SendOutcome SendText(GSM_StateMachine* gsm, const std::string& number, const std::string& text) {
  auto sms = std::make_unique<GSM_SMSMessage>();
  GSM_SetDefaultSMSData(sms.get());
  // Gammu's default class 0 would make every message a flash message.
  sms->Class = -1;
  // Together with Class -1 this asks for an unclassed 7-bit message, which the submit test checks
  // on the PDU the modem received.
  sms->Coding = SMS_Coding_Default_No_Compression;
  GammuFromUtf8(number, sms->Number, sizeof(sms->Number));
  GammuFromUtf8(text, sms->Text, sizeof(sms->Text));

  SendOutcome outcome;
  // The callback must be registered before GSM_SendSMS, since the modem's answer may already be
  // handled inside that call.
  GSM_SetSendSMSStatusCallback(gsm, RecordSendStatus, &outcome);
  outcome.error = GSM_SendSMS(gsm, sms.get());
  // The modem's final answer can arrive after GSM_SendSMS returns, so the loop keeps feeding Gammu
  // input until the callback has fired, the send has failed, or 10 s have passed.
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (outcome.error == ERR_NONE && !outcome.answered && steady_clock::now() < deadline) {
    GSM_ReadDevice(gsm, TRUE);
  }
  // Unregistering is required because `outcome` is local; a later answer would otherwise be
  // written through a pointer to a dead object.
  GSM_SetSendSMSStatusCallback(gsm, nullptr, nullptr);
  return outcome;
}

// One Gammu connection shared by the suite: a connect costs Gammu about 3.4 s
// of deliberate pauses. Each test starts from a ready SIM on a live network.
class GammuSessionTest : public ::testing::Test {
 protected:
  // Runs once for all tests in the suite: it creates the simulator, links it into a temporary
  // directory and connects Gammu once, recording any failure in connect_error_ rather than
  // aborting.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    modem_ = std::make_unique<AtModemSimulator>();
    modem_->SetIdentity(kManufacturer, kModel, kRevision, kImei);
    // When the link cannot be made, ERR_DEVICENOTEXIST stands in as the connect error, so every
    // test then fails in SetUp with that reason.
    if (!modem_->LinkAs(dir_->File("com1"))) {
      connect_error_ = ERR_DEVICENOTEXIST;
      return;
    }
    session_ = Connect(*dir_, dir_->File("com1"), &connect_error_);
  }

  // Teardown runs in reverse order of creation: Gammu stops using the device first, then the
  // simulator goes away, then the directory holding its link.
  static void TearDownTestSuite() {
    session_.reset();
    modem_.reset();
    dir_.reset();
  }

  // Returns the shared modem to a known state before each test: no PIN, registered, answering,
  // default send mode, and empty storage, sent-PDU and command logs. This makes the tests
  // independent of the order they run in.
  void SetUp() override {
    // A failed suite connection makes this assertion fail, which stops every test body here with
    // Gammu's error text.
    ASSERT_EQ(connect_error_, ERR_NONE) << GSM_ErrorString(connect_error_);
    modem_->SetPin("");
    modem_->SetRegistration(true);
    modem_->SetSilent(false);
    modem_->SetSendMode(SendMode::kReference);
    modem_->ClearStored();
    modem_->ClearSentPdus();
    modem_->ClearCommands();
  }

  static GSM_StateMachine* gsm() { return session_.get(); }
  static AtModemSimulator& modem() { return *modem_; }

 private:
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<AtModemSimulator> modem_;
  static inline GammuSession session_;
  static inline GSM_Error connect_error_ = ERR_UNKNOWN;
};

// Each read has to succeed before its value is compared, so an empty buffer can never pass as a
// match. The firmware date and number are filled in but not checked.
TEST_F(GammuSessionTest, ConnectReportsIdentityAsSet) {
  char manufacturer[GSM_MAX_MANUFACTURER_LENGTH + 1] = {};
  char model[GSM_MAX_MODEL_LENGTH + 1] = {};
  char firmware[GSM_MAX_VERSION_LENGTH + 1] = {};
  char firmware_date[GSM_MAX_VERSION_DATE_LENGTH + 1] = {};
  double firmware_number = 0;
  char imei[GSM_MAX_IMEI_LENGTH + 1] = {};

  ASSERT_EQ(GSM_GetManufacturer(gsm(), manufacturer), ERR_NONE);
  ASSERT_EQ(GSM_GetModel(gsm(), model), ERR_NONE);
  ASSERT_EQ(GSM_GetFirmware(gsm(), firmware, firmware_date, &firmware_number), ERR_NONE);
  ASSERT_EQ(GSM_GetIMEI(gsm(), imei), ERR_NONE);

  EXPECT_STREQ(manufacturer, kManufacturer);
  EXPECT_STREQ(model, kModel);
  EXPECT_STREQ(firmware, kRevision);
  EXPECT_STREQ(imei, kImei);
}

TEST_F(GammuSessionTest, SimCommandsNeedThePinAndOnlyTheRightOneUnlocks) {
  modem().SetPin("4711");
  GSM_SecurityCodeType status = SEC_None;
  ASSERT_EQ(GSM_GetSecurityStatus(gsm(), &status), ERR_NONE);
  EXPECT_EQ(status, SEC_Pin);

  GSM_SMSC smsc{};
  smsc.Location = 1;
  // While the PIN is pending, SIM-backed queries such as the SMSC fail with a security error
  // rather than with a generic failure.
  EXPECT_EQ(GSM_GetSMSC(gsm(), &smsc), ERR_SECURITYERROR);

  GSM_SecurityCode code{};
  code.Type = SEC_Pin;
  std::strcpy(code.Code, "0000");
  // A wrong PIN must be rejected without unlocking; together with the correct PIN that follows,
  // pin_attempts ends at 2.
  EXPECT_EQ(GSM_EnterSecurityCode(gsm(), &code), ERR_SECURITYERROR);
  std::strcpy(code.Code, "4711");
  EXPECT_EQ(GSM_EnterSecurityCode(gsm(), &code), ERR_NONE);

  ASSERT_EQ(GSM_GetSecurityStatus(gsm(), &status), ERR_NONE);
  EXPECT_EQ(status, SEC_None);
  EXPECT_EQ(modem().pin_attempts(), 2);
  EXPECT_EQ(GSM_GetSMSC(gsm(), &smsc), ERR_NONE);
}

TEST_F(GammuSessionTest, NetworkInfoFollowsRegistration) {
  struct Case {
    bool registered;
    GSM_NetworkInfo_State state;
    std::string code;
    std::string name;
  };
  // The unregistered row expects both the network code and the name to come back empty.
  const Case cases[] = {
      {true, GSM_HomeNetwork, "001 01", "Vexlo Net"},
      {false, GSM_NoNetwork, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered ? "registered" : "not registered");
    modem().SetRegistration(c.registered);
    GSM_NetworkInfo info{};
    ASSERT_EQ(GSM_GetNetworkInfo(gsm(), &info), ERR_NONE);
    EXPECT_EQ(info.State, c.state);
    EXPECT_EQ(info.NetworkCode, c.code);
    EXPECT_EQ(Utf8FromGammu(info.NetworkName), c.name);
  }
}

TEST_F(GammuSessionTest, SignalQualityIsReadBack) {
  struct Case {
    int rssi;
    int ber;
    int dbm;
    int percent;
    int error_rate;
  };
  // The dBm values match -113 + 2 × rssi: 16 gives -81 and 31 gives -51, while 99 gives -1 in all
  // three fields.
  const Case cases[] = {
      {16, 0, -81, 48, 0},
      {31, 7, -51, 100, 18},
      // 99: not detectable.
      {99, 99, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rssi " + std::to_string(c.rssi));
    modem().SetSignal(c.rssi, c.ber);
    GSM_SignalQuality quality{};
    ASSERT_EQ(GSM_GetSignalQuality(gsm(), &quality), ERR_NONE);
    EXPECT_EQ(quality.SignalStrength, c.dbm);
    EXPECT_EQ(quality.SignalPercent, c.percent);
    EXPECT_EQ(quality.BitErrorRate, c.error_rate);
  }
}

// Each row pairs an AT+CBC charge state with the Gammu charge state expected for it; the charge
// level must come back as the battery percent unchanged.
TEST_F(GammuSessionTest, BatteryChargeIsReadBack) {
  struct Case {
    int bcs;
    int bcl;
    GSM_ChargeState state;
  };
  const Case cases[] = {
      {0, 75, GSM_BatteryPowered},
      {1, 100, GSM_BatteryConnected},
      {2, 30, GSM_BatteryCharging},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bcs " + std::to_string(c.bcs));
    modem().SetBattery(c.bcs, c.bcl);
    GSM_BatteryCharge charge{};
    ASSERT_EQ(GSM_GetBatteryCharge(gsm(), &charge), ERR_NONE);
    EXPECT_EQ(charge.BatteryPercent, c.bcl);
    EXPECT_EQ(charge.ChargeState, c.state);
  }
}

// Checks both directions: a number Gammu writes must reach the modem's storage, and a number
// placed in the modem must be what Gammu reads.
TEST_F(GammuSessionTest, SmscWrittenByGammuIsStoredAndReadFromTheModem) {
  GSM_SMSC smsc{};
  smsc.Location = 1;
  GammuFromUtf8("+4917612345678", smsc.Number, sizeof(smsc.Number));
  ASSERT_EQ(GSM_SetSMSC(gsm(), &smsc), ERR_NONE);
  EXPECT_EQ(modem().smsc(), "+4917612345678");

  modem().SetSmsc("+4915550001111");
  GSM_SMSC read{};
  read.Location = 1;
  ASSERT_EQ(GSM_GetSMSC(gsm(), &read), ERR_NONE);
  EXPECT_EQ(Utf8FromGammu(read.Number), "+4915550001111");
}

TEST_F(GammuSessionTest, SentTextArrivesAsSubmitPduAndIsAcknowledged) {
  modem().SetSmsc("+4917200000099");
  SendOutcome outcome = SendText(gsm(), "+491701234567", "Hello Vexlo");
  ASSERT_EQ(outcome.error, ERR_NONE) << GSM_ErrorString(outcome.error);
  ASSERT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.status, 0);
  // Status 0 means the send succeeded. Reference 1 is the number the simulator puts in its +CMGS
  // answer for the first submission.
  EXPECT_EQ(outcome.reference, 1);

  // A zero wait is enough here because SendText has already seen the modem's answer, and that
  // answer follows the recorded submission.
  ASSERT_TRUE(modem().WaitForSentPdus(1, milliseconds(0)));
  std::vector<std::string> pdus = modem().SentPdus();
  ASSERT_EQ(pdus.size(), 1u);
  // DecodeSubmitPdu parses the raw hex the modem received, so the number, text, SMSC, coding and
  // class are checked as they travelled on the wire.
  GSM_SMSMessage sms = DecodeSubmitPdu(pdus[0]);
  EXPECT_EQ(Utf8FromGammu(sms.Number), "+491701234567");
  EXPECT_EQ(Utf8FromGammu(sms.Text), "Hello Vexlo");
  EXPECT_EQ(Utf8FromGammu(sms.SMSC.Number), "+4917200000099");
  EXPECT_EQ(sms.Coding, SMS_Coding_Default_No_Compression);
  EXPECT_EQ(sms.Class, -1);
  EXPECT_EQ(sms.UDH.Type, UDH_NoUDH);
}

TEST_F(GammuSessionTest, FailedSendReportsCmsErrorInCallback) {
  struct Case {
    const char* name;
    SendMode mode;
    bool registered;
    int status;
  };
  const Case cases[] = {
      {"error mode", SendMode::kError, true, 500},
      {"no network", SendMode::kReference, false, 331},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 500 is the CMS error the simulator answers with in error mode. The "no network" row
    // keeps reference mode but turns off registration, and expects 331 instead.
    modem().SetSendMode(c.mode, 500);
    modem().SetRegistration(c.registered);
    SendOutcome outcome = SendText(gsm(), "+491701234567", "Will fail");
    ASSERT_EQ(outcome.error, ERR_NONE) << GSM_ErrorString(outcome.error);
    ASSERT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.status, c.status);
    // On failure the callback receives -1 as the reference, and GSM_SendSMS itself still reports
    // ERR_NONE.
    EXPECT_EQ(outcome.reference, -1);
  }
}

// Gammu reports the refusal twice: as the send's error and, like a network
// answer, through the send-status callback.
TEST_F(GammuSessionTest, RefusedPromptFailsTheSendAndNothingIsSubmitted) {
  modem().SetSendMode(SendMode::kRefusePrompt);
  SendOutcome outcome = SendText(gsm(), "+491701234567", "Refused");
  EXPECT_EQ(outcome.error, ERR_UNKNOWN) << GSM_ErrorString(outcome.error);
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.status, -1);
  EXPECT_TRUE(modem().SentPdus().empty());
  std::vector<std::string> commands = modem().Commands();
  // Exactly one AT+CMGS command must reach the modem, which shows that Gammu gives up after the
  // refused prompt instead of retrying it.
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.starts_with("AT+CMGS="); }),
            1);
}

TEST_F(GammuSessionTest, StoredMessagesAreListedThenDeleted) {
  // The first argument decides how the message is listed: 0 comes back as SMS_UnRead and 1 as
  // SMS_Read. Locations are handed out from 1 upward.
  const int first =
      modem().AddStoredSms(0, MakeDeliverPdu({.sender = "+491701111111", .text = "First message"}));
  const int second = modem().AddStoredSms(
      1, MakeDeliverPdu(
             {.sender = "Vexlo", .text = "Gr\u00FC\u00DFe \u263A", .coding = PduCoding::kUcs2}));
  ASSERT_EQ(first, 1);
  ASSERT_EQ(second, 2);

  struct Listed {
    int location;
    std::string number;
    std::string text;
    GSM_SMS_State state;
  };
  std::vector<Listed> listed;
  std::vector<GSM_SMSMessage> to_delete;
  auto message = std::make_unique<GSM_MultiSMSMessage>();
  GSM_Error error = ERR_NONE;
  // Listing stops at ERR_EMPTY. The cap of five entries keeps a modem that never reports the end
  // from looping forever.
  for (bool start = true; listed.size() < 5; start = false) {
    error = GSM_GetNextSMS(gsm(), message.get(), start);
    if (error != ERR_NONE) break;
    const GSM_SMSMessage& sms = message->SMS[0];
    listed.push_back({sms.Location, Utf8FromGammu(sms.Number), Utf8FromGammu(sms.Text), sms.State});
    // A copy is kept because `message` is reused on every call, and GSM_DeleteSMS needs each
    // message's location and folder.
    to_delete.push_back(sms);
  }
  // Running off the end of the list must surface as ERR_EMPTY, not as some other error.
  EXPECT_EQ(error, ERR_EMPTY);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].location, first);
  EXPECT_EQ(listed[0].number, "+491701111111");
  EXPECT_EQ(listed[0].text, "First message");
  EXPECT_EQ(listed[0].state, SMS_UnRead);
  EXPECT_EQ(listed[1].location, second);
  EXPECT_EQ(listed[1].number, "Vexlo");
  EXPECT_EQ(listed[1].text, "Gr\u00FC\u00DFe \u263A");
  EXPECT_EQ(listed[1].state, SMS_Read);

  // Listing delivered the unread message.
  std::vector<StoredSms> stored = modem().Stored();
  ASSERT_EQ(stored.size(), 2u);
  // After the listing, the first message, added with stat 0, now has stat 1.
  EXPECT_EQ(stored[0].stat, 1);

  for (GSM_SMSMessage& sms : to_delete) EXPECT_EQ(GSM_DeleteSMS(gsm(), &sms), ERR_NONE);
  EXPECT_TRUE(modem().Stored().empty());
  // Restarting the listing after the deletes must find nothing at all.
  EXPECT_EQ(GSM_GetNextSMS(gsm(), message.get(), TRUE), ERR_EMPTY);
}

// Costs about 10 s: AT+CLIP=1 has the shortest timeout of Gammu's AT queries.
TEST_F(GammuSessionTest, SilentModemTimesOutAndRecoversWhenItAnswersAgain) {
  modem().SetSilent(true);
  // GSM_SetIncomingCall sends AT+CLIP=1. While the modem is silent, Gammu's wait for that command
  // ends in ERR_TIMEOUT.
  EXPECT_EQ(GSM_SetIncomingCall(gsm(), TRUE), ERR_TIMEOUT);

  modem().SetSilent(false);
  modem().SetSignal(16, 0);
  GSM_SignalQuality quality{};
  ASSERT_EQ(GSM_GetSignalQuality(gsm(), &quality), ERR_NONE);
  EXPECT_EQ(quality.SignalStrength, -81);
  // Nothing said to the unplugged modem reached it.
  EXPECT_EQ(modem().Commands(), std::vector<std::string>{"AT+CSQ"});
}

// A fresh connection reads the IMEI again, whatever the modem answers.
TEST(GammuConnectTest, ImeiIsTakenVerbatimFromTheModem) {
  TempDir dir;
  AtModemSimulator modem;
  // The reply has 13 digits instead of 15, yet it must reach the caller unchanged. This test uses
  // its own simulator, so the shared session's IMEI does not interfere.
  modem.SetImeiReply("3569380356438");
  ASSERT_TRUE(modem.LinkAs(dir.File("modem")));
  GSM_Error error = ERR_NONE;
  GammuSession session = Connect(dir, dir.File("modem"), &error);
  ASSERT_EQ(error, ERR_NONE) << GSM_ErrorString(error);
  char imei[GSM_MAX_IMEI_LENGTH + 1] = {};
  ASSERT_EQ(GSM_GetIMEI(session.get(), imei), ERR_NONE);
  EXPECT_STREQ(imei, "3569380356438");
}

// A raw client on the slave, for the exact bytes Gammu's parser depends on.
class LineClient {
 public:
  // O_NONBLOCK keeps read from blocking, because waiting is done with poll in ReadUntil. The flush
  // throws away anything left on the line before the test starts.
  explicit LineClient(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_.valid()) tcflush(fd_.get(), TCIOFLUSH);
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  void Send(const std::string& bytes) { ASSERT_TRUE(WriteAll(fd_.get(), bytes)); }

  // Reads until the output ends with `end` or nothing came for `quiet`.
  std::string ReadUntil(const std::string& end, milliseconds quiet = milliseconds(2000)) {
    std::string output;
    // Every string ends with "", so an empty `end` keeps the loop reading until a quiet period.
    // This is how tests check that nothing more arrives.
    while (!output.ends_with(end) || end.empty()) {
      pollfd request{fd_.get(), POLLIN, 0};
      // A timeout or poll error ends the read, and the partial output is returned so the mismatch
      // shows in the expectation.
      if (poll(&request, 1, static_cast<int>(quiet.count())) <= 0) break;
      char buffer[256];
      ssize_t got = read(fd_.get(), buffer, sizeof(buffer));
      // read returns 0 or -1 when nothing more can be read, including EAGAIN on the non-blocking
      // descriptor, and any of these ends the loop.
      if (got <= 0) break;
      output.append(buffer, static_cast<size_t>(got));
    }
    return output;
  }

 private:
  FileDescriptor fd_;
};

TEST(AtModemLineTest, EchoesEachCommandAndFramesItsAnswer) {
  struct Case {
    std::string command;
    std::string reply;
  };
  // One session, in order: later rows rely on +CMEE=1 and the PIN entered.
  const Case cases[] = {
      {"AT", "\r\nOK\r\n"},
      {"AT+CGMI", "\r\nVexlo Test Modem\r\n\r\nOK\r\n"},
      // Answering would switch Gammu into Motorola mode.
      {"AT+MODE=2", "\r\nERROR\r\n"},
      {"AT+VEXLO", "\r\nERROR\r\n"},
      {"AT+CMEE=1", "\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
      {"AT+CMGL=4", "\r\n+CMS ERROR: 311\r\n"},
      {"AT+COPS?", "\r\n+CME ERROR: 11\r\n"},
      {"AT+CPIN=\"1234\"", "\r\nOK\r\n"},
      {"AT+CMGR=3", "\r\nOK\r\n"},  // Empty slot.
      {"AT+CPMS=\"SM\",\"SM\"", "\r\n+CPMS: 0,20,0,20,0,20\r\n\r\nOK\r\n"},
  };
  // The PIN is set before the client connects. That makes AT+CPIN? report SIM PIN and the SIM
  // commands fail until the row that enters "1234".
  AtModemSimulator modem;
  modem.SetPin("1234");
  LineClient client(modem.slave_path());
  ASSERT_TRUE(client.valid());
  // Every command is terminated with a bare CR. The expected output is the echo of that command
  // and CR, followed by the framed reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    client.Send(c.command + "\r");
    std::string expected = c.command + "\r" + c.reply;
    EXPECT_EQ(client.ReadUntil(expected), expected);
  }
}

TEST(AtModemLineTest, StoredMessagesAreListedWithTheirTpduLength) {
  AtModemSimulator modem;
  const std::string pdu = MakeDeliverPdu({.sender = "+4917011", .text = "hi"});
  ASSERT_EQ(modem.AddStoredSms(0, pdu), 1);
  LineClient client(modem.slave_path());
  ASSERT_TRUE(client.valid());
  client.Send("AT+CMGL=0\r");
  // The SMSC part (1 + 7 octets here) is not counted.
  const std::string length = std::to_string(pdu.size() / 2 - 8);
  // In this run the TPDU length is the PDU's octet count minus the 8 SMSC octets. The reply is the
  // stat, the empty alpha field, that length, then the hex PDU on its own line.
  EXPECT_EQ(client.ReadUntil("OK\r\n"),
            "AT+CMGL=0\r\r\n+CMGL: 1,0,," + length + "\r\n" + pdu + "\r\n\r\nOK\r\n");
  // Listed once, the message counts as read.
  client.Send("AT+CMGL=0\r");
  // The second listing is empty because the first listing turned the message from stat 0 into
  // read, and AT+CMGL=0 lists only stat 0.
  EXPECT_EQ(client.ReadUntil("OK\r\n"), "AT+CMGL=0\r\r\nOK\r\n");
}

TEST(AtModemLineTest, SubmittedPduIsRecordedAndAnsweredPerSendMode) {
  // SMSC part "00" plus a 23-octet SMS-SUBMIT.
  const std::string pdu = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
  // The 48 hex digits are 24 octets. Leaving out the 1 SMSC octet gives the 23 that a correct
  // AT+CMGS declares, and the "wrong length" row declares 24.
  struct Case {
    const char* name;
    SendMode mode;
    int declared_length;
    std::string answer;
  };
  const Case cases[] = {
      {"reference", SendMode::kReference, 23, "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
      {"error", SendMode::kError, 23, "\r\n+CMS ERROR: 38\r\n"},
      {"silent", SendMode::kSilent, 23, ""},
      {"wrong length", SendMode::kReference, 24, "\r\n+CMS ERROR: 304\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row uses a fresh simulator, so the send mode and the sent-PDU log never carry over from
    // one row to the next.
    AtModemSimulator modem;
    // The 38 is the CMS error number the error row expects in the answer.
    modem.SetSendMode(c.mode, 38);
    LineClient client(modem.slave_path());
    ASSERT_TRUE(client.valid());
    const std::string command = "AT+CMGS=" + std::to_string(c.declared_length) + "\r";
    client.Send(command);
    // The prompt is the last thing sent: Gammu acts on "> " with nothing after.
    EXPECT_EQ(client.ReadUntil("> "), command + "\r\n> ");
    // A 100 ms quiet read must come back empty, proving that nothing follows the prompt.
    EXPECT_EQ(client.ReadUntil("", milliseconds(100)), "");
    // 0x1A (Ctrl-Z) ends the PDU and asks the modem to submit it.
    client.Send(pdu + "\x1A");
    // The modem echoes the PDU, then answers once.
    EXPECT_EQ(client.ReadUntil(pdu + c.answer), pdu + c.answer);
    // After its single answer the modem must stay quiet; the silent row must send nothing at all
    // after the echo.
    EXPECT_EQ(client.ReadUntil("", milliseconds(200)), "");
    // Every row records the PDU, including the silent, error and wrong-length rows, so the
    // recording does not depend on the answer.
    EXPECT_EQ(modem.SentPdus(), std::vector<std::string>{pdu});
  }
}

TEST(AtModemLineTest, StatusReportIsStoredOrPushedAsAtCnmiAsks) {
  // SMS-SUBMIT of reference 0 to +46708251358, without and with TP-SRR.
  const std::string plain = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
  const std::string asking = "0031000B916407281553F80000AA0AE8329BFD4697D9EC37";
  // TP-MTI 10 and TP-MMS, TP-MR 1, TP-RA, TP-SCTS, TP-DT, then TP-ST.
  const std::string report_head =
      "000601"
      "0B916407281553F8"
      "62214101020300"
      "62214101120300";
  // Each row combines the simulator's report mode with the <ds> value sent in AT+CNMI. It gives
  // the PDU to submit, the TP-Status to report, the unsolicited text expected after the +CMGS
  // answer, and whether a report gets stored.
  struct Case {
    const char* name;
    StatusReportMode mode;
    int ds;
    std::string pdu;
    int tp_status;
    std::string unsolicited;
    bool stored;
  };
  // Only a PDU that asks for a report produces one. Pushed mode needs ds 1 to emit +CDS, stored
  // mode keeps the report and signals +CDSI only with ds 2, and any other pairing produces no
  // output.
  const Case cases[] = {
      {"pushed", StatusReportMode::kPushed, 1, asking, 0x41,
       "\r\n+CDS: 25\r\n" + report_head + "41\r\n", false},
      {"stored and signalled", StatusReportMode::kStored, 2, asking, 0x00,
       "\r\n+CDSI: \"SM\",1\r\n", true},
      {"stored silently", StatusReportMode::kStored, 0, asking, 0x00, "", true},
      {"pushed without routing", StatusReportMode::kPushed, 2, asking, 0x00, "", false},
      {"not asked for", StatusReportMode::kStored, 2, plain, 0x00, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtModemSimulator modem;
    // The tp_status value becomes the report's last octet: 0x41 shows up as "41" in the pushed
    // report, and 0x00 as "00" in the stored one.
    modem.SetStatusReports(c.mode, c.tp_status);
    LineClient client(modem.slave_path());
    ASSERT_TRUE(client.valid());
    // Only the fourth AT+CNMI field changes between rows.
    const std::string cnmi = "AT+CNMI=2,1,0," + std::to_string(c.ds) + ",0\r";
    client.Send(cnmi);
    EXPECT_EQ(client.ReadUntil("OK\r\n"), cnmi + "\r\nOK\r\n");
    client.Send("AT+CMGS=23\r");
    EXPECT_EQ(client.ReadUntil("> "), "AT+CMGS=23\r\r\n> ");
    client.Send(c.pdu + "\x1A");
    // Any report text must follow the complete +CMGS answer. The +CDS length of 25 is the 26
    // octets of head plus status, minus the 1 leading SMSC octet.
    const std::string answer = c.pdu + "\r\n+CMGS: 1\r\n\r\nOK\r\n" + c.unsolicited;
    EXPECT_EQ(client.ReadUntil(answer), answer);
    EXPECT_EQ(client.ReadUntil("", milliseconds(200)), "");
    const std::vector<StoredSms> stored = modem.Stored();
    ASSERT_EQ(stored.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(stored[0].pdu_hex, report_head + "00");
      // A stored report has stat 0, and its PDU is the same head followed by the row's status
      // octet.
      EXPECT_EQ(stored[0].stat, 0);
    }
  }
}

TEST(AtModemLineTest, RefusedPromptLeavesTheModemInCommandMode) {
  AtModemSimulator modem;
  modem.SetSendMode(SendMode::kRefusePrompt);
  LineClient client(modem.slave_path());
  ASSERT_TRUE(client.valid());
  client.Send("AT+CMGS=23\r");
  // The modem answers ERROR where the "> " prompt would be, and the next AT shows it is still
  // taking commands.
  EXPECT_EQ(client.ReadUntil("ERROR\r\n"), "AT+CMGS=23\r\r\nERROR\r\n");
  client.Send("AT\r");
  EXPECT_EQ(client.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_TRUE(modem.SentPdus().empty());
}

TEST(AtModemLineTest, SilentAfterSomeCommandsAnswersNothingMore) {
  AtModemSimulator modem;
  // Two commands are answered; after that the modem echoes nothing, answers nothing and records
  // nothing.
  modem.SetSilentAfter(2);
  LineClient client(modem.slave_path());
  ASSERT_TRUE(client.valid());
  for (int i = 0; i < 2; ++i) {
    client.Send("AT\r");
    EXPECT_EQ(client.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
  }
  client.Send("AT+CGMI\r");
  // A 300 ms quiet read returns nothing at all, not even the echo of AT+CGMI.
  EXPECT_EQ(client.ReadUntil("OK\r\n", std::chrono::milliseconds(300)), "");
  // Only the two answered commands are logged, and the ignored AT+CGMI is missing.
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT", "AT"}));
  // Answering again, as after a replug.
  modem.SetSilent(false);
  client.Send("AT\r");
  EXPECT_EQ(client.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
}

TEST(AtModemLineTest, HandOverWithoutPromptGetsNoAnswerAtAll) {
  AtModemSimulator modem;
  modem.SetSendMode(SendMode::kNoPrompt);
  LineClient client(modem.slave_path());
  ASSERT_TRUE(client.valid());
  client.Send("AT+CMGS=23\r");
  // Only the echo arrives and no "> " follows, so the read ends after 300 ms of quiet.
  EXPECT_EQ(client.ReadUntil("> ", std::chrono::milliseconds(300)), "AT+CMGS=23\r");
  client.Send("AT\r");
  // The next AT is treated as a command, not as PDU data, and nothing is recorded as sent.
  EXPECT_EQ(client.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_TRUE(modem.SentPdus().empty());
}

TEST(AtModemLineTest, ImeiReplyCanLastForSomeQueriesOnly) {
  AtModemSimulator modem;
  modem.SetIdentity(kManufacturer, kModel, kRevision, kImei);
  // The override answers the next two AT+CGSN queries, after which the IMEI from SetIdentity
  // returns.
  modem.SetImeiReply("12345", 2);
  LineClient client(modem.slave_path());
  ASSERT_TRUE(client.valid());
  // The expected answers are two queries with "12345" followed by two with kImei.
  for (const std::string answer : {"12345", "12345", kImei, kImei}) {
    client.Send("AT+CGSN\r");
    const std::string expected = "AT+CGSN\r\r\n" + answer + "\r\n\r\nOK\r\n";
    EXPECT_EQ(client.ReadUntil(expected), expected);
  }
}

TEST(AtModemLineTest, EscapeAbandonsTheMessage) {
  AtModemSimulator modem;
  LineClient client(modem.slave_path());
  ASSERT_TRUE(client.valid());
  client.Send("AT+CMGS=17\r");
  // Only the end is checked here, because all that matters is that the prompt arrived.
  ASSERT_TRUE(client.ReadUntil("> ").ends_with("> "));
  // ESC in the middle of a PDU drops the partial message instead of submitting it.
  client.Send("0011000B91\x1B");
  client.Send("AT\r");
  // Only the end is compared, because the echo of the abandoned PDU text may come first.
  EXPECT_TRUE(client.ReadUntil("OK\r\n").ends_with("AT\r\r\nOK\r\n"));
  EXPECT_TRUE(modem.SentPdus().empty());
}

TEST(AtModemLineTest, ExclusiveFlagOfAClientIsClearedSoTheNextOneCanOpen) {
  AtModemSimulator modem;
  {
    LineClient first(modem.slave_path());
    ASSERT_TRUE(first.valid());
    // Once TIOCEXCL is set, a further open of the tty fails for processes without privilege until
    // the flag is cleared.
    ASSERT_EQ(ioctl(first.fd(), TIOCEXCL), 0);
    first.Send("AT\r");
    ASSERT_TRUE(first.ReadUntil("OK\r\n").ends_with("OK\r\n"));
  }
  // The second open succeeds and TIOCGEXCL reads 0, so the exclusive flag was cleared after the
  // first client closed.
  LineClient second(modem.slave_path());
  ASSERT_TRUE(second.valid());
  int exclusive = -1;
  ASSERT_EQ(ioctl(second.fd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  second.Send("AT\r");
  EXPECT_TRUE(second.ReadUntil("OK\r\n").ends_with("AT\r\r\nOK\r\n"));
}

// Gammu's own reading of a hex PDU that starts with the SMSC part.
struct GammuDecoded {
  GSM_Error error = ERR_NONE;
  size_t octets = 0;
  // Gammu sets this to the number of octets it consumed. Tests compare it with `octets` to find
  // any unread trailing bytes.
  size_t parsed = 0;
  std::unique_ptr<GSM_SMSMessage> sms = std::make_unique<GSM_SMSMessage>();
};

GammuDecoded DecodeWithGammu(const std::string& hex) {
  std::vector<unsigned char> bytes;
  // The hex is converted two digits at a time. A trailing odd digit is dropped, and std::stoi
  // throws on a pair that is not hex.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  GammuDecoded decoded;
  decoded.octets = bytes.size();
  // TRUE tells Gammu that the frame starts with the SMSC part, as every MakeDeliverPdu output here
  // does.
  decoded.error = GSM_DecodePDUFrame(GSM_GetGlobalDebug(), decoded.sms.get(), bytes.data(),
                                     bytes.size(), &decoded.parsed, TRUE);
  return decoded;
}

TEST(SmsPduTest, DeliverPduDecodesWithGammu) {
  struct Case {
    const char* name;
    DeliverPduOptions options;
    std::string number;
    std::string text;
    GSM_Coding_Type coding;
    int message_class;
  };
  const Case cases[] = {
      {"plain",
       {.sender = "+491701234567", .text = "Hello, world!"},
       "+491701234567",
       "Hello, world!",
       SMS_Coding_Default_No_Compression,
       -1},
      {"extension table",
       {.sender = "0301234567", .text = "5\u20AC [x] {y} ~\\^| \u00C4\u00F1@"},
       "0301234567",
       "5\u20AC [x] {y} ~\\^| \u00C4\u00F1@",
       SMS_Coding_Default_No_Compression,
       -1},
      {"ucs2 with surrogates",
       {.sender = "+4412", .text = "Gr\u00FC\u00DFe \u263A \U0001F600", .coding = PduCoding::kUcs2},
       "+4412",
       "Gr\u00FC\u00DFe \u263A \U0001F600",
       SMS_Coding_Unicode_No_Compression,
       -1},
      {"alphanumeric sender",
       {.sender = "VexloBank", .text = "Code 1234"},
       "VexloBank",
       "Code 1234",
       SMS_Coding_Default_No_Compression,
       -1},
      {"flash",
       {.sender = "+1555", .text = "Now", .message_class = 0},
       "+1555",
       "Now",
       SMS_Coding_Default_No_Compression,
       0},
      {"no smsc",
       {.sender = "+1555", .text = "x", .smsc = ""},
       "+1555",
       "x",
       SMS_Coding_Default_No_Compression,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GammuDecoded decoded = DecodeWithGammu(MakeDeliverPdu(c.options));
    ASSERT_EQ(decoded.error, ERR_NONE);
    // Gammu must consume every octet, so the builder can add no stray trailing bytes.
    EXPECT_EQ(decoded.parsed, decoded.octets);
    const GSM_SMSMessage* sms = decoded.sms.get();
    EXPECT_EQ(sms->PDU, SMS_Deliver);
    EXPECT_EQ(Utf8FromGammu(sms->Number), c.number);
    EXPECT_EQ(Utf8FromGammu(sms->Text), c.text);
    // The SMSC read back is compared with the option that was given, so the "no smsc" row expects
    // an empty number.
    EXPECT_EQ(Utf8FromGammu(sms->SMSC.Number), c.options.smsc);
    EXPECT_EQ(sms->Coding, c.coding);
    EXPECT_EQ(sms->Class, c.message_class);
    // All rows expect the same fixed timestamp from the builder. Its timezone is given in seconds,
    // with 2 × 3600 meaning two hours ahead.
    EXPECT_EQ(sms->DateTime.Year, 2024);
    EXPECT_EQ(sms->DateTime.Month, 5);
    EXPECT_EQ(sms->DateTime.Day, 17);
    EXPECT_EQ(sms->DateTime.Hour, 9);
    EXPECT_EQ(sms->DateTime.Minute, 30);
    EXPECT_EQ(sms->DateTime.Second, 15);
    EXPECT_EQ(sms->DateTime.Timezone, 2 * 3600);
  }
}

TEST(SmsPduTest, ConcatenationHeaderPrecedesSevenBitText) {
  struct Case {
    const char* udh_hex;
    int id;
    int part;
  };
  // An 8-bit reference leaves one fill bit before the text, a 16-bit one none.
  const Case cases[] = {{"0003A70201", 0xA7, 1}, {"080412340202", 0x1234, 2}};
  // Counting its length octet, the 5-octet header takes 48 bits, which needs 1 fill bit to reach 7
  // septets. The 6-octet header takes 56 bits, exactly 8 septets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udh_hex);
    GammuDecoded decoded =
        DecodeWithGammu(MakeDeliverPdu({.text = "part of a longer text", .udh_hex = c.udh_hex}));
    ASSERT_EQ(decoded.error, ERR_NONE);
    const GSM_SMSMessage* sms = decoded.sms.get();
    EXPECT_EQ(Utf8FromGammu(sms->Text), "part of a longer text");
    EXPECT_EQ(sms->UDH.AllParts, 2);
    EXPECT_EQ(sms->UDH.PartNumber, c.part);
    // Identifiers above 0xFF are checked against Gammu's 16-bit field and the rest against its
    // 8-bit field.
    EXPECT_EQ(c.id > 0xFF ? sms->UDH.ID16bit : sms->UDH.ID8bit, c.id);
  }
}

TEST(SmsPduTest, MakeDeliverPduRejectsTextThatDoesNotFit) {
  // 160 septets is the most one 7-bit message holds, so 161 is rejected.
  EXPECT_NO_THROW(MakeDeliverPdu({.text = std::string(160, 'a')}));
  EXPECT_THROW(MakeDeliverPdu({.text = std::string(161, 'a')}), std::invalid_argument);
  // Escaped characters take two septets.
  EXPECT_THROW(MakeDeliverPdu({.text = std::string(159, 'a') + "\u20AC"}), std::invalid_argument);
  // A character outside the 7-bit alphabets is rejected when the default coding is used.
  EXPECT_THROW(MakeDeliverPdu({.text = "\u263A"}), std::invalid_argument);
  // UCS-2 takes two octets per character, so 70 characters fit in one message and 71 do not.
  EXPECT_NO_THROW(MakeDeliverPdu({.text = std::string(70, 'a'), .coding = PduCoding::kUcs2}));
  EXPECT_THROW(MakeDeliverPdu({.text = std::string(71, 'a'), .coding = PduCoding::kUcs2}),
               std::invalid_argument);
}

TEST(SmsPduTest, DecodeSubmitPduReadsAReferenceMessage) {
  GSM_SMSMessage sms = DecodeSubmitPdu("0011000B916407281553F80000AA0AE8329BFD4697D9EC37");
  EXPECT_EQ(Utf8FromGammu(sms.Number), "+46708251358");
  EXPECT_EQ(Utf8FromGammu(sms.Text), "hellohello");
  EXPECT_EQ(Utf8FromGammu(sms.SMSC.Number), "");
  EXPECT_EQ(sms.SMSC.Validity.Format, SMS_Validity_RelativeFormat);
  // The submit's validity period is read in relative form, with the value taken from the PDU.
  EXPECT_EQ(sms.SMSC.Validity.Relative, 0xAA);

  EXPECT_THROW(DecodeSubmitPdu(MakeDeliverPdu({.text = "not a submit"})), std::invalid_argument);
  // A PDU cut short in the middle of its user data is rejected.
  EXPECT_THROW(DecodeSubmitPdu("0011000B916407281553F80000AA0AE8329BFD"), std::invalid_argument);
  // One extra octet after the message is rejected as well, so the PDU has to end exactly where its
  // user data ends.
  EXPECT_THROW(DecodeSubmitPdu("0011000B916407281553F80000AA0AE8329BFD4697D9EC3700"),
               std::invalid_argument);
}

}  // namespace
}  // namespace vexlo::testing
