// The folder, description and space rules of the target preparation.
#include "engine/target_prep.h"

#include "support/path.h"
#include "engine/wizard_rules.h"

namespace orv {

// Without a subfolder name the data lies in the installation folder itself.
String UninstallDataFolder(std::string_view install_dir, std::string_view subdir_name) {
  if (subdir_name.empty()) return String(install_dir);
  return JoinPath(install_dir, subdir_name);
}

String SharedFolderFor(const SharedFolderRule& rule) {
  // Without uninstall support an absolute text stays as it is; a relative
  // one is still made absolute below, never taken against the current folder.
  if (!rule.uninstall_support && (rule.shared_text.empty() || IsAbsolutePath(rule.shared_text.view())))
    return rule.shared_text;
  // On a removable target the shared files stay with the product, so that they travel with the
  // drive: "E:\App" and "Shared" give "E:\App\Shared". This comes before the base is chosen, so
  // neither the common folder nor the application data folder plays a part.
  if (rule.uninstall_support && rule.removable_target && !rule.portable_name.empty()) {
    return JoinPath(rule.install_dir.view(), rule.portable_name.view());
  }
  String base = rule.base_is_all_users_appdata ? rule.appdata_all_dir : rule.common_dir;
  if (rule.product_64bit) {
    int at = base.Find(" (x86)");
    // Six is the length of " (x86)" with its leading space. "C:\Program Files (x86)\Common Files"
    // has it at 16 and becomes "C:\Program Files\Common Files". Only the first occurrence is
    // removed.
    if (at >= 0) base.Delete(at, 6);
  }
  String shared = rule.shared_text;
  MakeAbsolute(shared, base.view());
  return shared;
}

wstring16 RestorePointDescription(wstring16_view product_name, wstring16_view version) {
  wstring16 description(product_name);
  // A version that is empty or only white space adds nothing, so the description does not end in a
  // stray space.
  if (version.find_first_not_of(u" \t\r\n") != wstring16_view::npos) {
    description += u' ';
    description += version;
  }
  if (description.size() > 255) {
    // Never half of a surrogate pair at the end.
    size_t cut = (description[254] >= 0xD800 && description[254] <= 0xDBFF) ? 254 : 255;
    // At most 255 units remain. If the last of them, index 254, is the first half of a pair, its
    // second half at 255 would be cut off, so the text ends at 254 instead.
    description.resize(cut);
  }
  return description;
}

String RestorePointFailureReason(uint32_t status, std::string_view system_text) {
  constexpr uint32_t kServiceDisabled = 1058;
  if (status == kServiceDisabled) return String("System Restore is turned off.");
  String reason;
  // The length is passed along because a string_view need not end in a null.
  reason.AssignFormat("Failed, code %u: %.*s", status, static_cast<int>(system_text.size()), system_text.data());
  return reason;
}

uint64_t TargetRequiredSpace(uint64_t uninstaller_bytes, uint64_t extra_bytes, const std::vector<uint32_t>& file_sizes,
                             uint64_t cluster_bytes) {
  // The uninstaller's bytes are added as given; the cluster size is applied only through
  // RequiredSpace.
  return uninstaller_bytes + RequiredSpace(extra_bytes, file_sizes, cluster_bytes);
}

bool IsDriveRootText(wstring16_view folder) {
  while (folder.size() > 1 && folder.back() == u'\\') folder.remove_suffix(1);
  // Trailing backslashes are gone by now, so "C:\" and "C:" both arrive here as two characters.
  if (folder.size() == 2 && folder[1] == u':') return true;
  if (folder.size() > 2 && folder[0] == u'\\' && folder[1] == u'\\') {
    // "\\server" or "\\server\share": no folder below the share.
    size_t server_end = folder.find(u'\\', 2);
    // In "\\server\share" the server ends at 8 and no backslash follows, so it is a root.
    // "\\server\share\App" has another at 14 and is not.
    return server_end == wstring16_view::npos || folder.find(u'\\', server_end + 1) == wstring16_view::npos;
  }
  return false;
}

// Each text completes the sentence built by InstallFolderRefusal, so it has no capital and no full
// stop. A new fault needs its own case, or the sentence ends after the colon.
const char* InstallFolderFaultText(InstallFolderFault fault) {
  switch (fault) {
    case InstallFolderFault::kNone: return "";
    case InstallFolderFault::kNotAbsolute: return "it is not an absolute path";
    case InstallFolderFault::kDriveRoot: return "it is the root of a drive";
    case InstallFolderFault::kSystemFolder: return "it is a folder of the system";
    case InstallFolderFault::kReparsePoint: return "it is a junction or a symbolic link";
  }
  return "";
}

wstring16 InstallFolderRefusal(wstring16_view folder, InstallFolderFault fault) {
  wstring16 text = u"The installation folder \"";
  text += folder;
  text += u"\" cannot be used: ";
  // Widened one character at a time, which is right only while the fault texts stay plain ASCII.
  for (const char* c = InstallFolderFaultText(fault); *c; ++c) text += static_cast<char16_t>(*c);
  text += u".";
  return text;
}

wstring16 AbsoluteDefaultFolder(wstring16_view default_dir, wstring16_view program_files, wstring16_view product_name) {
  wstring16 text(default_dir);
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.erase(text.begin());
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
  // An absolute folder is only trimmed. So is a relative one when there is no program folder to
  // put it under, so the result is not absolute in that case.
  if (IsAbsolutePath(wstring16_view(text)) || program_files.empty()) return text;
  // A blank default falls back to the product's name: with "C:\Program Files" and "App" the result
  // is "C:\Program Files\App". Without a name either, it is the program folder itself.
  if (text.empty()) text = wstring16(product_name);
  if (text.empty()) return wstring16(program_files);
  return JoinPath(wstring16(program_files), text);
}

}  // namespace orv
