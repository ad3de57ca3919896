// The Windows side of the archive: the program file behind its open handle,
// and the running module's mapped image.
#include <windows.h>

#include "archive/archive.h"

namespace orv {

namespace {

class HandleImageFile : public ImageFile {
 public:
  explicit HandleImageFile(HANDLE handle) : handle_(handle) {}
  int64_t Size() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_, &size) ? size.QuadPart : 0;
  }
  bool ReadAt(int64_t offset, void* buffer, int length) override {
    if (offset < 0 || length < 0) return false;
    LARGE_INTEGER position;
    position.QuadPart = offset;
    if (!SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // ReadFile may deliver less than asked; large reads go in pieces.
    while (length > 0) {
      DWORD want = static_cast<DWORD>(length < (1 << 24) ? length : (1 << 24));
      DWORD got = 0;
      if (!ReadFile(handle_, out, want, &got, nullptr) || got == 0) return false;
      out += got;
      length -= static_cast<int>(got);
    }
    return true;
  }

 private:
  HANDLE handle_;
};

// The running program's image as the system mapped it: SizeOfImage bytes
// from the module base.
std::span<const uint8_t> ModuleImage() {
  const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  return {base, static_cast<size_t>(nt->OptionalHeader.SizeOfImage)};
}

}  // namespace

void OpenArchive(void* own_file_handle) {
  static HandleImageFile* file = new HandleImageFile(static_cast<HANDLE>(own_file_handle));
  OpenArchive(*file, ModuleImage());
}

}  // namespace orv
