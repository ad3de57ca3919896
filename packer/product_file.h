// The product file: a TOML description of a product that the packaging tool
// turns into an installer. It can express every setting of the setup script,
// every ProductFlags and ProductFlags2 bit by name (the names are those of
// archive/option_bits.h), every item list, the languages with their
// messages, the pictures and icons, and the product's files.
// docs/product-file.md describes every key.
//
// Every error names the file, the line and what is wrong; a product that
// loads is one the engine accepts (the script writer checks the same limits
// again when it writes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/items.h"
#include "archive/messages.h"
#include "archive/settings.h"
#include "packer/archive_writer.h"
#include "packer/installer_identity.h"
#include "packer/signing.h"

namespace orv {

// One file of the product as it will be packed.
struct ProductFileEntry {
  FileRecord record;                 // every field but the contents
  std::filesystem::path source;      // where the contents are read from
  int64_t size = 0;                  // the source's size when the product was loaded
};

struct Product {
  std::filesystem::path file;        // the product file
  ScriptSettings settings;
  ScriptLists lists;
  MessageTable messages;
  uint32_t product_flags2 = 0;
  ArchiveSettings archive;           // compression, block size, key
  std::vector<ProductFileEntry> files;
  InstallerIdentity identity;        // [installer]: the installer's icon and version information
  SignSettings sign;                 // [sign]: build signs the installer as its last step
  // The other files the product was made from: message tables, pictures,
  // icons, licence and read-me texts.
  std::vector<std::filesystem::path> inputs;
  // What is worth knowing but not wrong ("file:line:column: warning: ..."),
  // in file order.
  std::vector<std::string> warnings;
};

struct ProductLoadOptions {
  // Where the default message tables ("en", "de", ...) are looked up.
  std::filesystem::path messages_dir;
};

// The folder of the default message tables in this source tree.
std::filesystem::path DefaultMessagesDir();

// Loads and checks a product file. False with one error text
// ("file:line:column: what is wrong") when anything is wrong.
bool LoadProductFile(const std::filesystem::path& file, const ProductLoadOptions& options, Product& out,
                     std::string& error);

// A message table file (messages/*.toml): the language name and the texts by
// number (UTF-16, line breaks as written).
struct MessageFile {
  std::string language;
  std::vector<std::pair<int, wstring16>> texts;
};
bool LoadMessageFile(const std::filesystem::path& file, MessageFile& out, std::string& error);

// Why a file or folder name cannot be created on Windows (empty: it can):
// reserved device names with or without an extension (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9), the characters < > : " / \ | ? * and control characters,
// a trailing dot or space, "." and "..", and empty names.
std::string WindowsNameProblem(std::string_view utf8_name);

// The limits an installed path meets on the target, for the warning about
// long installed paths (empty when it meets none): longer than the 259
// characters most programs can open; with a shortcut to it, longer than a
// link's target can hold; a folder longer than the command interpreter can
// start in. Lengths in UTF-16 units.
std::string LongInstalledPathLimits(size_t path_length, size_t folder_length, bool has_shortcut);

}  // namespace orv
