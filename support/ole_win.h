// OLE for the engine's threads, brought up by the first feature that needs
// COM and kept until the process ends.
//
// The features that call the system's COM objects (shell links and the
// shell's verbs, the firewall, restore points, COM servers, type libraries,
// installer packages and drivers, the folder browser) call UseOle() first.
// A run that uses none of them never starts OLE: under Wine an apartment
// brings up the window system, which a silent installation otherwise does
// without. Objects kept between calls (the firewall's manager) stay valid
// because OLE, once up, stays up until EndOle() at the end of the process.
//
// Windows only.
#pragma once

namespace orv {

// OLE (a single-threaded apartment) for the calling thread, once; later
// calls on the thread do nothing. A thread that already has a
// multithreaded apartment keeps it.
void UseOle();

// Ends the calling thread's OLE if UseOle() began it (the end of the
// process).
void EndOle();

}  // namespace orv
