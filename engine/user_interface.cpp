#include "engine/user_interface.h"

namespace orv {

namespace {
// The system's button numbers (winuser.h), so that this file stays portable.
constexpr uint32_t kButtonsMask = 0x0F;
constexpr uint32_t kOkCancel = 0x01, kAbortRetryIgnore = 0x02, kYesNoCancel = 0x03, kYesNo = 0x04,
                   kRetryCancel = 0x05, kCancelTryContinue = 0x06;
constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdYes = 6;
}  // namespace

int SilentUserInterface::ShowMessage(wstring16_view, wstring16_view, uint32_t style) {
  // The first button of the box: the answer a user who only presses Enter gives.
  switch (style & kButtonsMask) {
    case kOkCancel: return kIdOk;
    case kAbortRetryIgnore: return kIdAbort;
    case kYesNoCancel:
    case kYesNo: return kIdYes;
    case kRetryCancel: return kIdRetry;
    case kCancelTryContinue: return kIdCancel;
    default: return kIdOk;
  }
}

}  // namespace orv
