// The folder, description and space rules of the target preparation.
#include "engine/target_prep.h"

#include "support/path.h"
#include "engine/wizard_rules.h"

namespace orv {

String UninstallDataFolder(std::string_view install_dir, std::string_view subdir_name) {
  if (subdir_name.empty()) return String(install_dir);
  return JoinPath(install_dir, subdir_name);
}

String SharedFolderFor(const SharedFolderRule& rule) {
  if (!rule.uninstall_support) return rule.shared_text;
  if (rule.removable_target && !rule.portable_name.empty()) {
    return JoinPath(rule.install_dir.view(), rule.portable_name.view());
  }
  String base = rule.base_is_all_users_appdata ? rule.appdata_all_dir : rule.common_dir;
  if (rule.product_64bit) {
    int at = base.Find(" (x86)");
    if (at >= 0) base.Delete(at, 6);
  }
  String shared = rule.shared_text;
  MakeAbsolute(shared, base.view());
  return shared;
}

wstring16 RestorePointDescription(wstring16_view product_name, wstring16_view version) {
  wstring16 description(product_name);
  if (version.find_first_not_of(u" \t\r\n") != wstring16_view::npos) {
    description += u' ';
    description += version;
  }
  if (description.size() > 255) {
    // Never half of a surrogate pair at the end.
    size_t cut = (description[254] >= 0xD800 && description[254] <= 0xDBFF) ? 254 : 255;
    description.resize(cut);
  }
  return description;
}

String RestorePointFailureReason(uint32_t status, std::string_view system_text) {
  constexpr uint32_t kServiceDisabled = 1058;
  if (status == kServiceDisabled) return String("System Restore is turned off.");
  String reason;
  reason.AssignFormat("Failed, code %u: %.*s", status, static_cast<int>(system_text.size()), system_text.data());
  return reason;
}

uint64_t TargetRequiredSpace(uint64_t uninstaller_bytes, uint64_t extra_bytes, const std::vector<uint32_t>& file_sizes,
                             uint64_t cluster_bytes) {
  return uninstaller_bytes + RequiredSpace(extra_bytes, file_sizes, cluster_bytes);
}

}  // namespace orv
