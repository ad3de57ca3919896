/*
 * Builds the notification's address by putting the percent-encoded product version in place of
 * each placeholder.
 */
#include "report/web_notification.h"

namespace orv {

String EncodeVersionForAddress(std::string_view version) {
  static constexpr std::string_view kReserved = "/%?&#<>()[];:@=+\\|~^'*!\"";
  String out;
  for (char c : version) {
    // Unsigned, so that a byte such as 0xFF compares as 255 and comes out as "%FF", not as a
    // negative number.
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x80 || kReserved.find(c) != std::string_view::npos) {
      out.AppendFormat("%%%02X", b);
    } else {
      out.AppendChar(c);
    }
  }
  return out;
}

String NotificationAddress(std::string_view address, std::string_view product_version) {
  String out(address);
  out.Replace("%version%", EncodeVersionForAddress(product_version).view());
  return out;
}

}  // namespace orv
