// The product settings of the setup script and LoadScript, which reads the
// whole decoded script (settings, item lists, message table) into the
// installation state.
//
// The script has no field names and no version of its own: its order is
// fixed by the engine version the archive header names. That order is
// written down once, in archive/settings_layout.h, and both this reader and
// the packaging tool's writer follow it.
#pragma once

#include <cstdint>

#include "archive/items.h"
#include "archive/messages.h"
#include "archive/option_bits.h"
#include "support/br_core.h"
#include "support/datetime.h"

namespace orv {

class ScriptReader;
struct InstallState;

// Error codes of the settings rows (corrupt-installer message). The list and
// message-table codes are in items.h and messages.h; 25 (script checksum)
// is in archive_errors.h.
enum SettingsError : int {
  kErrStepDelay = 19,   // step delay above 9,999 ms
  kErrEndMarker = 32,   // the end marker is missing
  kErrUninstallKeyName = 33,  // with uninstall support: the uninstall key name holds a double quote or a backslash
  kErrBitmapSize = 39,  // "BitmapSize" outside 0 .. 100
};

constexpr uint32_t kScriptEndMarker = 0xD3E82B97;
constexpr uint16_t kMaxStepDelay = 9999;
constexpr int32_t kMaxBitmapSize = 100;
constexpr uint32_t kDefaultProgressPlacement = 27;  // centred both ways
constexpr int kReservedRowBytes = 20;              // row 50, read and ignored

// Values of the automatic-mode byte (row 2).
constexpr uint8_t kAutomaticOn = 1;
constexpr uint8_t kAutomaticOff = 2;
// Values of the "Bitness" byte (row 13).
constexpr uint8_t kBitness64 = 1;
constexpr uint8_t kBitness32 = 2;

// Page layouts of row 66, in stored order.
enum PageLayoutIndex : int {
  kLayoutGreeting, kLayoutLanguage, kLayoutLicence, kLayoutReadme,
  kLayoutInstallFolder, kLayoutStartMenu, kLayoutProgress, kLayoutSummary,
  kPageLayoutCount,
};
// Layout values: 0 plain, 1 side picture, 2 (any other) header band.
constexpr uint32_t kLayoutPlain = 0;
constexpr uint32_t kLayoutSidePicture = 1;
constexpr uint32_t kLayoutHeaderBand = 2;

// Every setting of the script, in row order. Narrow texts are ANSI unless
// noted; "wide" fields are UTF-16. Fields marked "derived" are not stored:
// the loader sets them from stored values and the command line.
struct ScriptSettings {
  uint64_t product_flags = 0;             // 1  ProductFlags
  uint8_t automatic_byte = 0;             // 2  1 on, 2 off, other: the command line decides
  bool automatic = false;                 //    derived: automatic mode of the run
  bool background_maximized = false;      //    derived: ProductFlags bit 40
  String taskbar_text;                    // 3  "TaskbarText"
  String display_title;                   // 4  "DisplayTitle" (wide)
  double title_size = 0;                  // 5  "TitleSize"
  uint32_t progress_placement = kDefaultProgressPlacement;  // 6
  uint16_t step_delay = 0;                // 7  milliseconds, at most 9,999
  uint8_t shortcut_mode = 0;              // 8  "ShortcutMode": 1 all users
  DateTime uninstaller_date;              // 9
  String publisher;                       // 10 "Publisher"
  // 11: the command line's /n: name when given (the script's is then read
  // and dropped), else the script's; wide form by the ANSI code page.
  String product_name;
  String product_name_w;
  String description;                     // 12 empty: the product name
  String description_w;                   //    wide form by code page 1252
  uint8_t bitness = 0;                    // 13 "Bitness": 1 64-bit, 2 32-bit, other any
  bool redirection_failed = false;        //    derived: turning off redirection failed
  uint8_t shared_folder_base = 0;         // 14 1 all-users application data, else common files
  String shared_folder;                   // 15 empty: "Publisher" unless blank, else the product name
  String portable_shared_folder;          // 16
  String start_menu_group;                // 17 empty: the product name
  String product_version;                 // 18 "DisplayVersion"
  String product_version_w;               //    wide form by the ANSI code page
  String default_install_dir;             // 19 empty: the product name; else prepared
  String product_key_name;                // 20
  String registry_text;                   // 21
  int32_t bitmap_size = 0;                // 22 "BitmapSize" 0 .. 100
  int32_t stretch_mode = 0;               // 23 "StretchMode"
  // 24, 25: licence and read-me texts are in ScriptLists.
  String uninstall_subdir;                // 26 "UninstallSubdir"
  String uninstaller_file_name;           // 27
  String uninstall_key_name;              // 28 blank: the product name
  String previous_folder_value;           // 29
  String header_title;                    // 30 wide; placeholders replaced after the script
  uint8_t side_picture_frame = 0;         // 31
  uint32_t title_color = 0;               // 32 "TitleColor" 0x00BBGGRR
  uint8_t title_shadow = 0;               // 33 "TitleShadow"
  uint8_t title_position = 0;             // 34 "TitlePosition"
  String title_font;                      // 35 "TitleFont"
  uint32_t top_color = 0;                 // 36 "TopColor"
  uint32_t bottom_color = 0;              // 37 "BottomColor"
  bool mono_color = false;                //    derived: "MonoColor", top == bottom
  String background_picture;              // 38 bytes; "BitmapTPI" follows only when not empty
  int32_t bitmap_tpi = 0;
  uint8_t copyright_pos = 0;              // 39 "CopyrightPos"; the four below only when not 0
  uint32_t copyright_color = 0;           //    "CopyrightColor"
  double copyright_size = 0;              //    "CopyrightSize"
  String copyright_text;                  //    "CopyrightText" (wide)
  String copyright_font;                  //    "CopyrightFont"
  String master_key_name;                 // 40 only with ProductFlags bit 16; empty: the product name
  String master_display_name;
  String desktop_folder_name;             // 41
  String desktop_folder_icon;             // 42 bytes: icon file contents
  String pre_install_batch;               // 43 Pre-Installation
  String post_install_batch;              // 44 Post-Installation
  String exit_batch;                      // 45 Installation-Exit
  String uninstall_batch1;                // 46 "UninstallBatch1"
  String uninstall_batch2;                // 47 "UninstallBatch2"
  String upgrade_batch;                   // 48
  String reinstall_batch;                 // 49
  // 50: 20 bytes, not used.
  uint32_t excluded_systems = 0;          // 51 mask of system classes
  uint8_t data_source = 0;                // 52 0 mapped section, else the program file
  uint8_t administrator = 0;              // 53
  String first_document;                  // 54
  String application_command;             // 55
  String second_document;                 // 56
  String notify_install_url;              // 57
  String notify_upgrade_url;              // 58
  String notify_downgrade_url;            // 59
  String notify_reinstall_url;            // 60
  String notify_uninstall_url;            // 61 "NotifyURL"
  String warning_version;                 // 62
  String password;                        // 63 empty: no password page
  String min_inplace_version;             // 64
  String firewall_text;                   // 65
  uint64_t extra_disk_space = 0;          // 66 bytes, then the eight page layouts
  uint32_t page_layouts[kPageLayoutCount] = {};
  String uninstall_icon;                  // 67 bytes, only with ProductFlags bit 2
  // 68 to 70: file deletions, associations, shortcuts are in ScriptLists.
  String root_shortcut_target;            // 71
  String root_shortcut_name;
  String taskbar_pin_command;             //    wide
  // 72: uninstall data records are in ScriptLists.
  String product_icon;                    // 73 bytes
  // 74: auto-close entries in ScriptLists; 75: the message table; 76: end marker.

