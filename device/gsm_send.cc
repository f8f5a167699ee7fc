// Sending: a text becomes one or more SMS frames through the library's
// multipart encoder, and each frame is handed over and its network answer
// awaited.
#include <gammu.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "device/gsm_session.h"
#include "device/phone_log.h"
#include "device/sms_text.h"
#include "platform/clock.h"
#include "platform/port_descriptor.h"

namespace vexlo {
namespace {

constexpr uint32_t kWaitStepMs = 100;

// Whether descriptor `fd` has input (or a hang-up) waiting; true when there is
// no descriptor to ask.
bool HasInput(int fd) {
  if (fd < 0) return true;
  pollfd request{fd, POLLIN, 0};
  return poll(&request, 1, 0) != 0;
}

// Encodes one piece into frames and returns the library's error. *complete
// tells whether the frames carry the whole piece: the encoder stops at its
// frame limit without saying so, and a text is never cut.
GSM_Error EncodePiece(GSM_Debug_Info* debug, const std::u16string& piece, bool unicode,
                      bool concatenated, bool flash, GSM_MultiSMSMessage* frames, bool* complete) {
  std::string text = ToGammuText(piece);
  GSM_MultiPartSMSInfo info{};
  GSM_ClearMultiPartSMSInfo(&info);
  info.Class = flash ? 0 : -1;
  info.ReplaceMessage = 0;
  info.EntriesNum = 1;
  info.UnicodeCoding = unicode ? TRUE : FALSE;
  info.Entries[0].ID = concatenated ? SMS_ConcatenatedTextLong : SMS_Text;
  info.Entries[0].Buffer = reinterpret_cast<unsigned char*>(text.data());
  std::memset(frames, 0, sizeof(*frames));
  GSM_Error error = GSM_EncodeMultiPartSMS(debug, &info, frames);
  size_t carried = 0;
  for (int i = 0; i < frames->Number; ++i) carried += static_cast<size_t>(frames->SMS[i].Length);
  *complete = carried == piece.size();
  return error;
}

}  // namespace

SmsSendResult GsmSession::SendSms(std::string number, std::string text) {
  accepted_references_.clear();
  SmsSendResult result;
  result.status = SendFrames(number, text, &result.never_left);
  result.references = std::move(accepted_references_);
  accepted_references_.clear();
  return result;
}

GsmStatus GsmSession::SendFrames(const std::string& number, const std::string& text,
                                 bool* never_left) {
  const PhoneLog::Batch log_batch(phone_log_.get());
  *never_left = true;
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  *never_left = false;
  if (number.empty() || text.empty()) return GsmStatus::Error(kGsmEmpty);
  const std::optional<std::u16string> recipient = ToUcs2(number);
  const std::optional<std::u16string> units = ToUcs2(text);
  if (!recipient || recipient->size() > GSM_MAX_NUMBER_LENGTH || !units ||
      units->size() > kMaxSmsTextUnits) {
    return GsmStatus::Error(kGsmFailed);
  }
  const bool unicode = NeedsUnicode(text);
  const bool concatenated = settings_.concatenated == 1;
  const bool flash = send_settings_.flash_sms == 1;
  const std::vector<std::u16string> pieces =
      concatenated ? std::vector<std::u16string>{*units}
                   : SplitIntoPieces(*units, unicode ? kUnicodePieceLength : kPlainPieceLength);
  if (pieces.size() > kMaxSmsPieces) return GsmStatus::Error(kGsmFailed);

  GSM_StateMachine* sm = state_machine_.get();
  // The phone's SMS centre setting 1, read once and put into every frame.
  // Leaving the frame to fetch it would also replace the frame's validity
  // period with the library's default.
  GSM_SMSC smsc;
  std::memset(&smsc, 0, sizeof(smsc));
  smsc.Location = 1;
  const GsmStatus smsc_read = GsmStatus::FromLibrary(GSM_GetSMSC(sm, &smsc));
  if (!smsc_read.ok()) {
    *never_left = !smsc_read.IsAborted();
    return smsc_read;
  }
  smsc.Location = 0;
  smsc.Validity.Format = SMS_Validity_RelativeFormat;
  smsc.Validity.Relative =
      static_cast<GSM_ValidityPeriod>(ValidityPeriodValue(send_settings_.validity_index));
  const std::string recipient_text = ToGammuText(*recipient);

  // About 260 KB: kept off the stack.
  auto frames = std::make_unique<GSM_MultiSMSMessage>();
  // Whether a frame of this message has reached the modem. An abort before
  // that leaves the message unsent; after it, the message went out without an
  // answer, like one whose answer never came.
  bool handed_any = false;
  for (size_t p = 0; p < pieces.size(); ++p) {
    bool complete = false;
    const GsmStatus encoded = GsmStatus::FromLibrary(EncodePiece(
        GSM_GetDebug(sm), pieces[p], unicode, concatenated, flash, frames.get(), &complete));
    if (!encoded.ok()) return encoded;
    // Only a linked message can exceed the library's frame limit, and it is
    // the only piece: nothing has gone out yet. A single piece of 160 plain
    // characters (no extension characters) or 70 units always fits a frame.
    if (!complete) return GsmStatus::Error(kGsmFailed);
    for (int f = 0; f < frames->Number; ++f) {
      GSM_SMSMessage& frame = frames->SMS[f];
      std::memset(frame.Number, 0, sizeof(frame.Number));
      std::memcpy(frame.Number, recipient_text.data(), recipient_text.size());
      frame.Location = 0;
      frame.ReplyViaSameSMSC = TRUE;
      frame.SMSC = smsc;
      // The library's defaults leave class 0 (flash) in a cleared frame.
      frame.Class = flash ? 0 : -1;
      const bool last = p + 1 == pieces.size() && f + 1 == frames->Number;
      // A submit frame marked as status report asks the network for one
      // (TP-SRR).
      const bool report =
          send_settings_.report_every_frame == 1 || (send_settings_.delivery_report == 1 && last);
      frame.PDU = report ? SMS_Status_Report : SMS_Submit;
      // Preset before the hand-over: the emulated phone answers inside the
      // send call itself, the AT driver only later from the device reading.
      send_status_ = ERR_TIMEOUT;
      GSM_Error handed = GSM_SendSMS(sm, &frame);
      if (handed == ERR_ABORTED) {
        return handed_any ? GsmStatus::Error(kGsmTimeout, handed) : GsmStatus::FromLibrary(handed);
      }
      // The modem did not take the first frame: nothing of the message left.
      if (handed != ERR_NONE && !handed_any) *never_left = true;
      handed_any = handed_any || handed == ERR_NONE;
      // A frame that was not handed over has no answer of the network, even
      // when the library reported the refusal through the send-status hook
      // (the AT driver does so for a modem's ERROR to AT+CMGS): it ends as a
      // time-out.
      if (handed != ERR_NONE) send_status_ = ERR_TIMEOUT;
      const GsmStatus answer = AwaitAnswer(handed == ERR_NONE);
      if (!answer.ok()) {
        // A failed hand-over ends as a time-out; the library's error of the
        // hand-over is the detail.
        return handed == ERR_NONE ? answer : GsmStatus::Error(answer.code(), handed);
      }
    }
  }
  return GsmStatus::Ok();
}

GsmStatus GsmSession::AwaitAnswer(bool handed_over) {
  GSM_StateMachine* sm = state_machine_.get();
  auto answered = [this] { return send_status_ == ERR_NONE || send_status_ == ERR_UNKNOWN; };
  const uint32_t gap_ms = static_cast<uint32_t>(std::max(send_settings_.send_gap, 0)) * 1000;
  const int polls = std::max(send_settings_.answer_timeout, 0) * 10;
  const uint32_t round_ms = static_cast<uint32_t>(polls) * kWaitStepMs;
  // The library's own read of a serial port waits up to 50 ms for input; with
  // its descriptor at hand the port is asked without waiting first, so a wait
  // lasts answer_timeout seconds, not half as long again. Elsewhere (the
  // emulated phone) the library reads each time.
  const int port_fd = IsDescriptorOpenOn(port_fd_, port_path_) ? port_fd_ : -1;
  auto wait_step = [this] {
    // The log is complete while the gateway waits.
    phone_log_->Flush();
    return SleepUnlessStopped(clock_, 1, kWaitStepMs, stop_);
  };
  bool stopped = false;
  for (int round = 0; round <= std::max(send_settings_.answer_rounds, 0) && !stopped; ++round) {
    if (round > 0 && !wait_step()) break;
    while (static_cast<uint32_t>(clock_->UptimeMs() - last_send_tick_) < gap_ms) {
      if (!wait_step()) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
    last_send_tick_ = clock_->UptimeMs();
    if (!handed_over || answered()) break;
    for (int poll = 0; poll < polls && !answered(); ++poll) {
      if (static_cast<uint32_t>(clock_->UptimeMs() - last_send_tick_) >= round_ms) break;
      if (!wait_step()) {
        stopped = true;
        break;
      }
      if (HasInput(port_fd)) GSM_ReadDevice(sm, FALSE);
    }
    if (answered()) break;
  }
  // No answer (also after a failed hand-over) is the library's time-out; a
  // negative answer its unknown error.
  return GsmStatus::FromLibrary(send_status_);
}

}  // namespace vexlo
