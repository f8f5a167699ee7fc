// CGsmSession: the gateway's one wrapper around the Gammu phone library.
#ifndef VEXLO_ENGINE_GSM_SESSION_H_
#define VEXLO_ENGINE_GSM_SESSION_H_

namespace vexlo {

class CGsmSession {
 public:
  CGsmSession() = default;
};

}  // namespace vexlo

#endif  // VEXLO_ENGINE_GSM_SESSION_H_
