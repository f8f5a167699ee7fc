/*
 * Connects the database settings page to the shared gateway configuration. A static field table
 * pairs each setting with its widget, control, saved member, edit value and shown control, plus
 * its width, bounds and flags; the generic LoadFields, StoreFields, ReadFields and WriteFields
 * walk that table. LoadPage copies the configuration into values_ and then into the controls.
 * ApplyPage reads the controls back and stores them. Edits to fields marked reconnect raise the
 * gateway state's db_settings_changed flag, which ApplyPage turns into a fresh database
 * connection.
 */
#include "settings/database_page.h"

#include "config/config.h"
#include "gateway/gateway_state.h"

namespace vexlo {

std::span<const DatabasePage::Field> DatabasePage::Fields() {
  using C = DatabaseControl;
  using K = FieldKind;
  using G = GatewayConfig;
  using V = DatabasePageValues;
  using S = DatabaseControls;
  // Built once, on the first call; any field whose reconnect is true sets db_settings_changed when
  // the user edits it.
  static const Field kFields[] = {
      {.name = "db_connection_string",
       .widget = "connection",
       .control = C::kConnection,
       .kind = K::kText,
       .saved = &G::db_connection_string,
       .value = &V::connection,
       .shown = &S::connection,
       .width = kConnectionStringWidth,
       .reconnect = true},
      // A refused interval is not taken, and a stored 0 was raised to its
      // default when the file was read: the edit value never holds one below 1.
      {.name = "poll_interval",
       .widget = "interval",
       .control = C::kInterval,
       .kind = K::kInteger,
       .saved = &G::poll_interval,
       .value = &V::interval,
       .shown = &S::interval,
       .low = kMinPollInterval,
       .high = kMaxPollInterval,
       .refused_kept = true},
      {.name = "db_user",
       .widget = "user",
       .control = C::kUser,
       .kind = K::kText,
       .saved = &G::db_user,
       .value = &V::user,
       .shown = &S::user,
       .width = kDbUserWidth,
       .reconnect = true},
      {.name = "db_password",
       .widget = "password",
       .control = C::kPassword,
       .kind = K::kText,
       .saved = &G::db_password,
       .value = &V::password,
       .shown = &S::password,
       .width = kDbPasswordWidth,
       .reconnect = true,
       .secret = true},
      {.name = "select_script",
       .widget = "select",
       .control = C::kSelect,
       .kind = K::kText,
       .saved = &G::select_script,
       .value = &V::select_script,
       .shown = &S::select_script,
       .width = kScriptWidth},
      {.name = "update_script",
       .widget = "update",
       .control = C::kUpdate,
       .kind = K::kText,
       .saved = &G::update_script,
       .value = &V::update_script,
       .shown = &S::update_script,
       .width = kScriptWidth},
      {.name = "insert_script",
       .widget = "insert",
       .control = C::kInsert,
       .kind = K::kText,
       .saved = &G::insert_script,
       .value = &V::insert_script,
       .shown = &S::insert_script,
       .width = kScriptWidth},
      {.name = "claim_script",
       .widget = nullptr,
       .control = C::kClaim,
       .kind = K::kText,
       .saved = &G::claim_script,
       .value = &V::claim_script,
       .shown = &S::claim_script,
       .width = kScriptWidth},
  };
  // The span points into the static array, so it stays valid for the whole run.
  return kFields;
}

DatabasePage::DatabasePage(SharedConfig* config, GatewayState* state)
    : config_(config), state_(state) {}

void DatabasePage::LoadPage() {
  // Cleared on load, so only edits made after this load can ask for a reconnect.
  state_->db_settings_changed.store(0);
  LoadFields(Fields(), config_->Get(), &values_);
  WriteControls();
}

void DatabasePage::ApplyPage() {
  ReadControls();
  const DatabasePageValues v = values_;
  config_->Update([&v](GatewayConfig& c) { StoreFields(Fields(), v, &c); });
  // Set only by OnEdited for reconnect fields. Clearing db_connected and setting kRunning makes
  // the gateway connect again with the stored settings.
  if (state_->db_settings_changed.load() != 0) {
    state_->db_connected.store(0);
    state_->run_state.store(kRunning);
  }
}

void DatabasePage::OnEdited(DatabaseControl control) {
  // While WriteControls or ReadControls run, their ExchangeScope sets exchanging, so control
  // changes made by the page itself are not counted as user edits.
  if (hooks_.exchanging) return;
  const Field* field = FindField(Fields(), control);
  if (field != nullptr && field->reconnect) state_->db_settings_changed.store(1);
  hooks_.Edited();
}

bool DatabasePage::ReadControls(ExchangeFailure* failure) {
  // The scope clears exchanging again when it ends, including on an early return.
  ExchangeScope scope(&hooks_.exchanging);
  return ReadFields(Fields(), controls_, hooks_, &values_, failure);
}

void DatabasePage::WriteControls() {
  ExchangeScope scope(&hooks_.exchanging);
  WriteFields(Fields(), values_, &controls_);
  // Called after exchanging is set and the fields are written, so the hook sees the controls
  // already filled.
  hooks_.ControlsWritten();
}

}  // namespace vexlo
