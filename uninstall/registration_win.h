// The uninstall registration's steps and the digest of Uninstall.DAT
// (Windows).
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/settings.h"
#include "engine/install_flow.h"
#include "engine/uninstall_data.h"
#include "support/br_core.h"

namespace orv {

// The flow's uninstall registration (after the search-path step): progress
// 99; with uninstall support the uninstaller copy, "uninstall.ico", the
// Uninstall key with its values and the folder value the script names; the
// restart marker (ProductFlags bit 53); status message 36 and progress 100;
// then Uninstall.DAT with its digest in the key.
StepResult RegisterUninstaller(InstallRun& run, UserInterface& ui);

// Uninstall.DAT of a run (with uninstall support), its digest recorded in
// the product's Uninstall key when the key exists; a failure appends
// message 31, the path and the reason to the failure text. Also the record
// of a run that ends early.
StepResult WriteUninstallDataWithDigest(InstallRun& run, UserInterface& ui);

// Writes the record to `path` and records the file's digest in the
// Uninstall key named (when it exists). Answers a file error code.
int WriteRecordAndDigest(std::string_view key_name, std::string_view path, const UninstallRecord& record);

// SHA-256 through the system's bcrypt library; false when it is missing.
bool Sha256(std::string_view bytes, uint8_t digest[32]);
// The digest as the key stores it (lower-case hexadecimal); empty when it
// cannot be computed.
String UninstallDataDigest(std::string_view bytes);

// The uninstaller's file name: the script's, or "uninstall.exe" when it
// names none (the copy would otherwise be written onto its folder).
constexpr char kDefaultUninstallerName[] = "uninstall.exe";
String UninstallerFileName(const ScriptSettings& settings);

}  // namespace orv
