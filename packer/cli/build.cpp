// orvanta-pack build: product file -> installer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "packer/cli/cli.h"
#include "packer/product_file.h"
#include "packer/product_file_build.h"
#include "packer/signing.h"

namespace orv::cli {

namespace fs = std::filesystem;

namespace {

// The engine beside this program in a build tree: <tree>/host*/packer/orvanta-pack
// and <tree>/win32/app/OrvantaSetup.exe.
std::string DefaultEngine() {
  // An ORV_ENGINE that is set but empty counts as not set.
  if (const char* env = std::getenv("ORV_ENGINE"); env && *env) return env;
  std::error_code ec;
  // The link gives the program's real place, so a symbolic link to it from elsewhere still leads
  // to the build tree. Where the link can't be read, the bare name is returned, which is then
  // looked for in the current folder.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "OrvantaSetup.exe";
  // Three steps up: from /b/host/packer/orvanta-pack to /b/host/packer, to /b/host, to /b.
  return (self.parent_path().parent_path().parent_path() / "win32" / "app" / "OrvantaSetup.exe").string();
}

// Kept by Build across the calls of ShowProgress. The time in last means nothing until shown is
// true, and Build reads shown to know whether a line on the terminal is still open.
struct ProgressState {
  std::chrono::steady_clock::time_point last;
  bool shown = false;
};

void ShowProgress(int files_done, int files_total, int64_t bytes_done, int64_t bytes_total, void* context) {
  auto& state = *static_cast<ProgressState*>(context);
  auto now = std::chrono::steady_clock::now();
  bool last = files_done == files_total;
  // At most ten drawings a second. The first call and one with all files done are drawn whatever
  // the time, so the bar doesn't stop short of its end.
  if (state.shown && !last && now - state.last < std::chrono::milliseconds(100)) return;
  state.last = now;
  state.shown = true;
  constexpr int kWidth = 30;
  // Bytes measure the work; when there are none, as with only empty files, the count of files
  // does, and with no files either the bar is full.
  double fraction = bytes_total > 0 ? double(bytes_done) / double(bytes_total)
                                    : (files_total > 0 ? double(files_done) / files_total : 1.0);
  // Rounded to the nearest mark: 0.45 of 30 is 13.5, which gives 14. The fraction must not pass 1,
  // or the count of dashes in the append below would turn negative.
  int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '-');
  std::fprintf(stderr, "\r[%s] %3d%%  %d/%d files  %s/%s ", bar.c_str(), static_cast<int>(fraction * 100 + 0.5),
               files_done, files_total, FormatBytes(bytes_done).c_str(), FormatBytes(bytes_total).c_str());
  std::fflush(stderr);
}

// The loader's problems: those with a place as they are ("file:line:column:
// ..."), the others as the tool's own.
void PrintProblems(const std::string& product, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line break; start then lands past the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // With position 0, rfind tests only the start of the line.
    if (line.rfind(product + ":", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
    else Error(line);
    start = end + 1;
  }
}

}  // namespace

// Uses options.args[0] and options.output unchecked: Run has made sure that both are there.
int Build(const Options& options) {
  auto started = std::chrono::steady_clock::now();
  const std::string& product_file = options.args[0];

  ProductLoadOptions load;
  if (!options.messages_dir.empty()) load.messages_dir = options.messages_dir;
  Product product;
  std::string error;
  if (!LoadProductFile(product_file, load, product, error)) {
    PrintProblems(product_file, error);
    return 1;
  }
  if (!options.quiet)
    for (const std::string& warning : product.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  std::string engine_path = options.engine.empty() ? DefaultEngine() : options.engine;
  std::vector<unsigned char> engine;
  if (!ReadWholeFile(engine_path, engine, error)) {
    Error("engine: " + error + (options.engine.empty() ? " (give it with --engine)" : ""));
    return 1;
  }
  std::vector<fs::path> inputs = ProductInputs(product);
  inputs.push_back(engine_path);

  // The installer's version information names the file it is written as.
  if (product.identity.original_file_name.empty())
    product.identity.original_file_name = fs::path(options.output).filename().string();

  const bool bar = ShowProgressBar(options);
  // Must outlive WriteInstaller, which reaches it through the pointer in progress.
  ProgressState state;
  PackProgress progress{ShowProgress, &state};
  PackResult result;
  fs::path out = options.output;
  // Signing is the last step, before the installer takes the output's name.
  LastStep sign;
  if (product.sign.enabled()) {
    // Input and output are the same path, so the file is signed in place.
    sign = [&product](const fs::path& written, std::string& sign_error) {
      return SignFile(product.sign, written, written, product.identity.description, sign_error);
    };
  }
  bool written = WriteInstaller(product, engine, inputs, out, result, error, bar ? &progress : nullptr, sign);
  // The bar leaves the cursor on its own line; without this the error or the summary would be
  // printed behind it.
  if (bar && state.shown) std::fprintf(stderr, "\n");
  if (!written) {
    Error(error);
    return 1;
  }
  std::error_code size_error;
  // Signing changes the size, so it is measured again. The form with an error code doesn't throw
  // if the file can't be looked at.
  if (sign) result.output_bytes = static_cast<int64_t>(fs::file_size(out, size_error));  // with its signature
  if (!options.quiet) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 25 bytes stored for 100 read give 25.0%. Without input the share stays 0 and is not printed.
    double ratio = result.input_bytes > 0 ? 100.0 * double(result.data_bytes) / double(result.input_bytes) : 0;
    std::fprintf(stderr, "Wrote %s: %d files, %s in, installer %s", out.string().c_str(), result.files,
                 FormatBytes(result.input_bytes).c_str(), FormatBytes(result.output_bytes).c_str());
    if (result.input_bytes > 0)
      std::fprintf(stderr, " (files stored in %s, %.1f%%)", FormatBytes(result.data_bytes).c_str(), ratio);
    std::fprintf(stderr, ", %.2f s\n", seconds);
  }
  return 0;
}

}  // namespace orv::cli
