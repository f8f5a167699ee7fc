// ApiDatabase: the database side of the HTTP interface (and of vexlo-send).
// It runs the API's insert, state and inbox scripts, and the count of waiting
// rows, on a database connection of its own, never the worker's, so that
// neither waits for the other beyond the database's own locks.
#ifndef VEXLO_API_API_DATABASE_H_
#define VEXLO_API_API_DATABASE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "api/api_port.h"
#include "database/database_session.h"
#include "platform/thread_annotations.h"

namespace vexlo {

class DatabaseError;
class LogFile;
struct GatewayConfig;

// What the backend takes from the configuration: the gateway's database and
// the API's scripts.
struct ApiDatabaseSettings {
  std::string connection_string;
  std::string user;
  std::string password;
  std::string insert_script;
  std::string state_script;
  std::string inbox_script;
  // The worker's: the waiting rows are the ones it selects.
  std::string select_script;

  bool operator==(const ApiDatabaseSettings&) const = default;
};

ApiDatabaseSettings ApiDatabaseSettingsOf(const GatewayConfig& config);

// The busy time-out that a SQLite connection string without one of its own
// gets for the API's connection: it shares the file with the worker's.
inline constexpr int kApiSqliteBusyTimeoutMs = kDatabaseQueryTimeoutS * 1000;

// Thread safe: calls take turns on the one connection, each bounded by the
// session's login and query time-outs (and SQLite's busy time-out). The
// connection is made on the first call and made anew after one was lost.
//
// Sends that arrive while one is being written wait and are then written
// together, in one transaction (group commit): a commit, a disk flush on
// SQLite, is paid per batch rather than per request. A batch that fails is
// written again one send at a time, so a send fails only for its own fault,
// and each send's rows are still all or none.
//
// The insert script returns the new row's id in a column named msgid (the
// default's "returning msgid"); a script that returns no row set at all, as
// INSERT ... RETURNING through the SQLite driver does, gets the connection's
// last inserted id (last_insert_rowid(), last_insert_id(), lastval()).
// On the default database the first connection adds the columns that the
// default scripts read (schema/http-api/sqlite.sql) when they are missing.
class ApiDatabase {
 public:
  // `log` must outlive the backend; the session writes its statements there.
  ApiDatabase(LogFile* log, const ApiDatabaseSettings& settings);
  ~ApiDatabase();
  ApiDatabase(const ApiDatabase&) = delete;
  ApiDatabase& operator=(const ApiDatabase&) = delete;

  // Takes the settings for the next call; a new database is connected anew.
  // Cheap when they are unchanged, and never waits for a running statement.
  void Reconfigure(const ApiDatabaseSettings& settings) EXCLUDES(desired_mutex_);

  // As ApiBackend's.
  ApiStatus Send(const std::vector<std::string>& recipients, const std::string& text,
                 std::vector<int64_t>* ids) EXCLUDES(mutex_, batch_mutex_);
  ApiStatus State(int64_t id, ApiMessageState* state) EXCLUDES(mutex_);
  ApiStatus Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages)
      EXCLUDES(mutex_);
  // The rows that the select script takes, counted by a statement made of
  // it (as the worker's recount is), and the age of the oldest by the
  // created column where the table has one.
  ApiStatus Queue(ApiQueue* queue) EXCLUDES(mutex_);

 private:
  // One caller's send, from its queueing to its answer.
  struct PendingSend {
    const std::vector<std::string>* recipients = nullptr;
    const std::string* text = nullptr;
    std::vector<int64_t> ids;
    ApiStatus status;
  };

  // Writes `batch` in one transaction, tried again on a new connection as a
  // single statement is; after a failure before the commit, each send alone.
  void WriteBatch(const std::vector<PendingSend*>& batch) REQUIRES(mutex_);

  void Configure(const ApiDatabaseSettings& settings) REQUIRES(mutex_);
  // Connects unless open; not ok when the database cannot be reached.
  ApiStatus Connect() REQUIRES(mutex_) EXCLUDES(desired_mutex_);
  // Adds the default scripts' columns to the default database once.
  void AddDefaultColumns() REQUIRES(mutex_);
  // The id of the row that the insert script just made.
  int64_t NewRowId() REQUIRES(mutex_);
  // kUnavailable when the database cannot be reached now, else kFailed.
  ApiStatus Classify(const DatabaseError& error) REQUIRES(mutex_);

  // The sends waiting for a writer, and whether one writes now. A writer
  // takes at most kMaxBatchSends at a time; the waiting ones are answered
  // by a later batch.
  static constexpr size_t kMaxBatchSends = 64;
  Mutex batch_mutex_;
  std::condition_variable batch_done_;
  std::deque<PendingSend*> pending_ GUARDED_BY(batch_mutex_);
  // Finished sends, by address, until their callers take them.
  std::vector<PendingSend*> finished_ GUARDED_BY(batch_mutex_);
  bool writing_ GUARDED_BY(batch_mutex_) = false;

  // The settings that Reconfigure asked for, taken by the next call.
  Mutex desired_mutex_;
  ApiDatabaseSettings desired_ GUARDED_BY(desired_mutex_);
  bool desired_changed_ GUARDED_BY(desired_mutex_) = false;

  Mutex mutex_;
  ApiDatabaseSettings settings_ GUARDED_BY(mutex_);
  DatabaseSession session_ GUARDED_BY(mutex_);
  bool default_columns_checked_ GUARDED_BY(mutex_) = false;
  // The table has no created column: the queue is counted without an age.
  bool queue_without_age_ GUARDED_BY(mutex_) = false;
};

}  // namespace vexlo

#endif  // VEXLO_API_API_DATABASE_H_
