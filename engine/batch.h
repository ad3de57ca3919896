// Batch files: the command texts of the setup script (and the command line's
// additions) run through the system's command interpreter as "SETUPBAT.BAT".
//
// Layout of SETUPBAT.BAT, every line ended by CR LF:
//
//   @chcp 65001 >nul       (Windows 7 and later, and the text has a character
//                           above 127; the file is then UTF-8 without a BOM)
//   @chcp 1252 >nul        (otherwise; the file is Windows-1252, "?" for
//                           characters that code page lacks)
//   @echo off
//   SET "InstallDir=..."   one line per installer variable, in the fixed
//   ...                    order of kBatchVariables
//   <the batch's own text>
//
// The SET lines use the quoted form, which keeps "&", "|", "<", ">" and "^"
// in the value literal; every "%" of a value is doubled, because the
// interpreter expands (or drops) percent signs in a batch line even inside
// quotes. A double quote in a value ends the quoted part, so the special
// characters after it are escaped with "^" until the next quote. A line
// break in a value would start a command of its own; it becomes a blank.
//
// The composition is pure (host-tested); writing, starting and capturing
// are in batch_win.cpp.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/variables.h"
#include "support/br_core.h"

namespace orv {

struct CommandLineOptions;
struct ScriptSettings;
struct SystemFacts;

constexpr char16_t kBatchFileName[] = u"SETUPBAT.BAT";
constexpr char16_t kBatchCaptureFileName[] = u"ov_batch.log";

// The SET lines, in file order: the name written and the variable it holds.
// InstallerDrive is written as the letter and a colon, unlike the variable.
struct BatchVariable {
  const char16_t* name;
  Variable id;
};
constexpr int kBatchVariableCount = 37;
extern const BatchVariable kBatchVariables[kBatchVariableCount];

// The (name, value) pairs of the SET lines for these installation values.
std::vector<std::pair<wstring16, wstring16>> BatchVariableValues(const InstallVariables& values);

// One SET line without its line break: SET "name=value", escaped as the
// header of this file describes.
wstring16 BatchSetLine(wstring16_view name, wstring16_view value);

// True for a text that is empty or holds only spaces, tabs, CR and LF.
bool IsBlankBatchText(wstring16_view text);

// The script's text followed by a command-line addition: the text first
// gets CR LF unless it already ends in CR or LF (an empty text becomes a
// lone CR LF); the addition follows unchanged. Without an addition the text
// stays as it is.
wstring16 JoinBatchAddition(wstring16_view script_text, wstring16_view addition);

// Removes the pause command in every form from a batch that nobody can
// answer (hidden, or automatic mode): a line whose first command, blanks
// and one "@" aside, is PAUSE in any case, with or without arguments or
// redirections ("pause >nul"), is dropped; a PAUSE later on a line, after
// "&", "|", "(" or a "do" or "else", becomes "rem.", which does
// nothing. The other lines are joined with CR LF.
wstring16 RemovePauseLines(wstring16_view text);

// A lone LF, a lone CR and LF CR each become CR LF; the text is made to end
// with a line break.
wstring16 NormalizeLineEnds(wstring16_view text);

// Whether the interpreter can be told to read UTF-8 (NT 6.1 and later).
bool SystemReadsUtf8Batches(const SystemFacts& facts);

// The bytes of a batch file for the whole text: the chcp line chosen by the
// rule above in front, line ends normalised, converted to UTF-8 or
// Windows-1252. Used by SETUPBAT.BAT and by other batches the installer
// writes for the interpreter.
String EncodeBatchFile(wstring16_view text, bool utf8_capable);

// Everything SETUPBAT.BAT needs, already decoded to UTF-16.
struct BatchComposition {
  wstring16 text;  // the batch's own commands (with any addition)
  std::vector<std::pair<wstring16, wstring16>> variables;
  bool remove_pauses = false;  // hidden batch or automatic mode
  bool utf8_capable = false;   // SystemReadsUtf8Batches
};
// The file's bytes; empty when the text is blank (nothing is to run).
String ComposeBatchFile(const BatchComposition& in);
// The code page a batch file of EncodeBatchFile switches the interpreter
// to, and so the one its captured output is in: UTF-8 or Windows-1252.
int BatchCodePage(std::string_view batch_file);

// The run-log entry for a batch's captured output: "\r\nRunning <label>...
// \r\n", the output with blanks, CR, LF and tabs trimmed at both ends and a
// line break after it, and one more CR LF. Empty when the output is blank.
// The output is a narrow text of the library; so is the entry.
String BatchCaptureLogEntry(std::string_view label, std::string_view output);

// The interpreter's command line: the interpreter in quotes, "/d /v:off"
// (no AutoRun commands from the registry, no delayed expansion of "!"),
// "/c", and the batch (with " > " and the capture file when capturing, and
// " < nul" without_input, so that nothing waits for a key). The paths are
// quoted and the whole command wrapped in one more pair of quotes, which
// the interpreter strips: a folder such as C:\Apps\R&D stays one path.
wstring16 BatchCommandLine(wstring16_view interpreter, wstring16_view batch_path, wstring16_view capture_path,
                           bool without_input);

// The longest current folder the command interpreter can start in: MAX_PATH
// less the zero and the trailing "\" it adds. The extended form does not
// lift this, so a batch whose folder is longer cannot be started there.
inline constexpr size_t kInterpreterFolderLimit = 258;
// The longest path of a batch file that the interpreter can be given.
inline constexpr size_t kInterpreterFileLimit = 259;

// Why the interpreter cannot start in a folder of this length ("The command
// interpreter cannot be started in a folder of 300 characters; it takes at
// most 258."), or empty when it can.
wstring16 InterpreterFolderTooLong(size_t folder_length);

// --- the script's batches --------------------------------------------------------

enum class ScriptBatch { kPreInstallation, kUpgrade, kReinstall, kPostInstallation, kInstallationExit };

struct BatchRequest {
  String text;      // the script's commands, Windows-1252
  String addition;  // the command line's addition (library rule: "|" marks UTF-8)
  bool hidden = false;
  const char* label = nullptr;  // captured into the run log under this name
};

// The request of one of the script's batches: its text, the command-line
// addition of the three that take one, the hidden setting (ProductFlags
// bits 23, 60, 61, 24, 25) and the capture label (ProductFlags2 bits 6, 8,
// 9, 7; the Installation-Exit batch is never captured).
BatchRequest ScriptBatchRequest(ScriptBatch batch, const ScriptSettings& settings, uint32_t product_flags2,
                                const CommandLineOptions& cmdline);

// Whether the Upgrade batch runs: an earlier installation was found and its
// version is older than the product's.
bool UpgradeBatchApplies(bool previous_found, std::string_view previous_version, std::string_view product_version);
// Whether the Reinstall batch runs: an earlier installation was found and
// either its version equals the product's or reinstallations of any version
// get the batch (ProductFlags2 bit 0 clear).
bool ReinstallBatchApplies(bool previous_found, std::string_view previous_version, std::string_view product_version,
                           bool same_version_only);

// --- Windows (batch_win.cpp) ----------------------------------------------------------

class UserInterface;
struct InstallRun;

// What a batch run takes from the run around it.
struct BatchContext {
  InstallVariables variables;  // the SET lines and the folder the batch runs in
  bool automatic = false;      // no error boxes, PAUSE lines removed
  UserInterface* ui = nullptr;  // shows the error boxes; null: none
};

// The folder the installer's batch files are made under: the temporary
// folder, or the Windows folder's Temp when the interpreter could not be
// given a batch there (a "%" in the folder's path, which the command line
// would expand, or a path too long for it even in the short form).
wstring16 BatchFolderParent();

// A batch file in a folder of its own: a fresh folder of random name under
// the batch folder (BatchFolderParent), whose access list admits only Administrators and
// SYSTEM (and the user of a run without administrator rights). The file is
// made create-new and held open without write sharing while the
// interpreter reads it, so that nothing planted or changed by another user
// runs in its place. The file, the files added beside it and the folder go
// when the object goes, unless kept.
class PrivateBatchFile {
 public:
  PrivateBatchFile() = default;
  ~PrivateBatchFile();
  PrivateBatchFile(const PrivateBatchFile&) = delete;
  PrivateBatchFile& operator=(const PrivateBatchFile&) = delete;

