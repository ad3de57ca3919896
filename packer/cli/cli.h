// The orvanta-pack command line: one function per command.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orv {
struct InstallerContents;
struct SignSettings;
}  // namespace orv

namespace orv::cli {

struct Options {
  std::vector<std::string> args;   // positional arguments after the command
  std::string output;              // -o
  std::string engine;              // --engine
  std::string messages_dir;        // --messages-dir
  bool quiet = false;              // --quiet: errors only
  bool rows = false;               // inspect --rows
  bool list = false;               // extract --list
  std::map<std::string, std::string> sign;  // sign: --pkcs12, --key, ... by option name
  std::string keep;         // test --keep DIR
  std::string json;         // test --json FILE
  std::string screenshots;  // test --screenshots DIR
  double timeout = 300;     // test --timeout S: for each run of the installer or the uninstaller
};

// Exit codes: 0 success, 1 the work failed (bad product, damaged installer),
// 2 a usage error.
int Build(const Options& options);
int Inspect(const Options& options);
int Verify(const Options& options);
int Sign(const Options& options);
int Extract(const Options& options);
// Installs and removes an installer in a throw-away Windows prefix; 0 passed,
// 1 failed (the report says why), 2 usage or missing tools.
int Test(const Options& options);

// Reads an installer with the engine's archive code; prints what is wrong.
// 0, the engine's error code, or -1 when the file cannot be read.
int ReadInstallerFile(const std::string& path, InstallerContents& contents, std::vector<unsigned char>& bytes);
// Signs `in` as `out` (which may be `in`): through a temporary file that
// takes out's name only once the signature and the archive check out.
bool SignFile(const SignSettings& settings, const std::filesystem::path& in, const std::filesystem::path& out,
              const std::string& description, std::string& error);

// True when the progress bar is to be shown: not quiet, and standard error
// is a terminal.
bool ShowProgressBar(const Options& options);
void Error(const std::string& text);
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error);
std::string FormatBytes(long long bytes);

}  // namespace orv::cli
