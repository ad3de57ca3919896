// The write floor of the installation benchmark: writes the files of a
// payload pack (bench/tools/make_payload.py) from memory, with the same
// file-system work an installer must do for each file (its folder, create,
// write, last-write and creation time, close) and nothing else: no
// decompression, no checks, no log.
//
// usage: write_floor <pack file> <target folder> [report file [threads [replacing]]]
//        write_floor                 (a null program: starts and ends)
//
// Without threads (or 0) one thread does everything in file order, making
// each folder as it comes to it: the single-threaded floor. With N threads
// the folders are made first, then N threads take the files from a shared
// counter and write them (create, one write per MiB, times, close): the
// parallel floor, which is what an installer writing on several threads
// could reach at best. With "replacing" after the threads, each file is
// written as an installer's safe write does it: under a fresh temporary
// name beside it (created new), then moved over its name; what that costs
// against creating the file in place is the price of the safe write.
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
#include <atomic>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

struct PackFile {
  std::wstring path;
  const uint8_t* data;
  uint64_t size;
  uint64_t time;
};

bool g_replacing = false;
std::atomic<uint32_t> g_temporary{0};

bool WriteOne(const PackFile& f) {
  std::wstring name = f.path;
  if (g_replacing) {
    wchar_t temporary[32];
    swprintf(temporary, 32, L"\\~wf%x.tmp", static_cast<unsigned>(g_temporary++));
    name = f.path.substr(0, f.path.find_last_of(L'\\')) + temporary;
  }
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, g_replacing ? CREATE_NEW : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  for (uint64_t at = 0; at < f.size;) {
    DWORD piece = static_cast<DWORD>(f.size - at < (1u << 20) ? f.size - at : (1u << 20)), done = 0;
    if (!WriteFile(h, f.data + at, piece, &done, nullptr) || done != piece) {
      CloseHandle(h);
      return false;
    }
    at += piece;
  }
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(f.time);
  ft.dwHighDateTime = static_cast<DWORD>(f.time >> 32);
  SetFileTime(h, &ft, nullptr, &ft);
  CloseHandle(h);
  return !g_replacing || MoveFileExW(name.c_str(), f.path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc == 1) return 0;
  if (!argv || argc < 3 || argc > 6) return 2;
  const int threads = argc >= 5 ? _wtoi(argv[4]) : 0;
  g_replacing = argc == 6 && std::wcscmp(argv[5], L"replacing") == 0;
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
  std::vector<PackFile> files(count);
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length;
    std::memcpy(&length, index, 4);
    PackFile& f = files[i];
    f.path = root + L"\\" + Widen(reinterpret_cast<const char*>(index + 4), static_cast<int>(length));
    std::memcpy(&f.size, index + 4 + length, 8);
    std::memcpy(&f.time, index + 12 + length, 8);
    f.data = data;
    index += 4 + length + 16;
    data += f.size;
    bytes += f.size;
  }
  std::set<std::wstring> made;
  MakeFolders(root, made);
  if (threads <= 0) {
    for (const PackFile& f : files) {
      MakeFolders(FolderOf(f.path), made);
      if (!WriteOne(f)) return 5;
    }
  } else {
    for (const PackFile& f : files) MakeFolders(FolderOf(f.path), made);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (uint32_t i; (i = next++) < count;)
          if (!WriteOne(files[i])) failed = true;
      });
    for (std::thread& w : workers) w.join();
    if (failed) return 5;
  }
  QueryPerformanceCounter(&end);
  if (argc >= 4) {
    if (FILE* report = _wfopen(argv[3], L"w")) {
      std::fprintf(report, "%u files, %llu bytes written in %.3f s\n", count, static_cast<unsigned long long>(bytes),
                   double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
      std::fclose(report);
    }
  }
  return 0;
}
