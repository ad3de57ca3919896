#include "support/ole_win.h"

#include <windows.h>
#include <ole2.h>

namespace orv {

namespace {

// Per thread: whether UseOle() has run, and whether it owes an
// OleUninitialize (a thread in a multithreaded apartment does not).
thread_local bool t_tried = false;
thread_local bool t_owes_end = false;

}  // namespace

void UseOle() {
  if (t_tried) return;
  t_tried = true;
  t_owes_end = SUCCEEDED(OleInitialize(nullptr));
}

void EndOle() {
  if (t_owes_end) OleUninitialize();
  t_owes_end = false;
  t_tried = false;
}

}  // namespace orv
