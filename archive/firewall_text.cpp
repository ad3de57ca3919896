/*
 * Cuts the firewall text into lines and the lines into fields, and can write a line back with
 * another protocol number. FirewallTextIsWellFormed runs the same two steps only for their
 * verdict. Lines and fields are views into the caller's text, which must outlive them.
 */
#include "archive/firewall_text.h"

namespace orv {

std::vector<std::string_view> FirewallTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // In "a;b;1;0\r\nx" the break is found at 7, so the first line ends at 9 and keeps its break.
    end = end == std::string_view::npos ? text.size() : end + 2;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

namespace {

bool AllDigits(std::string_view s) {
  // An empty target thus counts as a program path, not as a port.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits from the front, as the engine reads numbers: anything else
// ends the number; a value past 32 bits keeps its low bits.
uint32_t LeadingNumber(std::string_view s) {
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Unsigned arithmetic wraps, so 4294967296 gives 0.
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

}  // namespace

bool SplitFirewallLine(std::string_view line, FirewallLine& out) {
  std::string_view fields[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = line.find(';', start);
    if (i == 3) {
      if (end != std::string_view::npos) return false;  // a fifth field
      fields[i] = line.substr(start);
    } else {
      // "a;b;1" stops here at its third field, before out has been touched.
      if (end == std::string_view::npos) return false;
      fields[i] = line.substr(start, end - start);
      start = end + 1;
    }
  }
  out = FirewallLine();
  out.text = line;
  out.target = fields[0];
  out.name = fields[1];
  out.protocols_field = fields[2];
  out.keep_field = fields[3];
  out.is_port = AllDigits(fields[0]);
  out.port = out.is_port ? LeadingNumber(fields[0]) : 0;
  out.protocols = static_cast<int>(LeadingNumber(fields[2]));
  out.keep = fields[3].find('1') != std::string_view::npos;
  return true;
}

bool FirewallTextIsWellFormed(std::string_view text) {
  FirewallLine line;
  for (std::string_view l : FirewallTextLines(text))
    if (!SplitFirewallLine(l, line)) return false;
  return true;
}

String FirewallLineWithProtocols(const FirewallLine& line, int protocols) {
  String out;
  out.Append(line.target);
  out.AppendChar(';');
  out.Append(line.name);
  out.AppendFormat(";%d;", protocols);
  // The keep field still carries the line break, so the new line ends as the old one did.
  out.Append(line.keep_field);
  return out;
}

}  // namespace orv
