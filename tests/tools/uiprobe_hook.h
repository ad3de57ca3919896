// The meeting point of uiprobe and its hook library (uiprobe_hook.cpp).
//
// GDI objects belong to their process: the probe cannot read another
// program's fonts nor measure a text with them. So for the "layout" command
// the probe hooks the window's thread with the library, which the system
// loads into the program; the probe then sends the window the registered
// message kLayoutMessage, and the hook, running inside the program, measures
// the window and writes its answer (one JSON object) into a shared memory
// block the probe created. The block is named after the probe's process id,
// which travels as the message's wParam.
#pragma once

#include <windows.h>

#include <cstddef>

namespace orv {

constexpr wchar_t kLayoutMessage[] = L"OrvantaProbeLayout";
constexpr wchar_t kLayoutBlockPrefix[] = L"Local\\OrvantaProbeLayout.";
constexpr int kLayoutMaxCells = 16;  // controls whose pixels are sampled
constexpr DWORD kLayoutBlockBytes = 4u << 20;

struct LayoutBlock {
  // The request.
  HWND window;
  // When not 0: before measuring, the window is told that it moved to a
  // screen of this DPI (WM_DPICHANGED, with its rectangle scaled from its
  // top-left corner as the suggestion), as the system tells it.
  int dpi_change;
  int grid;  // cells per side of a sampled control
  int cell_count;
  int cell_ids[kLayoutMaxCells];
  // The answer, written by the hook: UTF-8 JSON of answer_bytes bytes.
  LONG answered;
  DWORD answer_bytes;
  char answer[1];  // up to the end of the block
};

constexpr DWORD kLayoutAnswerRoom = kLayoutBlockBytes - static_cast<DWORD>(offsetof(LayoutBlock, answer));

}  // namespace orv
