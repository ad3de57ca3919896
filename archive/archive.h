// The setup archive's public doorway.
//
// Start-up hands the open program file to OpenArchive, which finds the .setup
// section, checks its header and decodes the setup script; the script loader
// then reads the settings through Script(), calls VerifyScript at its fixed
// point and PrepareEngineImage at the end. File installation opens the data
// area with OpenDataArea and takes the file records one by one with
// NextRecord (or TakeRecord/ReadBlock), then calls EndOfDataArea.
//
// Every damage ends the process through the fatal path with the
// corrupt-installer message and its error code (archive_errors.h); none of
// these functions returns a failure. The state is one process-wide archive
// that lives until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "archive/archive_errors.h"
#include "archive/container.h"
#include "archive/pe_image.h"
#include "archive/stream.h"
#include "support/br_core.h"

namespace orv {

#ifdef _WIN32
// The program file as Start-up opened it (a Win32 HANDLE, kept open by the
// caller for the whole run); the payload is read from the running module's
// mapped .setup section.
void OpenArchive(void* own_file_handle);
#endif

// The same over any file and the bytes the system mapped for it (host tests
// and tools pass a loader emulation, see MapImageLikeLoader). Both must live
// until the process ends or ResetArchiveForTesting.
void OpenArchive(ImageFile& file, std::span<const uint8_t> module_image);

// Header values for the rest of the archive layer and for the uninstaller.
const ArchiveHeader& Header();
const SetupSection& SetupSectionEntry();
// ProductFlags2 of the header; the script loader clears bit 10 on systems
// without button pictures.
uint32_t ProductFlags2();
void SetProductFlags2(uint32_t flags2);

// The reader over the decoded script (position 0 after OpenArchive).
ScriptReader& Script();
// Checksum of the whole decoded script against the script word; error 25.
void VerifyScript();
// Releases the decoded script once its end marker has been read.
void ReleaseScript();

// Builds the engine image after the script has been read (product_flags is
// the script's ProductFlags: bit 32 asks for the engine checksum check).
void PrepareEngineImage(uint64_t product_flags);
// The engine image: the file front with edited headers when ProductFlags2
// bit 5 is set (empty otherwise), and the image length (the edited copy's
// length with bit 5, else the program file's size).
const String& EngineImage();
int64_t EngineImageLength();
void ReleaseEngineImage();

// Prepares the data area for file installation. data_source is the script's
// data-source byte (0: the mapped section, else the program file);
// product_flags bit 5 says whether the blocks are compressed. Checks the
// extent (error 46) and the data-area checksum (error 55).
void OpenDataArea(uint8_t data_source, uint64_t product_flags);
// The data area that OpenDataArea opened, for a reader of its own (file
// installation decodes the blocks of a mapped area ahead on threads, see
// block_prefetch.h). Before OpenDataArea every field is empty.
struct DataAreaSource {
  // The blocks: where the system mapped them in the .setup section, or the
  // archive's copy read from the program file (released by EndOfDataArea).
  std::span<const uint8_t> bytes;
  bool from_program_file = false;    // the script's data-source byte is not 0
  const Blowfish* cipher = nullptr;  // the blocks are enciphered with it; null: they are not
  bool compressed = false;           // ProductFlags bit 5: the blocks are deflated
};
const DataAreaSource& OpenedDataArea();
// True when a whole record was in the queue (record then holds its bytes).
bool TakeRecord(String& record);
// Decodes the next data-area block into the record queue (errors 60 to 63).
void ReadBlock();
// TakeRecord, calling ReadBlock while it answers false; before_block (when
// given) is called before each block is decoded (the progress window shows
// its decoding message there).
void NextRecord(String& record, const std::function<void()>& before_block = {});
// After the last record: nothing unconsumed (80) and nothing queued (83).
void EndOfDataArea();

void ResetArchiveForTesting();

}  // namespace orv
