// Requests through the system's Internet library (WinInet.DLL, loaded at
// run time from the system folder; RASAPI32.DLL beside it when present).
//
// The library is asked not to write to the cache, to fetch from the server,
// not to send or store cookies, not to log on automatically and never to
// show anything. Its own time-outs cannot be relied on (some versions wait
// far beyond them), so each request runs on a thread of its own and is
// abandoned at its deadline: its handles are closed and the caller goes on.
//
// Windows only.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv {

// Whether WinInet.DLL could be loaded and has its functions.
bool InternetLibraryAvailable();

// Opens the address (a GET whose answer is not read); true when it could
// be opened before the deadline.
bool InternetOpenAddress(std::string_view address, uint32_t deadline_ms);

// Posts the body with the extra headers to an "http:" or "https:" address;
// answers the HTTP status, or 0 when no answer came before the deadline.
int InternetPost(std::string_view address, std::string_view headers, std::string_view body, uint32_t deadline_ms);

}  // namespace orv
