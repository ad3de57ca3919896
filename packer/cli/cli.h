// The orvanta-pack command line: one function per command.
#pragma once

#include <string>
#include <vector>

namespace orv::cli {

struct Options {
  std::vector<std::string> args;   // positional arguments after the command
  std::string output;              // -o
  std::string engine;              // --engine
  std::string messages_dir;        // --messages-dir
  bool quiet = false;              // --quiet: errors only
  bool rows = false;               // inspect --rows
};

// Exit codes: 0 success, 1 the work failed (bad product, damaged installer),
// 2 a usage error.
int Build(const Options& options);
int Inspect(const Options& options);
int Verify(const Options& options);

// True when the progress bar is to be shown: not quiet, and standard error
// is a terminal.
bool ShowProgressBar(const Options& options);
void Error(const std::string& text);
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error);
std::string FormatBytes(long long bytes);

}  // namespace orv::cli
