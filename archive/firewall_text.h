// The firewall text of the setup script: one exception per line, lines
// ended by CR LF, each line exactly four fields separated by ";" (no
// quoting, no trimming):
//
//   target;name;protocols;keep
//
//   target     a port number when it is made only of the digits 0 to 9,
//              otherwise a program path (variables, relative to the
//              installation folder)
//   name       the name the exception is listed under (ANSI)
//   protocols  decimal; for a port, bit 0 TCP and bit 1 UDP
//   keep       any "1" in it: the exception stays after uninstallation
//
// A line is taken with its line break, so the break belongs to the keep
// field. An empty line inside the text counts as a line (and so is
// malformed); a break at the end of the text ends the last line.
//
// The script is refused as damaged when it loads (code 90) if any line is
// malformed, before anything has changed the system.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/br_core.h"

namespace orv {

constexpr int kErrFirewallLine = 90;  // a firewall line without exactly four fields

// Bits of the protocols field of a port line.
constexpr int kFirewallTcp = 1;
constexpr int kFirewallUdp = 2;

struct FirewallLine {
  std::string_view text;    // the whole line as read, with its line break
  std::string_view target;
  std::string_view name;
  std::string_view protocols_field;
  std::string_view keep_field;
  bool is_port = false;     // target made only of digits
  uint32_t port = 0;        // for a port line (the digits read as a decimal number)
  int protocols = 0;        // field 3 read as a decimal number
  bool keep = false;        // field 4 holds a "1"
};

// The lines of a firewall text, each with its CR LF.
std::vector<std::string_view> FirewallTextLines(std::string_view text);
// Splits one line (a whole line, with or without its break). False when
// it does not give exactly four fields.
bool SplitFirewallLine(std::string_view line, FirewallLine& out);
// Every line of the text has four fields (an empty text has no line).
bool FirewallTextIsWellFormed(std::string_view text);
// The line with its protocols field replaced by the given number: what is
// recorded for removal when only some of a port line's protocols were added
// by this run.
String FirewallLineWithProtocols(const FirewallLine& line, int protocols);

}  // namespace orv
