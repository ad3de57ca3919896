// The order of the setup script, written once.
//
// VisitScript walks rows 1 to 76 of the decoded script. The engine's reader
// (archive/settings.cpp) and the packaging tool's writer
// (packer/script_writer.cpp) are two visitors over it, so a field added,
// moved or made conditional here changes both at once.
//
// A visitor V provides, each answering 0 or an error code:
//   U8 I8 U16 U32 I32 U64 Double  (field&, name)  fixed-size little-endian values
//   Text(String&, name)                            zero-terminated narrow text
//   Utf8Text(String&, name)                        narrow UTF-8 text held as UTF-16
//   WideText / MessageText(String&, name)          zero-terminated UTF-16 text
//   Bytes(String&, name)                           signed 32-bit length, then the bytes
//   Date(DateTime&, name)                          six signed 32-bit values
//   Reserved(int n, name)                          n bytes without meaning (zeros)
//   Count8 / Count32(int& n, lo, hi, code, name)   a list count, lo..hi or code
//   TerminatedList(list, end, max, code, first, rest, name)
// The name is the field's name (for messages and dumps; readers ignore it).
//   Check(bool ok, code)                           a check of a value just visited
//   Expect(int64 n)                                at least n more bytes must exist
//   Event(ScriptEvent)                             a point where the engine acts
//   reading()                                      true for the reader
// The reader checks after reading a value, the writer before writing it, so
// the packaging tool never writes what the engine would refuse.
//
// Presence of a field depends only on: the background picture's length
// (row 38), "CopyrightPos" (row 39) and ProductFlags bits 16 and 2 (rows 40
// and 67). Every condition is written on values already visited, so it holds
// the same for both visitors.
#pragma once

#include "archive/firewall_text.h"
#include "archive/items.h"
#include "archive/messages.h"
#include "archive/settings.h"

