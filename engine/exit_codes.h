// Exit codes of the installer. Deployment tools read anything but 0 as a
// failure, so only a complete, faultless run ends with 0.
#pragma once

namespace orv {

constexpr int kExitSuccess = 0;  // installed without failures; uninstaller runs
constexpr int kExitFailure = 1;  // failures recorded, refused, cancelled, usage or fatal error

}  // namespace orv
