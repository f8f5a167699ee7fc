/*
 * Wraps ODBC handles in an owning type and turns a handle's diagnostic records into one
 * DatabaseError. Allocate returns a handle that reset frees, disconnecting a connection handle
 * first. Moves pass ownership through release, so the source no longer frees anything.
 * DiagnosticError reads each record with SQLGetDiagRec, keeps the first record's SQLSTATE and
 * native code, and joins every description on one line for the log.
 */
#include "database/odbc_handle.h"

#include <sqlext.h>

#include <cstdio>
#include <string>

namespace vexlo {
namespace {

// Drivers break long messages into lines; a description is one line of the
// log, so each line break (with the blanks around it) becomes one blank.
void AppendOnOneLine(const std::string& text, std::string* out) {
  // For "a \r\n  b", the blank before the break is popped and the whole run of breaks and blanks
  // becomes one space, giving "a b"; a break at the very end adds nothing.
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      while (!out->empty() && (out->back() == ' ' || out->back() == '\t')) out->pop_back();
      while (i < text.size() &&
             (text[i] == '\r' || text[i] == '\n' || text[i] == ' ' || text[i] == '\t')) {
        ++i;
      }
      if (i < text.size()) out->push_back(' ');
    } else {
      out->push_back(text[i++]);
    }
  }
}

}  // namespace

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    // reset frees the handle this object held before it takes over the other's; the self-check
    // keeps a self-move from freeing the handle it would then keep.
    reset();
    type_ = other.type_;
    handle_ = other.release();
  }
  return *this;
}

OdbcHandle OdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLRETURN* result) {
  SQLHANDLE handle = SQL_NULL_HANDLE;
  *result = SQLAllocHandle(type, parent, &handle);
  if (!SQL_SUCCEEDED(*result)) return OdbcHandle();
  return OdbcHandle(type, handle);
}

SQLHANDLE OdbcHandle::release() {
  SQLHANDLE handle = handle_;
  handle_ = SQL_NULL_HANDLE;
  return handle;
}

void OdbcHandle::reset() {
  if (handle_ == SQL_NULL_HANDLE) return;
  if (type_ == SQL_HANDLE_DBC) SQLDisconnect(handle_);
  SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}

DatabaseError DiagnosticError(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  std::string first_state;
  SQLINTEGER first_native = 0;
  std::string description;
  // Stops at the first record SQLGetDiagRec does not return, which is after the last one; a null
  // handle reads no record and falls to the fallback below.
  for (SQLSMALLINT record = 1; handle != SQL_NULL_HANDLE; ++record) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[2048] = {};  // Server messages can outgrow SQL_MAX_MESSAGE_LENGTH.
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRec(type, handle, record, state, &native, message, sizeof(message), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (record == 1) {
      first_state = reinterpret_cast<const char*>(state);
      first_native = native;
    } else {
      description += "; ";
    }
    char head[64];
    snprintf(head, sizeof(head), "SQLSTATE %s, native %d: ", reinterpret_cast<const char*>(state),
             static_cast<int>(native));
    description += head;
    AppendOnOneLine(reinterpret_cast<const char*>(message), &description);
  }
  if (description.empty()) {
    first_state = "HY000";
    description = std::string("SQLSTATE HY000, native 0: ") + fallback;
  }
  return DatabaseError(first_state, first_native, description);
}

}  // namespace vexlo