namespace orv {

// Points in the row order where the engine acts: defaults that depend on
// earlier rows, platform steps, and the script checksum.
enum class ScriptEvent {
  kProductFlags,     // after row 1: button-picture support
  kAutomaticByte,    // after row 2: automatic mode, background maximized
  kDisplayRows,      // after row 6: background window, then the script checksum (25)
  kProductName,      // after row 11: the command line's /n: name wins
  kDescription,      // after row 12
  kBitness,          // after row 13: file-system redirection for a 64-bit product
  kSharedFolder,     // after row 16: default of row 15
  kStartMenuGroup,   // after row 17
  kProductVersion,   // after row 18
  kInstallDir,       // after row 19
  kUninstallKey,     // after row 28
  kColors,           // after row 37: "MonoColor"
  kMasterProduct,    // after row 40 (only with ProductFlags bit 16)
  kEndOfScript,      // after row 76: header-title placeholders
};

struct ScriptLists;
struct MessageTable;

// The parts of the script the rows are visited into.
struct ScriptParts {
  ScriptSettings& settings;
  ScriptLists& lists;
  MessageTable& messages;
};

template <class V>
int VisitScript(V& v, ScriptParts p) {
  ScriptSettings& s = p.settings;
  ScriptLists& l = p.lists;
  ORV_VISIT(v.U64(s.product_flags, "product_flags"));                               // 1
  ORV_VISIT(v.Event(ScriptEvent::kProductFlags));
  ORV_VISIT(v.U8(s.automatic_byte, "automatic_byte"));                               // 2
  ORV_VISIT(v.Event(ScriptEvent::kAutomaticByte));
  ORV_VISIT(v.Text(s.taskbar_text, "taskbar_text"));                               // 3
  ORV_VISIT(v.WideText(s.display_title, "display_title"));                          // 4
  ORV_VISIT(v.Double(s.title_size, "title_size"));                               // 5
  ORV_VISIT(v.U32(s.progress_placement, "progress_placement"));                          // 6
  ORV_VISIT(v.Event(ScriptEvent::kDisplayRows));
  ORV_VISIT(v.U16(s.step_delay, "step_delay"));                                  // 7
  ORV_VISIT(v.Check(s.step_delay <= kMaxStepDelay, kErrStepDelay));
  ORV_VISIT(v.U8(s.shortcut_mode, "shortcut_mode"));                                // 8
  ORV_VISIT(v.Date(s.uninstaller_date, "uninstaller_date"));                           // 9
  ORV_VISIT(v.Text(s.publisher, "publisher"));                                  // 10
  ORV_VISIT(v.Text(s.product_name, "product_name"));                               // 11
  ORV_VISIT(v.Event(ScriptEvent::kProductName));
  ORV_VISIT(v.Text(s.description, "description"));                                // 12
  ORV_VISIT(v.Event(ScriptEvent::kDescription));
  ORV_VISIT(v.U8(s.bitness, "bitness"));                                      // 13
  ORV_VISIT(v.Event(ScriptEvent::kBitness));
  ORV_VISIT(v.U8(s.shared_folder_base, "shared_folder_base"));                           // 14
  ORV_VISIT(v.Text(s.shared_folder, "shared_folder"));                              // 15
  ORV_VISIT(v.Text(s.portable_shared_folder, "portable_shared_folder"));                     // 16
  ORV_VISIT(v.Event(ScriptEvent::kSharedFolder));
  ORV_VISIT(v.Text(s.start_menu_group, "start_menu_group"));                           // 17
  ORV_VISIT(v.Event(ScriptEvent::kStartMenuGroup));
  ORV_VISIT(v.Text(s.product_version, "product_version"));                           // 18
  ORV_VISIT(v.Event(ScriptEvent::kProductVersion));
  ORV_VISIT(v.Text(s.default_install_dir, "default_install_dir"));                        // 19
  ORV_VISIT(v.Event(ScriptEvent::kInstallDir));
  ORV_VISIT(v.Text(s.product_key_name, "product_key_name"));                           // 20
  ORV_VISIT(v.Text(s.registry_text, "registry_text"));                              // 21
  ORV_VISIT(v.I32(s.bitmap_size, "bitmap_size"));                                 // 22
  ORV_VISIT(v.Check(s.bitmap_size >= 0 && s.bitmap_size <= kMaxBitmapSize, kErrBitmapSize));
  ORV_VISIT(v.I32(s.stretch_mode, "stretch_mode"));                                // 23
  ORV_VISIT(VisitPageTexts(v, l.licence_texts, kErrLicenceCount, "licence_texts")); // 24
  ORV_VISIT(VisitPageTexts(v, l.readme_texts, kErrReadmeCount, "readme_texts"));   // 25
  ORV_VISIT(v.Text(s.uninstall_subdir, "uninstall_subdir"));                           // 26
  ORV_VISIT(v.Text(s.uninstaller_file_name, "uninstaller_file_name"));                      // 27
  ORV_VISIT(v.Text(s.uninstall_key_name, "uninstall_key_name"));                         // 28
  ORV_VISIT(v.Event(ScriptEvent::kUninstallKey));
  ORV_VISIT(v.Text(s.previous_folder_value, "previous_folder_value"));                      // 29
  ORV_VISIT(v.WideText(s.header_title, "header_title"));                           // 30
  ORV_VISIT(v.U8(s.side_picture_frame, "side_picture_frame"));                           // 31
  ORV_VISIT(v.U32(s.title_color, "title_color"));                                 // 32
  ORV_VISIT(v.U8(s.title_shadow, "title_shadow"));                                 // 33
  ORV_VISIT(v.U8(s.title_position, "title_position"));                               // 34
  ORV_VISIT(v.Text(s.title_font, "title_font"));                                 // 35
  ORV_VISIT(v.U32(s.top_color, "top_color"));                                   // 36
  ORV_VISIT(v.U32(s.bottom_color, "bottom_color"));                                // 37
  ORV_VISIT(v.Event(ScriptEvent::kColors));
  ORV_VISIT(v.Bytes(s.background_picture, "background_picture"));                        // 38
  if (!s.background_picture.empty()) ORV_VISIT(v.I32(s.bitmap_tpi, "bitmap_tpi"));
  ORV_VISIT(v.U8(s.copyright_pos, "copyright_pos"));                                // 39
  if (s.copyright_pos != 0) {
    ORV_VISIT(v.U32(s.copyright_color, "copyright_color"));
    ORV_VISIT(v.Double(s.copyright_size, "copyright_size"));
    ORV_VISIT(v.WideText(s.copyright_text, "copyright_text"));
    ORV_VISIT(v.Text(s.copyright_font, "copyright_font"));
  }
  if (Has(s.product_flags, Pf::kNeedsMasterProduct)) {             // 40
    ORV_VISIT(v.Text(s.master_key_name, "master_key_name"));
    ORV_VISIT(v.Text(s.master_display_name, "master_display_name"));
    ORV_VISIT(v.Event(ScriptEvent::kMasterProduct));
  }
  ORV_VISIT(v.Text(s.desktop_folder_name, "desktop_folder_name"));                        // 41
  ORV_VISIT(v.Bytes(s.desktop_folder_icon, "desktop_folder_icon"));                       // 42
  ORV_VISIT(v.Text(s.pre_install_batch, "pre_install_batch"));                          // 43
  ORV_VISIT(v.Text(s.post_install_batch, "post_install_batch"));                         // 44
  ORV_VISIT(v.Text(s.exit_batch, "exit_batch"));                                 // 45
  ORV_VISIT(v.Text(s.uninstall_batch1, "uninstall_batch1"));                           // 46
  ORV_VISIT(v.Text(s.uninstall_batch2, "uninstall_batch2"));                           // 47
  ORV_VISIT(v.Text(s.upgrade_batch, "upgrade_batch"));                              // 48
  ORV_VISIT(v.Text(s.reinstall_batch, "reinstall_batch"));                            // 49
  ORV_VISIT(v.Reserved(kReservedRowBytes, "reserved"));                      // 50
  ORV_VISIT(v.U32(s.excluded_systems, "excluded_systems"));                            // 51
  ORV_VISIT(v.U8(s.data_source, "data_source"));                                  // 52
  ORV_VISIT(v.U8(s.administrator, "administrator"));                                // 53
  ORV_VISIT(v.Text(s.first_document, "first_document"));                             // 54
  ORV_VISIT(v.Text(s.application_command, "application_command"));                        // 55
  ORV_VISIT(v.Text(s.second_document, "second_document"));                            // 56
  ORV_VISIT(v.Text(s.notify_install_url, "notify_install_url"));                         // 57
  ORV_VISIT(v.Text(s.notify_upgrade_url, "notify_upgrade_url"));                         // 58
  ORV_VISIT(v.Text(s.notify_downgrade_url, "notify_downgrade_url"));                       // 59
  ORV_VISIT(v.Text(s.notify_reinstall_url, "notify_reinstall_url"));                       // 60
  ORV_VISIT(v.Text(s.notify_uninstall_url, "notify_uninstall_url"));                       // 61
  ORV_VISIT(v.Text(s.warning_version, "warning_version"));                            // 62
  ORV_VISIT(v.Text(s.password, "password"));                                   // 63
  ORV_VISIT(v.Text(s.min_inplace_version, "min_inplace_version"));                        // 64
  ORV_VISIT(v.Text(s.firewall_text, "firewall_text"));                              // 65
  ORV_VISIT(v.Check(FirewallTextIsWellFormed(s.firewall_text.view()), kErrFirewallLine));
  ORV_VISIT(v.U64(s.extra_disk_space, "extra_disk_space"));                            // 66
  for (uint32_t& layout : s.page_layouts) ORV_VISIT(v.U32(layout, "page_layout"));
  if (Has(s.product_flags, Pf::kUninstallSupport)) ORV_VISIT(v.Bytes(s.uninstall_icon, "uninstall_icon"));  // 67
  ORV_VISIT(VisitFileDeletions(v, l.file_deletions));              // 68
  ORV_VISIT(VisitCountedList(v, l.associations, kMaxCountedItems, kErrAssociationCount, "associations",  // 69
                             [](V& vv, FileAssociation& a) { return VisitAssociation(vv, a); }));
  ORV_VISIT(VisitCountedList(v, l.shortcuts, kMaxCountedItems, kErrShortcutCount, "shortcuts",        // 70
                             [](V& vv, ShortcutItem& i) { return VisitShortcut(vv, i); }));
  ORV_VISIT(v.Text(s.root_shortcut_target, "root_shortcut_target"));                       // 71
  ORV_VISIT(v.Text(s.root_shortcut_name, "root_shortcut_name"));
  ORV_VISIT(v.WideText(s.taskbar_pin_command, "taskbar_pin_command"));
  ORV_VISIT(VisitCountedList(v, l.uninstall_data, kMaxCountedItems, kErrUninstallDataCount, "uninstall_data",  // 72
                             [](V& vv, UninstallData& u) { return VisitUninstallData(vv, u); }));
  ORV_VISIT(v.Bytes(s.product_icon, "product_icon"));                              // 73
  ORV_VISIT(VisitAutoClose(v, l.auto_close));                      // 74
  ORV_VISIT(VisitMessageTable(v, p.messages));                     // 75
  uint32_t end_marker = kScriptEndMarker;                          // 76
  ORV_VISIT(v.U32(end_marker, "end_marker"));
  ORV_VISIT(v.Check(end_marker == kScriptEndMarker, kErrEndMarker));
  return v.Event(ScriptEvent::kEndOfScript);
}

}  // namespace orv
