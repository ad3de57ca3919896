/*
 * Turns a bit number into its product-file key: ProductFlagKey(2) gives "uninstall_support", while
 * the unlisted bit 3 gives "reserved_3".
 */
#include "archive/option_bits.h"

namespace orv {

namespace {
std::string KeyOf(std::string_view name, int bit) {
  return name.empty() ? "reserved_" + std::to_string(bit) : std::string(name);
}
}  // namespace

std::string ProductFlagKey(int bit) { return KeyOf(ProductFlagName(bit), bit); }
std::string ProductFlag2Key(int bit) { return KeyOf(ProductFlag2Name(bit), bit); }

}  // namespace orv
