#include "api/api_database.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "config/feature_settings.h"
#include "database/database_error.h"
#include "database/default_database.h"
#include "database/odbc_text.h"
#include "pipelines/sql_scripts.h"

namespace vexlo {
namespace {

// Present on the default database once the HTTP interface's columns are.
constexpr char kApiColumnsQuery[] = "select id from smsin where 0=1";
constexpr char kApiCreatedQuery[] = "select created from smsout where 0=1";

// A connection that failed or timed out: the database cannot be reached now.
bool IsConnectionError(const DatabaseError& error) {
  return std::string_view(error.sqlstate()).starts_with("08") ||
         std::string_view(error.sqlstate()).starts_with("HYT");
}

std::optional<int64_t> ParseId(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

// "YYYY-MM-DD HH:MM:SS" of a time that a database may give with fractions
// of a second (PostgreSQL's LOCALTIMESTAMP).
std::string TimeText(std::string text) {
  if (text.size() > 19 && text[19] == '.') text.resize(19);
  return text;
}

bool IsDeliveryOutcome(const std::string& value) {
  return value == "delivered" || value == "failed" || value == "pending" || value == "expired";
}

std::string StateOfStatus(int32_t status) {
  if (status == 1) return "sent";
  if (status < 0) return "failed";
  return "waiting";
}

// The query that reads the last id inserted on the connection, by product.
std::optional<std::string> LastIdQuery(const std::string& product) {
  if (ContainsIgnoringAsciiCase(product, "sqlite")) return "select last_insert_rowid() as msgid";
  if (IsMySqlFamily(product)) return "select last_insert_id() as msgid";
  if (ContainsIgnoringAsciiCase(product, "postgres")) return "select lastval() as msgid";
  return std::nullopt;
}

// The age in seconds of the oldest created time, as the database computes it
// (its clock, its time zone), by product; nullopt for another product.
std::optional<std::string> OldestAgeExpression(const std::string& product) {
  if (ContainsIgnoringAsciiCase(product, "sqlite")) {
    return "cast(strftime('%s', 'now', 'localtime') - strftime('%s', min(created)) as integer)";
  }
  if (IsMySqlFamily(product)) return "timestampdiff(second, min(created), now())";
  if (ContainsIgnoringAsciiCase(product, "postgres")) {
    return "cast(extract(epoch from localtimestamp - min(created)) as bigint)";
  }
  return std::nullopt;
}

DatabaseError ScriptError(const std::string& message) {
  return DatabaseError("HY000", 0, "SQLSTATE HY000, native 0: " + message);
}

}  // namespace

ApiDatabaseSettings ApiDatabaseSettingsOf(const GatewayConfig& config) {
  const HttpSettings http = HttpSettingsOf(config);
  return {.connection_string = config.db_connection_string,
          .user = config.db_user,
          .password = config.db_password,
          .insert_script = http.insert_script,
          .state_script = http.state_script,
          .inbox_script = http.inbox_script,
          .select_script = config.select_script};
}

ApiDatabase::ApiDatabase(LogFile* log, const ApiDatabaseSettings& settings) : session_(log) {
  {
    MutexLock lock(&desired_mutex_);
    desired_ = settings;
  }
  MutexLock lock(&mutex_);
  Configure(settings);
}

ApiDatabase::~ApiDatabase() {
  MutexLock lock(&mutex_);
  try {
    session_.CloseDB();
  } catch (const DatabaseError&) {
    // Released all the same; the session has logged it.
  }
}

void ApiDatabase::Reconfigure(const ApiDatabaseSettings& settings) {
  // Asked before every request: unchanged settings cost a comparison, and
  // no request waits here for a statement of another.
  MutexLock lock(&desired_mutex_);
  if (settings == desired_) return;
  desired_ = settings;
  desired_changed_ = true;
}

void ApiDatabase::Configure(const ApiDatabaseSettings& settings) {
  const bool same_database = settings.connection_string == settings_.connection_string &&
                             settings.user == settings_.user &&
                             settings.password == settings_.password;
  if (settings.select_script != settings_.select_script) queue_without_age_ = false;
  settings_ = settings;
  if (same_database) return;
  try {
    session_.CloseDB();
  } catch (const DatabaseError&) {
    // Released all the same; the session has logged it.
  }
  default_columns_checked_ = false;
  queue_without_age_ = false;
  std::string connection = settings.connection_string;
  const std::optional<std::string> driver = FindConnectionAttribute(connection, "Driver");
  if (driver.has_value() && ContainsIgnoringAsciiCase(*driver, "sqlite")) {
    // The worker shares the file: wait for its locks a bounded time rather
    // than fail at once, and never create the file, whose default tables
    // the worker's first connection makes.
    if (!FindConnectionAttribute(connection, "Timeout").has_value()) {
      AppendConnectionAttribute(&connection, "Timeout", std::to_string(kApiSqliteBusyTimeoutMs));
    }
    if (!FindConnectionAttribute(connection, "NoCreat").has_value()) {
      AppendConnectionAttribute(&connection, "NoCreat", "1");
    }
  }
  session_.SetConnectionString(connection);
  session_.set_user(settings.user);
  session_.set_password(settings.password);
}

ApiStatus ApiDatabase::Connect() {
  std::optional<ApiDatabaseSettings> changed;
  {
    MutexLock lock(&desired_mutex_);
    if (desired_changed_) changed = desired_;
    desired_changed_ = false;
  }
  if (changed.has_value()) Configure(*changed);
  if (!session_.IsOpen()) {
    try {
      session_.OpenDB();
    } catch (const DatabaseError& error) {
      return {ApiStatus::Code::kUnavailable,
              std::string("The database cannot be reached: ") + error.what()};
    }
  }
  AddDefaultColumns();
  return ApiStatus::Ok();
}

void ApiDatabase::AddDefaultColumns() {
  if (default_columns_checked_ || settings_.connection_string != kDefaultConnectionString) return;
  try {
    if (!session_.TryOpenQuery(kApiColumnsQuery) || !session_.TryOpenQuery(kApiCreatedQuery)) {
      // Apart from the checks' own failures, all of it or none of it.
      session_.SetAutoCommit(false);
      try {
        for (const std::string& statement : DefaultApiColumnStatements()) {
          session_.ExecuteSql(statement);
        }
        session_.Commit();
      } catch (const DatabaseError&) {
        session_.Rollback();
        throw;
      }
    }
    default_columns_checked_ = true;
  } catch (const DatabaseError&) {
    // The session has logged it; the next call tries again, and the
    // scripts say what is missing meanwhile.
  }
}

ApiStatus ApiDatabase::Classify(const DatabaseError& error) {
  if (IsConnectionError(error)) return {ApiStatus::Code::kUnavailable, error.what()};
  // A statement that failed twice may have failed on the reconnect: a
  // database that can be reached refused it.
  if (!session_.IsOpen()) {
    try {
      session_.OpenDB();
    } catch (const DatabaseError& reconnect) {
      return {ApiStatus::Code::kUnavailable, reconnect.what()};
    }
  }
  return {ApiStatus::Code::kFailed, error.what()};
}

int64_t ApiDatabase::NewRowId() {
  if (!session_.HasRowSet()) {
    const std::optional<std::string> query = LastIdQuery(session_.ProductName());
    if (!query.has_value()) throw ScriptError("The API insert script returned no msgid column.");
    session_.OpenQuery(*query);
  }
  if (session_.IsEof()) throw ScriptError("The API insert script returned no row.");
  const std::string text = session_.GetFieldText("msgid");
  const std::optional<int64_t> id = ParseId(text);
  if (!id.has_value()) throw ScriptError("The API insert script returned no id: " + text);
  return *id;
}

ApiStatus ApiDatabase::Send(const std::vector<std::string>& recipients, const std::string& text,
                            std::vector<int64_t>* ids) {
  ids->clear();
  PendingSend mine{&recipients, &text, {}, {}};
  auto is_finished = [this, &mine]() REQUIRES(batch_mutex_) {
    return std::find(finished_.begin(), finished_.end(), &mine) != finished_.end();
  };
  std::vector<PendingSend*> batch;
  for (bool queued = false;;) {
    {
      MutexLock lock(&batch_mutex_);
      if (!queued) {
        pending_.push_back(&mine);
        queued = true;
      }
      if (!batch.empty()) {
        finished_.insert(finished_.end(), batch.begin(), batch.end());
        batch.clear();
        writing_ = false;
        batch_done_.notify_all();
      }
      batch_mutex_.WaitWith([&](std::unique_lock<std::mutex>& held) {
        batch_done_.wait(held, [&]() REQUIRES(batch_mutex_) { return is_finished() || !writing_; });
      });
      if (is_finished()) {
        finished_.erase(std::find(finished_.begin(), finished_.end(), &mine));
        *ids = std::move(mine.ids);
        return mine.status;
      }
      // Nobody writes: this caller writes the sends waiting now, its own
      // among them, then hands over to the next.
      writing_ = true;
      while (!pending_.empty() && batch.size() < kMaxBatchSends) {
        batch.push_back(pending_.front());
        pending_.pop_front();
      }
    }
    MutexLock database(&mutex_);
    WriteBatch(batch);
  }
}

void ApiDatabase::WriteBatch(const std::vector<PendingSend*>& batch) {
  // A transaction's statements are tried once each, so the whole of it is
  // tried again on a new connection, as the session does for a single
  // statement: an idle connection that the server dropped costs no error.
  for (int attempt = 0;; ++attempt) {
    const ApiStatus connected = Connect();
    if (!connected.ok()) {
      for (PendingSend* send : batch) send->status = connected;
      return;
    }
    std::vector<std::vector<int64_t>> made(batch.size());
    bool committing = false;
    try {
      session_.SetAutoCommit(false);
      for (size_t index = 0; index < batch.size(); ++index) {
        for (const std::string& recipient : *batch[index]->recipients) {
          session_.OpenQuery(
              ExpandApiInsertScript(settings_.insert_script, recipient, *batch[index]->text));
          made[index].push_back(NewRowId());
        }
      }
      committing = true;
      session_.Commit();
      for (size_t index = 0; index < batch.size(); ++index) {
        batch[index]->ids = std::move(made[index]);
        batch[index]->status = ApiStatus::Ok();
      }
      return;
    } catch (const DatabaseError& error) {
      try {
        session_.Rollback();
      } catch (const DatabaseError&) {
        // The connection is gone, and its transaction with it.
      }
      // A failed commit may have committed: never twice.
      if (committing) {
        const ApiStatus failed = Classify(error);
        for (PendingSend* send : batch) send->status = failed;
        return;
      }
      // One send's text or number may be what the database refused.
      if (batch.size() > 1) {
        for (PendingSend* send : batch) WriteBatch({send});
        return;
      }
      if (attempt + 1 >= kStatementAttempts) {
        const ApiStatus failed = Classify(error);
        for (PendingSend* send : batch) send->status = failed;
        return;
      }
    }
  }
}

ApiStatus ApiDatabase::State(int64_t id, ApiMessageState* state) {
  MutexLock lock(&mutex_);
  *state = {};
  ApiStatus connected = Connect();
  if (!connected.ok()) return connected;
  // The delivery and created columns exist only with their features' schema.
  auto optional_field = [this](const char* name) REQUIRES(mutex_) -> std::string {
    try {
      return session_.GetFieldText(name);
    } catch (const DatabaseError& error) {
      if (error.sqlstate() == "42S22") return "";
      throw;
    }
  };
  try {
    session_.OpenQuery(ExpandApiStateScript(settings_.state_script, id));
    if (session_.IsEof()) return {ApiStatus::Code::kNotFound, "No message has this id."};
    state->id = id;
    state->recipient = session_.GetFieldText("phone");
    const std::string delivery = optional_field("delivery");
    if (IsDeliveryOutcome(delivery)) {
      state->state = delivery;
      state->delivery_time = TimeText(optional_field("delivery_time"));
    } else {
      state->state = StateOfStatus(session_.GetFieldInt("status"));
    }
    state->created = TimeText(optional_field("created"));
  } catch (const DatabaseError& error) {
    *state = {};
    return Classify(error);
  }
  return ApiStatus::Ok();
}

ApiStatus ApiDatabase::Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages) {
  MutexLock lock(&mutex_);
  messages->clear();
  ApiStatus connected = Connect();
  if (!connected.ok()) return connected;
  try {
    session_.OpenQuery(ExpandApiInboxScript(settings_.inbox_script, after, limit));
    for (; !session_.IsEof() && static_cast<int>(messages->size()) < limit; session_.MoveNext()) {
      ApiReceivedMessage message;
      const std::string id_text = session_.GetFieldText("id");
      const std::optional<int64_t> id = ParseId(id_text);
      if (!id.has_value()) throw ScriptError("The API inbox script read no id: " + id_text);
      message.id = *id;
      message.sender = session_.GetFieldText("phone");
      message.text = session_.GetFieldText("msgbody");
      message.time = TimeText(session_.GetFieldText("rectime"));
      messages->push_back(std::move(message));
    }
  } catch (const DatabaseError& error) {
    messages->clear();
    return Classify(error);
  }
  return ApiStatus::Ok();
}

ApiStatus ApiDatabase::Queue(ApiQueue* queue) {
  MutexLock lock(&mutex_);
  *queue = {};
  ApiStatus connected = Connect();
  if (!connected.ok()) return connected;
  const std::optional<std::string> count =
      DeriveAggregateStatement(settings_.select_script, "count(*) as waiting");
  if (!count.has_value()) {
    return {ApiStatus::Code::kFailed, "The select script has no FROM to count the rows of."};
  }
  auto read_count = [this]() REQUIRES(mutex_) {
    const std::string text = session_.GetFieldText("waiting");
    const std::optional<int64_t> waiting = ParseId(text);
    if (!waiting.has_value()) throw ScriptError("The count of waiting rows is no number: " + text);
    return *waiting;
  };
  try {
    const std::optional<std::string> age = OldestAgeExpression(session_.ProductName());
    if (!queue_without_age_ && age.has_value()) {
      try {
        session_.OpenQuery(*DeriveAggregateStatement(settings_.select_script,
                                                     "count(*) as waiting, " + *age + " as age"));
        queue->waiting = read_count();
        // None waits, or the oldest has no created time: no age to tell.
        const std::optional<int64_t> seconds = ParseId(session_.GetFieldText("age"));
        queue->oldest_age_seconds = seconds.has_value() ? std::max<int64_t>(*seconds, 0) : 0;
        return ApiStatus::Ok();
      } catch (const DatabaseError& error) {
        if (IsConnectionError(error)) throw;
        // Perhaps a table without the created column: counted without an
        // age from now on, unless the count fails as well.
        queue_without_age_ = true;
        if (ApiStatus reconnected = Connect(); !reconnected.ok()) return reconnected;
      }
    }
    session_.OpenQuery(*count);
    queue->waiting = read_count();
  } catch (const DatabaseError& error) {
    *queue = {};
    queue_without_age_ = false;
    return Classify(error);
  }
  return ApiStatus::Ok();
}

}  // namespace vexlo
