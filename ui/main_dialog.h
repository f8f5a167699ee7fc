// The main window: the dialog with its six tabs and the OK, Apply and Cancel
// buttons (and a Help button that nothing shows). The pages' logic and the
// window's part in it (load on show, OK and Apply enabled by the first edit,
// the Apply sequence) are SettingsPages'; the dialog binds widgets to it.
#ifndef VEXLO_UI_MAIN_DIALOG_H_
#define VEXLO_UI_MAIN_DIALOG_H_

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class QMessageBox;
class QPushButton;
class QTabWidget;

namespace vexlo {

class Clock;
class DatabaseTab;
class DeviceTab;
class GatewayTab;
class InformationTab;
class MessageTab;
class SettingsPages;

inline constexpr char kMainWindowCaption[] = "Vexlo SMS Server 2.5";
inline constexpr char kManualFileName[] = "ParlantoManual.chm";

class MainDialog : public QDialog {
 public:
  // `pages` and `clock` must outlive the dialog.
  MainDialog(SettingsPages* pages, Clock* clock, QWidget* parent = nullptr);
  ~MainDialog() override;

  // Whether the window may hide (it can be brought back: the tray icon is
  // there). Where it may not, hiding minimises it instead.
  void set_can_hide(std::function<bool()> can_hide) { can_hide_ = std::move(can_hide); }

  // "Configuration", the double click on the icon and the hot key: restores
  // the window and brings it to the front.
  void ShowWindow();
  // The close box, Cancel, OK and the hide after start-up.
  void HideWindow();
  // Apply: the tabs' widgets into the pages, the Apply sequence, the
  // Information tab selected. False when a value was refused (out of its
  // page's range, or longer than its field): its message shown, its page
  // selected, and nothing applied.
  bool Apply();
  // A page's message, in a box that does not block (see ShowMessage).
  const std::vector<QPointer<QMessageBox>>& message_boxes() const { return message_boxes_; }

  QTabWidget* tabs() const { return tabs_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* apply_button() const { return apply_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* help_button() const { return help_; }

 protected:
  // Every show that follows a hide reloads the pages (discarding edits that
  // were not applied) and disables OK and Apply; so does the restore of a
  // window that Cancel or the close box minimised.
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  // The close box and Alt+F4 only hide the window.
  void closeEvent(QCloseEvent* event) override;
  // Enter and Esc are swallowed before the dialog or a page sees them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A page's validation message: a box that is not modal, shown once the
  // event loop runs.
  void ShowMessage(const std::string& text);
  // The pages' saved values into the tabs, OK and Apply disabled.
  void ReloadPages();
  // OK and Apply enabled as the pages say.
  void ShowButtons();
  void ShowSelectedTab();

  SettingsPages* const pages_;
  std::function<bool()> can_hide_;
  QTabWidget* tabs_;
  DeviceTab* device_;
  DatabaseTab* database_;
  MessageTab* message_;
  InformationTab* information_;
  GatewayTab* gateway_;
  QPushButton* help_;
  QPushButton* ok_;
  QPushButton* apply_;
  QPushButton* cancel_;
  std::vector<QPointer<QMessageBox>> message_boxes_;
  bool reload_when_restored_ = false;
};

}  // namespace vexlo

#endif  // VEXLO_UI_MAIN_DIALOG_H_
