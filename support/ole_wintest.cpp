#include "support/ole_win.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <thread>

namespace orv {
namespace {

// What the thread's apartment answers to another initialisation: S_FALSE
// while one is up (then balanced at once), S_OK when there was none
// (undone again), RPC_E_CHANGED_MODE when the thread has the other kind.
HRESULT ProbeApartment() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr;
}

template <class F>
void OnFreshThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(Ole, ComesUpOnceOnFirstUseAndGoesAtTheEnd) {
  OnFreshThread([] {
    EXPECT_EQ(ProbeApartment(), S_OK) << "a fresh thread has no apartment";
    UseOle();
    UseOle();
    EXPECT_EQ(ProbeApartment(), S_FALSE);
    IUnknown* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    if (link) link->Release();
    // One end for the two uses: nothing is left up afterwards.
    EndOle();
    EXPECT_EQ(ProbeApartment(), S_OK);
    EndOle();
    EXPECT_EQ(ProbeApartment(), S_OK);
  });
}

TEST(Ole, LeavesAMultithreadedApartmentAlone) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    UseOle();
    EndOle();
    // The thread's own apartment is still there, and still its kind.
    EXPECT_EQ(ProbeApartment(), RPC_E_CHANGED_MODE);
    CoUninitialize();
  });
}

}  // namespace
}  // namespace orv
