/*
 * Runs a GET or a POST through the system's Internet library on a thread of its own, so that a
 * blocked call cannot hold the caller much past its deadline. Both entry points fill a heap
 * Request, hand it to RunBounded and read the result only when the thread has ended. Caller and
 * thread each hold a reference, so an abandoned request stays alive until its thread lets go. The
 * library's functions are looked up once, at first use.
 */
#include "report/internet_win.h"

#include <windows.h>
#include <wininet.h>

#include "archive/install_state.h"
#include "support/br_core.h"
#include "support/http.h"

namespace orv {

namespace {

constexpr DWORD kReadLimitMs = 10000;
// After the deadline the closed handles get this long to let the request
// end before the caller goes on without it.
constexpr DWORD kAbandonGraceMs = 2000;

constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_RELOAD |
                                INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH;

struct Library {
  decltype(&::InternetOpenA) open = nullptr;
  decltype(&::InternetOpenUrlA) open_url = nullptr;
  decltype(&::InternetCloseHandle) close = nullptr;
  decltype(&::InternetSetOptionA) set_option = nullptr;
  decltype(&::InternetConnectA) connect = nullptr;
  decltype(&::HttpOpenRequestA) open_request = nullptr;
  decltype(&::HttpSendRequestA) send_request = nullptr;
  decltype(&::HttpQueryInfoA) query_info = nullptr;
  bool ok = false;
};

// Loads by full path, so a DLL of the same name in the program's own folder is not picked up.
HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t path[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  // The 2 covers the backslash and the closing null: with the 11 characters of "WinInet.DLL" a
  // system folder of up to 247 characters passes. A too small buffer makes n the size needed,
  // which fails here too.
  if (n == 0 || n + lstrlenW(name) + 2 > MAX_PATH) return nullptr;
  lstrcatW(path, L"\\");
  lstrcatW(path, name);
  return LoadLibraryW(path);
}

template <class F>
void Take(HMODULE module, F& f, const char* name) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Library& Internet() {
  // A failed load is remembered as well: ok stays false for the rest of the process. The modules
  // are never freed, so the pointers stay valid.
  static const Library library = [] {
    Library l;
    LoadSystemLibrary(L"RASAPI32.DLL");  // the dial-up part; its absence is no error
    HMODULE m = LoadSystemLibrary(L"WinInet.DLL");
    if (!m) return l;
    Take(m, l.open, "InternetOpenA");
    Take(m, l.open_url, "InternetOpenUrlA");
    Take(m, l.close, "InternetCloseHandle");
    Take(m, l.set_option, "InternetSetOptionA");
    Take(m, l.connect, "InternetConnectA");
    Take(m, l.open_request, "HttpOpenRequestA");
    Take(m, l.send_request, "HttpSendRequestA");
    Take(m, l.query_info, "HttpQueryInfoA");
    l.ok = l.open && l.open_url && l.close && l.set_option && l.connect && l.open_request && l.send_request &&
           l.query_info;
    return l;
  }();
  return library;
}

// One request, shared by the caller and the request's thread; whoever
// leaves last frees it.
struct Request {
  volatile LONG references = 1;
  String address, headers, body;
  bool post = false;
  HINTERNET session = nullptr;
  volatile LONG session_closed = 0;
  int status = 0;
  bool opened = false;

  void Release() {
    if (InterlockedDecrement(&references) == 0) delete this;
  }
  void CloseSession() {
    // Caller and thread may both get here; the exchange lets only the first one close the handle.
    if (session && !InterlockedExchange(&session_closed, 1)) Internet().close(session);
  }
};

void RunGet(Request& r, const Library& l) {
  HINTERNET url = l.open_url(r.session, r.address.c_str(), "Accept: */*\r\n", static_cast<DWORD>(-1), kRequestFlags, 0);
  if (!url) return;
  // The HTTP status is not queried, so this says only that the library gave a handle.
  r.opened = true;
  l.close(url);
}

// Any failure on the way leaves status at 0, which InternetPost hands on as "no answer".
void RunPost(Request& r, const Library& l) {
  HttpAddress a;
  if (!ParseHttpAddress(r.address.view(), a)) return;
  HINTERNET connection =
      l.connect(r.session, a.host_name.c_str(), a.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (!connection) return;
  static const char* kAccept[] = {"*/*", nullptr};
  HINTERNET request = l.open_request(connection, "POST", a.path.c_str(), nullptr, nullptr, kAccept,
                                     kRequestFlags | (a.secure ? INTERNET_FLAG_SECURE : 0), 0);
  if (request) {
    if (l.send_request(request, r.headers.c_str(), static_cast<DWORD>(r.headers.length()),
                       const_cast<char*>(r.body.c_str()), static_cast<DWORD>(r.body.length()))) {
      DWORD status = 0, size = sizeof status;
      if (l.query_info(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
        r.status = static_cast<int>(status);
      }
    }
    l.close(request);
  }
  l.close(connection);
}

DWORD WINAPI RunRequest(void* context) {
  Request& r = *static_cast<Request*>(context);
  const Library& l = Internet();
  if (r.post) RunPost(r, l);
  else RunGet(r, l);
  // Must come before Release, which may delete the request.
  r.CloseSession();
  r.Release();
  return 0;
}

// Runs the request on its thread within the deadline; false when it could
// not be started or had to be abandoned. The caller releases its reference
// in every case (an abandoned request is freed by its thread at its end).
bool RunBounded(Request* r, uint32_t deadline_ms) {
  const Library& l = Internet();
  r->references = 1;  // the caller's, until a thread takes the other
  if (!l.ok) return false;
  r->session = l.open(State().title.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!r->session) return false;
  DWORD limit = kReadLimitMs;
  l.set_option(r->session, INTERNET_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit);
  // Counted before the thread exists, because a quick thread could otherwise release the last
  // reference while the caller still uses the request.
  r->references = 2;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &RunRequest, r, 0, &id);
  if (!thread) {
    // No thread took the second reference, so the count goes back to the caller's one.
    r->references = 1;
    r->CloseSession();
    return false;
  }
  bool ended = WaitForSingleObject(thread, deadline_ms) == WAIT_OBJECT_0;
  if (!ended) {
    r->CloseSession();  // makes a blocked call return where the library allows it
    // The total wait is the deadline plus the grace: 30000 ms can become 32000. A request that
    // ends within the grace still counts as ended, and its result is used.
    ended = WaitForSingleObject(thread, kAbandonGraceMs) == WAIT_OBJECT_0;
  }
  CloseHandle(thread);
  return ended;
}

}  // namespace

bool InternetLibraryAvailable() { return Internet().ok; }

bool InternetOpenAddress(std::string_view address, uint32_t deadline_ms) {
  auto* r = new Request;
  r->address = String(address);
  // The order matters: after a false answer the thread may still be writing to the request, so
  // opened is not read.
  bool opened = RunBounded(r, deadline_ms) && r->opened;
  r->Release();
  return opened;
}

int InternetPost(std::string_view address, std::string_view headers, std::string_view body, uint32_t deadline_ms) {
  auto* r = new Request;
  r->post = true;
  r->address = String(address);
  r->headers = String(headers);
  r->body = String(body);
  int status = RunBounded(r, deadline_ms) ? r->status : 0;
  r->Release();
  return status;
}

}  // namespace orv
