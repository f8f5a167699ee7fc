/*
 * Holds values typed for the extension settings until ApplyPage writes them into the
 * configuration, and lists each setting with its saved or typed value.
 */
#include "settings/extension_page.h"

#include "config/config.h"

namespace vexlo {

void ExtensionPage::ApplyPage() {
  // With nothing typed, the configuration is not touched at all.
  if (typed_.empty()) return;
  const std::span<const ExtensionSetting> table = table_;
  const std::vector<std::pair<size_t, std::string>> typed = typed_;
  config_->Update([table, &typed](GatewayConfig& c) {
    // Rows are set in the order typed, so a row typed twice ends with its later value.
    for (const auto& [row, value] : typed) c.extension.Set(table, row, value);
  });
  typed_.clear();
}

bool ExtensionPage::Has(const std::string& name) const {
  return FindExtensionSetting(table_, name) >= 0;
}

bool ExtensionPage::Type(const std::string& name, const std::string& value, std::string* why) {
  const int row = FindExtensionSetting(table_, name);
  if (row < 0) {
    *why = "is no setting";
    return false;
  }
  if (!CheckExtensionValue(table_[row], value, why)) return false;
  typed_.emplace_back(static_cast<size_t>(row), value);
  return true;
}

std::vector<std::pair<std::string, std::string>> ExtensionPage::Lines() const {
  const GatewayConfig saved = config_->Get();
  std::vector<std::pair<std::string, std::string>> lines;
  for (size_t row = 0; row < table_.size(); ++row) {
    std::string value = saved.extension.Get(table_, row);
    // A later typed value of the same row replaces an earlier one, matching what ApplyPage stores.
    for (const auto& [typed_row, typed_value] : typed_) {
      if (typed_row == row) value = typed_value;
    }
    if (table_[row].secret && !value.empty()) value = "****";
    lines.emplace_back(table_[row].name, value);
  }
  return lines;
}

}  // namespace vexlo
