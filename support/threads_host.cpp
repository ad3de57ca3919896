/*
 * Gives the host's processor count, with the library's 0 (unknown) becoming 1.
 */
#include "support/threads.h"

namespace orv {

int ProcessorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace orv
