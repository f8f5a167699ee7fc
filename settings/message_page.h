// The Message page of the settings without a toolkit: the message group of
// the configuration (the saved values), the page's edit values, the state of
// its controls, and the rules of the page.
#ifndef VEXLO_SETTINGS_MESSAGE_PAGE_H_
#define VEXLO_SETTINGS_MESSAGE_PAGE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "settings/page_fields.h"

namespace vexlo {

class SharedConfig;

// The controls, in the page's exchange order.
enum class MessageControl : int {
  kRequireLogFile,      // "Require Log File (1MB)", created hidden and never shown
  kSendDailyReport,     // "Send Daily Report"
  kReportTime,          // "Report Time"
  kPhoneNo,             // "Phone No."
  kSendingPeriodLimit,  // "Sending Period Limit"
  kStartTime,           // "Start Time"
  kEndTime,             // "End Time"
  kBatteryLowWarning,   // "Battery Low Warning"
  kDbLostWarning,       // "DB Connection Lost Warning"
  kStartWithOs,         // "Start Service when OS starts"
};
inline constexpr int kMessageControlCount = 10;

// The hour lists: index i is hour i of the day, " 0:00 AM" … "12:00 PM".
inline constexpr int kHourListSize = 25;
// The text of an hour list entry.
std::string HourListEntry(int index);

struct MessageControls {
  bool require_log_file = true;
  bool daily_report = false;
  int report_hour_index = 17;
  std::string report_phone;
  bool sending_period_limit = false;
  int period_start_index = 9;
  int period_end_index = 17;
  bool battery_low_warning = false;
  bool db_lost_warning = false;
  bool start_with_os = true;

  bool operator==(const MessageControls&) const = default;
};
// The page's edit values: the same values, read from the controls.
using MessagePageValues = MessageControls;

class MessagePage {
 public:
  using Field = PageField<MessagePageValues, MessageControls, MessageControl>;
  // The page's settings, in the order the tab shows them.
  static std::span<const Field> Fields();

  // `config` must outlive the page.
  explicit MessagePage(SharedConfig* config);

  PageHooks& hooks() { return hooks_; }

  // Each time the window is shown: copies the saved values into the edit
  // values and the controls, then applies the enabling rule.
  void LoadPage();
  // Apply: reads the controls and copies the edit values into the saved
  // values, disabled check boxes with the value they hold.
  void ApplyPage();

  // A change of "Phone No." or a click on one of the five check boxes
  // applies the enabling rule; every change enables OK and Apply. Ignored
  // while the page exchanges values with its controls.
  void OnEdited(MessageControl control);

  // Reads the controls into the edit values; this page has no field that can
  // fail the read.
  void ReadControls();

  bool enabled(MessageControl control) const { return enabled_[static_cast<int>(control)]; }
  MessageControls& controls() { return controls_; }
  const MessagePageValues& values() const { return values_; }

 private:
  void WriteControls();
  void ApplyEnablingRule();

  SharedConfig* const config_;
  PageHooks hooks_;
  MessageControls controls_;
  MessagePageValues values_;
  std::array<bool, kMessageControlCount> enabled_{};
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_MESSAGE_PAGE_H_
