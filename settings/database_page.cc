#include "settings/database_page.h"

#include "gateway/config.h"
#include "gateway/gateway_state.h"

namespace vexlo {

DatabasePage::DatabasePage(SharedConfig* config, GatewayState* state)
    : config_(config), state_(state) {}

void DatabasePage::LoadPage() {
  state_->db_settings_changed.store(0);
  const GatewayConfig c = config_->Get();
  values_.connection = c.db_connection_string;
  values_.user = c.db_user;
  values_.password = c.db_password;
  values_.interval = static_cast<int32_t>(c.poll_interval);
  values_.insert_script = c.insert_script;
  values_.select_script = c.select_script;
  values_.update_script = c.update_script;
  values_.claim_script = c.claim_script;
  WriteControls();
}

void DatabasePage::ApplyPage() {
  ReadControls();
  const DatabasePageValues v = values_;
  config_->Update([&v](GatewayConfig& c) {
    c.db_connection_string = v.connection;
    c.db_user = v.user;
    c.db_password = v.password;
    // The edit value never holds an interval below 1: a refused one is not
    // taken, and a stored 0 was raised to its default when the file was read.
    if (v.interval >= kMinPollInterval) c.poll_interval = static_cast<uint32_t>(v.interval);
    c.insert_script = v.insert_script;
    c.select_script = v.select_script;
    c.update_script = v.update_script;
    c.claim_script = v.claim_script;
  });
  if (state_->db_settings_changed.load() != 0) {
    state_->db_connected.store(0);
    state_->run_state.store(kRunning);
  }
}

void DatabasePage::OnEdited(DatabaseControl control) {
  if (exchanging_) return;
  switch (control) {
    case DatabaseControl::kConnection:
    case DatabaseControl::kUser:
    case DatabaseControl::kPassword:
      state_->db_settings_changed.store(1);
      break;
    case DatabaseControl::kInterval:
    case DatabaseControl::kInsert:
    case DatabaseControl::kSelect:
    case DatabaseControl::kUpdate:
    case DatabaseControl::kClaim:
      break;
  }
  if (edit_listener_) edit_listener_();
}

bool DatabasePage::ReadControls(ExchangeFailure* failure) {
  ExchangeScope scope(&exchanging_);
  auto fail = [&](const std::string& message) {
    if (message_box_) message_box_(message);
    if (failure != nullptr) {
      *failure = ExchangeFailure{static_cast<int>(DatabaseControl::kInterval), message};
    }
    return false;
  };
  values_.connection = controls_.connection;
  values_.user = controls_.user;
  values_.password = controls_.password;
  int32_t interval = 0;
  if (!ParseInteger(controls_.interval, &interval)) return fail(kIntegerMessage);
  if (interval < kMinPollInterval) return fail(RangeMessage(kMinPollInterval, kMaxPollInterval));
  values_.interval = interval;
  values_.insert_script = controls_.insert_script;
  values_.select_script = controls_.select_script;
  values_.update_script = controls_.update_script;
  values_.claim_script = controls_.claim_script;
  return true;
}

void DatabasePage::WriteControls() {
  ExchangeScope scope(&exchanging_);
  controls_.connection = values_.connection;
  controls_.user = values_.user;
  controls_.password = values_.password;
  controls_.interval = std::to_string(values_.interval);
  controls_.insert_script = values_.insert_script;
  controls_.select_script = values_.select_script;
  controls_.update_script = values_.update_script;
  controls_.claim_script = values_.claim_script;
  if (controls_written_) controls_written_();
}

}  // namespace vexlo
