// CDatabaseSession: the gateway's only door to the database, over ODBC.
#ifndef VEXLO_PIPELINES_DATABASE_SESSION_H_
#define VEXLO_PIPELINES_DATABASE_SESSION_H_

namespace vexlo {

class CDatabaseSession {
 public:
  CDatabaseSession() = default;
};

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_DATABASE_SESSION_H_
