/*
 * A spin box whose line edit accepts any text, because validate always returns Acceptable. Its
 * buttons step the number in the text within [minimum, maximum], and edits are reported through a
 * listener.
 */
#include "ui/spin_edit.h"

#include <QLineEdit>
#include <algorithm>

namespace vexlo {

SpinEdit::SpinEdit(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setKeyboardTracking(true);
  QObject::connect(lineEdit(), &QLineEdit::textChanged, [this] {
    // `writing_` is true only inside SetText, so text set by the program is not reported.
    if (!writing_ && change_listener_) change_listener_();
  });
}

QString SpinEdit::Text() const { return lineEdit()->text(); }

void SpinEdit::SetText(const QString& text) {
  writing_ = true;
  lineEdit()->setText(text);
  writing_ = false;
}

void SpinEdit::stepBy(int steps) {
  bool is_number = false;
  const qlonglong typed = Text().trimmed().toLongLong(&is_number);
  // With a range of 1 to 60: "75" plus one step clamps to 60, then 61 clamps back to 60. "abc"
  // starts from 1, so one step gives 2.
  const qlonglong from = is_number ? std::clamp<qlonglong>(typed, minimum_, maximum_) : minimum_;
  const qlonglong to = std::clamp<qlonglong>(from + steps, minimum_, maximum_);
  lineEdit()->setText(QString::number(to));
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
  // Both directions stay enabled, because the text may hold no number to compare with the range.
  return StepUpEnabled | StepDownEnabled;
}

QValidator::State SpinEdit::validate(QString& input, int& pos) const {
  (void)input;
  (void)pos;
  return QValidator::Acceptable;
}

}  // namespace vexlo
