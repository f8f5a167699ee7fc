/*
 * Grabs Ctrl+Shift+S on the X root window, once for each Caps Lock and Num Lock state, and watches
 * Qt's native X events for the press. Register installs the filter and records the connection and
 * root only after all four grabs succeed. The destructor releases the same four grabs, but only
 * when registered_ is set.
 */
#include "ui/hot_key.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <memory>

namespace vexlo {
namespace {

constexpr uint32_t kKeysymLowerS = 0x0073;
constexpr uint32_t kKeysymUpperS = 0x0053;
constexpr uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// The modifiers that a press must not carry; Caps Lock and Num Lock may be on.
constexpr uint16_t kOtherModifiers =
    XCB_MOD_MASK_1 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
// X matches a grab's modifiers exactly, so each lock state needs its own grab. With Caps Lock on,
// a press carries Control|Shift|Lock, and only the second variant matches it.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The keycode that types 's' on this keyboard; 0 when none does.
uint8_t KeycodeForS(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const uint8_t first = setup->min_keycode;
  // The keycode range is inclusive: keycodes 8 through 255 give a count of 248, which still fits
  // the request's 8-bit count.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, first, static_cast<uint8_t>(count)),
      nullptr));
  if (!mapping || mapping->keysyms_per_keycode == 0) return 0;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  for (int i = 0; i < count; ++i) {
    // The keysyms come keysyms_per_keycode to a keycode, and only the first of each is compared.
    // With 4 per keycode, keycode first+10 starts at index 40.
    const xcb_keysym_t keysym = keysyms[i * mapping->keysyms_per_keycode];
    if (keysym == kKeysymLowerS || keysym == kKeysymUpperS) return static_cast<uint8_t>(first + i);
  }
  return 0;
}

}  // namespace

HotKey::HotKey(std::function<void()> pressed) : pressed_(std::move(pressed)) {}

HotKey::~HotKey() {
  if (!registered_) return;
  QCoreApplication::instance()->removeNativeEventFilter(this);
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  for (uint16_t lock : kLockVariants) {
    xcb_ungrab_key(connection, keycode_, root_, kModifiers | lock);
  }
  // The ungrabs expect no reply, so the flush is what sends them.
  xcb_flush(connection);
}

bool HotKey::Register(QWidget* window) {
  if (registered_) return true;
  // The offscreen platform answers as X11 too, with no connection.
  if (QGuiApplication::platformName() != "xcb") return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  keycode_ = KeycodeForS(connection);
  if (keycode_ == 0) return false;
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
      connection, xcb_get_geometry(connection, static_cast<xcb_drawable_t>(window->winId())),
      nullptr));
  if (!geometry) return false;
  const xcb_window_t root = geometry->root;
  bool grabbed = true;
  // Every variant is tried even after one fails. xcb_request_check waits for the server's answer,
  // and the error it returns must be freed.
  for (uint16_t lock : kLockVariants) {
    xcb_void_cookie_t cookie = xcb_grab_key_checked(
        connection, 1, root, kModifiers | lock, keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // BadAccess: another client holds this combination.
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      std::free(error);
      grabbed = false;
    }
  }
  if (!grabbed) {
    // A single refusal releases all four grabs, including those that succeeded, so the key is held
    // in every lock state or in none.
    for (uint16_t lock : kLockVariants) {
      xcb_ungrab_key(connection, keycode_, root, kModifiers | lock);
    }
    xcb_flush(connection);
    return false;
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
  connection_ = connection;
  root_ = root;
  registered_ = true;
  return true;
}

bool HotKey::nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) {
  (void)result;
  if (event_type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by another client; masking it lets such presses match too.
  if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  // Lock bits are ignored, so Ctrl+Shift+S matches with Num Lock on, but a press that also carries
  // Mod1 does not.
  if (key->detail != keycode_ || (key->state & (kModifiers | kOtherModifiers)) != kModifiers) {
    return false;
  }
  if (pressed_) pressed_();
  // Returning true keeps the press from Qt's own key handling.
  return true;
}

}  // namespace vexlo