  bool flag(Pf bit) const { return Has(product_flags, bit); }
};

// Platform steps that LoadScript takes at fixed rows. Each may be null (the
// step is then skipped, or answers as noted). The Windows build installs
// defaults for the ones it has (DefaultScriptLoadHooks); the wizard and the
// variables layer install theirs at start-up.
struct ScriptLoadHooks {
  // Row 1: whether the system can show pictures on buttons (null: yes).
  // When it cannot, ProductFlags2 bit 10 is cleared.
  bool (*button_pictures_supported)() = nullptr;
  // After row 6, unless ProductFlags bit 29: create the background window
  // (minimized with /min) and give it the installer's icons.
  void (*create_background_window)(const ScriptSettings& settings, bool minimized) = nullptr;
  // Row 13 byte 1: turn off the file-system redirection for the process;
  // false when that failed (remembered in redirection_failed).
  bool (*disable_redirection)() = nullptr;
  // Row 19, a text that is not empty: "<os>" replaced, variables expanded,
  // made absolute under the program-files folder unless it is "<master>" or
  // a registry reference. Null: the text stays as stored.
  void (*prepare_default_install_dir)(const ScriptSettings& settings, String& dir) = nullptr;
};
void SetScriptLoadHooks(const ScriptLoadHooks& hooks);
const ScriptLoadHooks& CurrentScriptLoadHooks();
// The platform defaults (the Windows tree turns off redirection with
// Wow64DisableWow64FsRedirection; the host tree has none).
ScriptLoadHooks DefaultScriptLoadHooks();

// The encodings of the script's fields, as the reader meets them.
enum class ScriptFieldKind {
  kU8, kI8, kU16, kU32, kI32, kU64, kDouble, kText, kUtf8Text, kWideText, kBytes, kDate, kReserved,
  kCount8, kCount32,
};
// Told of every field the reader reads, in stored order: its encoding, its
// name, and where its bytes lie in the decoded script (for tools that show
// or edit the script; the engine passes none).
struct ScriptFieldObserver {
  void (*field)(ScriptFieldKind kind, const char* name, int offset, int length, void* context) = nullptr;
  void* context = nullptr;
};

// What the reader needs besides the script bytes.
struct ScriptContext {
  uint32_t script_word = 0;        // expected checksum of the whole decoded script
  uint32_t product_flags2 = 0;     // in: the header's word; out: bit 10 cleared when needed
  // Told at once when bit 10 is cleared (the engine keeps the word in the
  // archive layer). May be null.
  void (*flags2_changed)(uint32_t product_flags2) = nullptr;
  bool verify_checksum = true;     // tools that only inspect may skip it
  const ScriptFieldObserver* observer = nullptr;
};

// Reads rows 1 to 76 in order into the state's settings, lists and message
// table, applying every check, default and side effect. Answers 0 or the
// first error code; on an error the state is partly filled.
int ReadScript(ScriptReader& reader, ScriptContext& context, InstallState& state,
               const ScriptLoadHooks& hooks);

// The engine's step: reads the archive's decoded script into State(), ends
// the run with the corrupt-installer message on any error, releases the
// script, replaces the placeholders in the header title and prepares the
// engine image.
void LoadScript();

}  // namespace orv
