// The unit-test program started again as a small helper process (see
// process_wintest.cpp), for tests that need another program to hold a file
// or to run for a while.
#pragma once

#include "support/br_core.h"

namespace orv::test_helper {

// The command line that starts the helper with the given job.
wstring16 HelperCommand(const wstring16& arguments);
// Starts the helper; answers its process handle, or null.
void* StartHelper(const wstring16& arguments);
// Starts a helper that opens path without sharing and keeps it open for the
// given time; answers once the file is held (null when that failed).
void* StartHolder(const wstring16& path, int milliseconds);
// Waits (bounded) for the helper to end and closes its handle.
bool FinishHelper(void* helper);

}  // namespace orv::test_helper