  // False with the system's last error; failed_path() then names the file
  // that was meant.
  bool Create(wstring16_view file_name);
  bool Write(std::string_view bytes);
  // An empty file beside the batch (the output capture), create-new; answers
  // the file error code.
  int AddEmptyFile(wstring16_view file_name, wstring16& path);
  // The interpreter goes on after this process ends: the file stays open
  // until the process ends and nothing is removed (the batch removes its own
  // folder).
  void KeepUntilExit();
  void Close();

  const wstring16& path() const { return path_; }
  const wstring16& folder() const { return folder_; }
  const wstring16& failed_path() const { return path_failed_; }

 private:
  void* handle_ = nullptr;
  wstring16 folder_;
  wstring16 path_;
  wstring16 path_failed_;
  std::vector<wstring16> others_;
  bool kept_ = false;
};

// Writes SETUPBAT.BAT into a private batch folder and runs it through the
// interpreter with the installation folder (the temporary folder while that
// does not exist) as working folder, and waits, keeping the windows alive.
// True when there was nothing to run or the interpreter started; false when
// the file could not be written or the interpreter not started (each shown
// in an error box; in automatic mode written to the failure text instead). The batch's own exit code is
// not examined. A cancel confirmed on the user interface while the batch
// runs ends the wait early (the batch file then stays until the process
// ends).
bool RunBatch(const BatchRequest& request, const BatchContext& context);
bool RunBatch(std::string_view text, bool hidden, const char* label, const BatchContext& context);
// Runs one of the script's batches (the installation flow ignores the
// result).
bool RunScriptBatch(InstallRun& run, UserInterface& ui, ScriptBatch batch);

// The interpreter: cmd.exe in the 32-bit system folder by its full path
// (command.com in the Windows folder on Windows 9x); COMSPEC is not asked.
wstring16 CommandInterpreter();
// Tests: another interpreter (empty: the system's), another capture file
// name, another folder for the private batch folders (empty: the temporary
// folder).
void SetCommandInterpreterForTesting(wstring16_view path);
void SetBatchCaptureNameForTesting(wstring16_view name);
void SetPrivateBatchParentForTesting(wstring16_view folder);
// The 32-bit system folder (SysWOW64 on a 64-bit system): the engine's own
// kind of system programs and libraries, also while a 64-bit product has the
// file-system redirection switched off.
wstring16 SystemFolderX86();

// Starts an existing batch file in a new hidden console without waiting
// (the shell's "open" of the file when the process cannot be created), the
// interpreter started as CommandInterpreter and BatchCommandLine say. True
// when either start worked.
bool StartBatchDetached(const wstring16& path);
// The same for a private batch file, written and still open: it is kept
// open until this process ends (KeepUntilExit), so the batch should remove
// its folder (folder()) as its last command.
bool StartBatchDetached(PrivateBatchFile& batch);

}  // namespace orv
