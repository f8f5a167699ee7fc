// The global hot key Ctrl+Shift+S, which brings the window up from any
// program: a key grab on the X server's root window. Where there is no X
// server (another platform) or another client holds the key, there is no hot
// key and nothing is said.
#ifndef VEXLO_UI_HOT_KEY_H_
#define VEXLO_UI_HOT_KEY_H_

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <cstdint>
#include <functional>

class QWidget;

namespace vexlo {

class HotKey : public QAbstractNativeEventFilter {
 public:
  // `pressed` runs on the window thread at each press.
  explicit HotKey(std::function<void()> pressed);
  // Releases the grab: the key is free again for other programs.
  ~HotKey() override;
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  // Grabs the key on the root window of `window`'s screen, also with Caps
  // Lock and Num Lock held. False when the key cannot be had.
  bool Register(QWidget* window);
  bool registered() const { return registered_; }

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  const std::function<void()> pressed_;
  // The connection and the root window of the grab, to release it.
  void* connection_ = nullptr;
  uint32_t root_ = 0;
  uint8_t keycode_ = 0;
  bool registered_ = false;
};

}  // namespace vexlo

#endif  // VEXLO_UI_HOT_KEY_H_
