// An edit field with a spin button, as the settings pages have it: the field
// takes any text (the page checks it when it reads the field, with its own
// messages), and the buttons step the number in the field within the spin
// range, which is not the range the page accepts.
#ifndef VEXLO_UI_SPIN_EDIT_H_
#define VEXLO_UI_SPIN_EDIT_H_

#include <QAbstractSpinBox>
#include <QString>
#include <functional>

namespace vexlo {

class SpinEdit : public QAbstractSpinBox {
 public:
  SpinEdit(int minimum, int maximum, QWidget* parent = nullptr);

  QString Text() const;
  // Writes the field without calling the change listener.
  void SetText(const QString& text);
  // Called on every change of the text that SetText did not make: typing,
  // and a step of the buttons, which rewrites the number.
  void set_change_listener(std::function<void()> listener) {
    change_listener_ = std::move(listener);
  }

  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }

  // A step of the buttons (or of the arrow keys and the wheel): the number
  // in the field, or the bottom of the range when the field holds none, moved
  // by `steps` within the range.
  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& input, int& pos) const override;

 private:
  const int minimum_;
  const int maximum_;
  std::function<void()> change_listener_;
  bool writing_ = false;
};

}  // namespace vexlo

#endif  // VEXLO_UI_SPIN_EDIT_H_
