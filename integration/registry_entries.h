// Registry entries: the product key and the registry text of the setup
// script, written at installation and undone at uninstallation.
//
// The registry text holds one record per line; empty lines are skipped. A
// line is split at commas (white space around a field removed, a field in
// double quotes may hold commas, "" inside quotes is one quote, a comma at
// the end gives an empty last field):
//
//   key record    one field:  a key path
//   value record  six fields: key path, value name (empty: the default
//                 value), type number, data, skip at install ("1"), keep at
//                 uninstall ("1")
//
// A key path is a prefix path ("\HKLM\..." and its siblings) or an all-users
// path "\HKAU\..." (upper case only), which applies to every user profile.
// Any other field count is an illegal record.
//
// Data by type: 1 REG_SZ has its variables expanded; 3 REG_BINARY is pairs
// of hexadecimal digits (spaces ignored; anything else keeps the text as it
// stands); 4 REG_DWORD a signed decimal number; 11 REG_QWORD an unsigned
// decimal number; every other type the text as it stands, with REG_MULTI_SZ
// closed by the double zero of an item list. Text reaches the registry as
// UTF-16 (support/registry.h), so a "|"-marked UTF-8 folder is stored as the
// text it stands for.
//
// The record rules are pure (registry_entries.cpp); the install step and the
// uninstall pass are in registry_entries_win.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/install_flow.h"
#include "engine/uninstall_data.h"
#include "support/br_core.h"

namespace orv {

class RegistryKey;

// --- records (pure) -------------------------------------------------------------

enum class RegistryRecordKind { kEmpty, kKey, kValue, kIllegal };

struct RegistryRecord {
  RegistryRecordKind kind = RegistryRecordKind::kEmpty;
  // The key path: the trimmed line of a key record, field 1 of a value record.
  String key;
  bool all_users = false;  // key began with "\HKAU\"; `key` is then the rest
  String name;
  uint32_t type = 0;
  String data;
  bool skip_at_install = false;
  bool keep_at_uninstall = false;
};

RegistryRecord ParseRegistryRecord(std::string_view line);

// The lines of the registry text in order (CR, LF, CR LF and LF CR end a
// line).
StringArray RegistryTextLines(std::string_view text);

// The bytes a value record's data are written with, by type (REG_SZ before
// expansion: the caller expands first). Text types stay narrow text (library
// rule); the registry layer converts them to UTF-16.
String RegistryValueBytes(uint32_t type, std::string_view data);

// The access mask of every key of the product: 0x2000F, with the 64-bit
// view for a 64-bit product.
uint32_t ProductRegistryAccess(bool product_64bit);

// --- the install step (Windows) ---------------------------------------------------

// The product key (HKLM and every profile, Software\<name>) and the registry
// text, record by record; failures go to the failure text. Skipped for a
// removable or CD-ROM target without uninstall support.
StepResult WriteRegistryEntries(InstallRun& run, UserInterface& ui);

// --- the uninstall pass (Windows) -------------------------------------------------
//
// Nothing of it is reported: a missing key or value is simply gone already.

// Removes the product key Software\<name> with everything in it, under
// HKEY_LOCAL_MACHINE (then each enclosing key below Software that became
// empty, up to the first that is not) and in every user profile (each
// enclosing level that is empty). Nothing for an empty name.
void RemoveProductRegistryKey(std::string_view product_key_name, bool product_64bit);

// Undoes the registry text from its last record to its first, so that values
// and sub-keys go before the keys that hold them: value records delete their
// value (unless kept) from a key that is only opened, never created; key
// records with at least two backslashes delete their key when it is empty.
void UndoRegistryText(std::string_view registry_text, bool product_64bit);

// The uninstaller's registry pass: "ProductRegistry" of the open Uninstall
// key names the product key, which is removed and the value deleted; then
// the record's registry text ([Registry2]) is undone.
void UninstallRegistryEntries(RegistryKey& uninstall_key, const UninstallRecord& record, bool product_64bit);

}  // namespace orv
