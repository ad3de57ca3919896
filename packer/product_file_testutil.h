// Test fixtures: the engine of this build tree, and a product packed with it
// and read back with the engine's own archive code.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "archive/install_state.h"
#include "packer/product_file.h"
#include "packer/product_file_build.h"

namespace orv {
namespace testing_pack {

// $ORV_BUILD/win32/app/OrvantaSetup.exe (ORV_BUILD defaults to "build");
// empty when the Windows tree is not built.
inline std::vector<uint8_t> BuiltEngine() {
  const char* env = std::getenv("ORV_BUILD");
  std::ifstream in(std::filesystem::path(env ? env : "build") / "win32" / "app" / "OrvantaSetup.exe",
                   std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Packs the product and reads the installer back into state and contents.
inline ::testing::AssertionResult PackAndReadBack(const Product& product, std::span<const uint8_t> engine,
                                                  std::vector<uint8_t>& installer, InstallState& state,
                                                  InstallerContents& contents) {
  PackResult result;
  std::string error;
  if (!PackProduct(product, engine, installer, result, error)) return ::testing::AssertionFailure() << error;
  contents.state = &state;
  contents.keep_contents = true;  // small test products: the tests look at the files too
  std::string what;
  if (int code = ReadInstaller(installer, contents, what))
    return ::testing::AssertionFailure() << "error " << code << ": " << what;
  return ::testing::AssertionSuccess();
}

}  // namespace testing_pack
}  // namespace orv
