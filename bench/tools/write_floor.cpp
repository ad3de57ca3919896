// The write floor of the installation benchmark: writes the files of a
// payload pack (bench/tools/make_payload.py) from memory, with the same
// file-system work an installer must do for each file (its folder, create,
// write, last-write and creation time, close) and nothing else: no
// decompression, no checks, no log.
//
// usage: write_floor <pack file> <target folder> [report file]
//
// The pack is mapped, not read, so its pages come in as they are written,
// as an installer's payload does. The time the writing took goes to the
// report file. A GUI program, like the installers it is compared with:
// under Wine a console program starts a console host first, which would be
// counted against the floor.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

std::wstring Widen(const char* text, int length) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, length, out.data(), n);
  return out;
}

void MakeFolders(const std::wstring& folder, std::set<std::wstring>& made) {
  if (folder.size() <= 3 || made.count(folder)) return;
  size_t cut = folder.find_last_of(L'\\');
  if (cut != std::wstring::npos) MakeFolders(folder.substr(0, cut), made);
  CreateDirectoryW(folder.c_str(), nullptr);
  made.insert(folder);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || (argc != 3 && argc != 4)) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const uint8_t* base = mapping ? static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) : nullptr;
  if (!base || std::memcmp(base, "ORVPACK1", 8) != 0) return 4;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);

  uint32_t count;
  std::memcpy(&count, base + 8, 4);
  const uint8_t* index = base + 12;
  // The contents follow the index.
  const uint8_t* data = index;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length;
    std::memcpy(&length, data, 4);
    data += 4 + length + 16;
  }
  std::wstring root = argv[2];
  std::set<std::wstring> made;
  MakeFolders(root, made);
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length;
    uint64_t size, time;
    std::memcpy(&length, index, 4);
    std::wstring path = root + L"\\" + Widen(reinterpret_cast<const char*>(index + 4), static_cast<int>(length));
    std::memcpy(&size, index + 4 + length, 8);
    std::memcpy(&time, index + 12 + length, 8);
    index += 4 + length + 16;
    MakeFolders(path.substr(0, path.find_last_of(L'\\')), made);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 5;
    for (uint64_t at = 0; at < size;) {
      DWORD piece = static_cast<DWORD>(size - at < (1u << 20) ? size - at : (1u << 20)), done = 0;
      if (!WriteFile(h, data + at, piece, &done, nullptr) || done != piece) return 6;
      at += piece;
    }
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(time);
    ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
    SetFileTime(h, &ft, nullptr, &ft);
    CloseHandle(h);
    data += size;
    bytes += size;
  }
  QueryPerformanceCounter(&end);
  if (argc == 4) {
    if (FILE* report = _wfopen(argv[3], L"w")) {
      std::fprintf(report, "%u files, %llu bytes written in %.3f s\n", count, static_cast<unsigned long long>(bytes),
                   double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
      std::fclose(report);
    }
  }
  return 0;
}
