// The settings beyond the classic ones (config/config_extension.h) as a page
// without a window: vexlo-config lists and sets them, and the gateway shows
// them with its status. The desktop window has no tab for them; its Apply
// leaves them as they are.
#ifndef VEXLO_SETTINGS_EXTENSION_PAGE_H_
#define VEXLO_SETTINGS_EXTENSION_PAGE_H_

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/config_extension.h"

namespace vexlo {

class SharedConfig;

class ExtensionPage {
 public:
  // `config` must outlive the page; so must the rows of `table`.
  ExtensionPage(SharedConfig* config, std::span<const ExtensionSetting> table)
      : config_(config), table_(table) {}

  // Drops the values typed since the last load.
  void LoadPage() { typed_.clear(); }
  // Stores what was typed into the configuration; every other value stays.
  void ApplyPage();

  // Whether `name` is one of its settings.
  bool Has(const std::string& name) const;
  // Takes `value` for the setting `name` when its row's check passes; false
  // with *why otherwise.
  bool Type(const std::string& name, const std::string& value, std::string* why);
  // Each setting as "name" and its value (typed, or saved): a secret as
  // "****" when it is set and empty when not.
  std::vector<std::pair<std::string, std::string>> Lines() const;

 private:
  SharedConfig* const config_;
  const std::span<const ExtensionSetting> table_;
  // Row and value, in the order typed.
  std::vector<std::pair<size_t, std::string>> typed_;
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_EXTENSION_PAGE_H_
