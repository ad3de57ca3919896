// Registry text records and their data (portable).
#include "integration/registry_entries.h"

#include "support/registry.h"

namespace orv {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal pairs with the spaces removed; false (nothing converted) for
// an odd count or a character that is not a hexadecimal digit.
bool HexBytes(std::string_view text, String& out) {
  String digits;
  for (char c : text)
    if (c != ' ') digits.AppendChar(c);
  if (digits.length() % 2) return false;
  String bytes;
  for (int i = 0; i < digits.length(); i += 2) {
    int hi = HexDigit(digits.At(i)), lo = HexDigit(digits.At(i + 1));
    if (hi < 0 || lo < 0) return false;
    bytes.AppendChar(static_cast<char>(hi * 16 + lo));
  }
  out = std::move(bytes);
  return true;
}

void AppendLittleEndian(String& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.AppendChar(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

StringArray RegistryTextLines(std::string_view text) {
  StringArray lines;
  String(text).Split(lines, "", kSplitAtLineBreak);
  return lines;
}

RegistryRecord ParseRegistryRecord(std::string_view line) {
  RegistryRecord r;
  String trimmed(line);
  trimmed.Trim();
  if (trimmed.empty()) return r;
  StringArray fields;
  trimmed.Split(fields, ",", kSplitKeepEmpty | kSplitTrim | kSplitQuotesProtect | kSplitUnquote | kSplitCollapseQuotes);
  if (fields.count() == 1) {
    r.kind = RegistryRecordKind::kKey;
    r.key = trimmed;
  } else if (fields.count() == 6) {
    r.kind = RegistryRecordKind::kValue;
    r.key = fields[0];
    r.name = fields[1];
    r.type = static_cast<uint32_t>(ParseRegistryInteger(fields[2].view()));
    r.data = fields[3];
    r.skip_at_install = fields[4].Equals("1");
    r.keep_at_uninstall = fields[5].Equals("1");
  } else {
    r.kind = RegistryRecordKind::kIllegal;
    return r;
  }
  r.all_users = r.key.StripPrefix(kAllUsersPrefix);
  return r;
}

String RegistryValueBytes(uint32_t type, std::string_view data) {
  String out;
  switch (type) {
    case kRegBinary:
      if (!HexBytes(data, out)) out = String(data);
      break;
    case kRegDword:
      AppendLittleEndian(out, static_cast<uint32_t>(ParseRegistryInteger(data)), 4);
      break;
    case kRegQword: {
      uint64_t value = 0;
      for (size_t i = 0; i < data.size() && data[i] >= '0' && data[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint64_t>(data[i] - '0');
      AppendLittleEndian(out, value, 8);
      break;
    }
    case kRegMultiSz:
      // The text is the list's one item: it ends with its own zero and the
      // list's, as the registry expects an item list to end.
      out = String(data);
      out.Append("\0\0", 2);
      break;
    default:
      out = String(data);
      break;
  }
  return out;
}

uint32_t ProductRegistryAccess(bool product_64bit) {
  return kRegAccessReadWrite | (product_64bit ? kRegView64 : 0);
}

}  // namespace orv
