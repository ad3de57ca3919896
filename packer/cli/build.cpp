// orvanta-pack build: product file -> installer.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "packer/cli/cli.h"
#include "packer/product_file.h"
#include "packer/product_file_build.h"

namespace orv::cli {

namespace fs = std::filesystem;

namespace {

// The engine beside this program in a build tree: <tree>/host*/packer/orvanta-pack
// and <tree>/win32/app/OrvantaSetup.exe.
std::string DefaultEngine() {
  if (const char* env = std::getenv("ORV_ENGINE"); env && *env) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "OrvantaSetup.exe";
  return (self.parent_path().parent_path().parent_path() / "win32" / "app" / "OrvantaSetup.exe").string();
}

struct ProgressState {
  std::chrono::steady_clock::time_point last;
  bool shown = false;
};

void ShowProgress(int files_done, int files_total, int64_t bytes_done, int64_t bytes_total, void* context) {
  auto& state = *static_cast<ProgressState*>(context);
  auto now = std::chrono::steady_clock::now();
  bool last = files_done == files_total;
  if (state.shown && !last && now - state.last < std::chrono::milliseconds(100)) return;
  state.last = now;
  state.shown = true;
  constexpr int kWidth = 30;
  double fraction = bytes_total > 0 ? double(bytes_done) / double(bytes_total)
                                    : (files_total > 0 ? double(files_done) / files_total : 1.0);
  int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '-');
  std::printf("\r[%s] %3d%%  %d/%d files  %s/%s ", bar.c_str(), static_cast<int>(fraction * 100 + 0.5), files_done,
              files_total, FormatBytes(bytes_done).c_str(), FormatBytes(bytes_total).c_str());
  std::fflush(stdout);
}

}  // namespace

int Build(const Options& options) {
  auto started = std::chrono::steady_clock::now();
  const bool chatty = Chatty(options);

  ProductLoadOptions load;
  if (!options.messages_dir.empty()) load.messages_dir = options.messages_dir;
  Product product;
  std::string error;
  if (!LoadProductFile(options.args[0], load, product, error)) {
    Error(error);
    return 1;
  }
  std::string engine_path = options.engine.empty() ? DefaultEngine() : options.engine;
  std::vector<unsigned char> engine;
  if (!ReadWholeFile(engine_path, engine, error)) {
    Error("engine: " + error + (options.engine.empty() ? " (give it with --engine)" : ""));
    return 1;
  }

  // The installer's version information names the file it is written as.
  if (product.identity.original_file_name.empty())
    product.identity.original_file_name = fs::path(options.output).filename().string();

  ProgressState state;
  PackProgress progress{ShowProgress, &state};
  std::vector<uint8_t> installer;
  PackResult result;
  bool packed = PackProduct(product, engine, installer, result, error, chatty ? &progress : nullptr);
  if (chatty && state.shown) std::printf("\n");
  if (!packed) {
    Error(options.args[0] + ": " + error);
    return 1;
  }

  // Written under a temporary name and renamed at the end, so a failed
  // run never leaves a half-written installer under the output's name.
  fs::path out = options.output;
  fs::path temporary = out;
  temporary += ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(installer.data()), static_cast<std::streamsize>(installer.size()));
    file.close();
    if (!file) {
      std::error_code ec;
      fs::remove(temporary, ec);
      Error("cannot write \"" + out.string() + "\"");
      return 1;
    }
  }
  // Signing is the last step, before the installer takes the output's name.
  if (product.sign.enabled() && !SignFile(product.sign, temporary, temporary, product.identity.description, error)) {
    std::error_code ec;
    fs::remove(temporary, ec);
    Error(error);
    return 1;
  }
  std::error_code ec;
  fs::rename(temporary, out, ec);
  if (ec) {
    fs::remove(temporary, ec);
    Error("cannot write \"" + out.string() + "\": " + ec.message());
    return 1;
  }
  if (chatty) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double ratio = result.input_bytes > 0 ? 100.0 * double(result.data_bytes) / double(result.input_bytes) : 0;
    std::printf("Wrote %s: %d files, %s in, installer %s", out.string().c_str(), result.files,
                FormatBytes(result.input_bytes).c_str(), FormatBytes(result.output_bytes).c_str());
    if (result.input_bytes > 0) std::printf(" (files stored in %s, %.1f%%)", FormatBytes(result.data_bytes).c_str(), ratio);
    std::printf(", %.2f s\n", seconds);
  }
  return 0;
}

}  // namespace orv::cli
