// orvanta-pack: turns a product file and the engine into an installer, and
// reads installers back.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "packer/cli/cli.h"

namespace orv::cli {

namespace {

// Printed on standard output for --help and on standard error after a usage error. A new option
// has to be entered here, in the parsing in Run and in OptionsOf.
constexpr const char kUsage[] =
    "Usage:\n"
    "  orvanta-pack build PRODUCT.toml -o SETUP.exe [--engine ENGINE.exe] [--messages-dir DIR] [--quiet]\n"
    "  orvanta-pack inspect SETUP.exe [--rows]\n"
    "  orvanta-pack verify SETUP.exe [--quiet]\n"
    "  orvanta-pack sign SETUP.exe (--pkcs12 FILE | --certificate FILE --key FILE)\n"
    "                    [--password-env NAME | --password-file FILE] [--timestamp URL] [--ca FILE] [-o SIGNED.exe]\n"
    "  orvanta-pack extract SETUP.exe DIR | extract --list SETUP.exe\n"
    "  orvanta-pack test SETUP.exe [--keep DIR] [--json FILE] [--screenshots DIR] [--timeout S] [--quiet]\n"
    "  orvanta-pack --help | --version\n"
    "\n"
    "Commands:\n"
    "  build     pack the product described by PRODUCT.toml into the installer SETUP.exe\n"
    "  inspect   print the header, settings, lists and files of an installer\n"
    "  verify    check every checksum and record of an installer\n"
    "  sign      sign an installer with osslsigncode and check the signature (in place, or as -o)\n"
    "  extract   write the files of an installer into DIR, below the folders they install to\n"
    "  test      install and uninstall the installer silently in a throw-away Windows prefix\n"
    "            (Wine) and report what it made and what it left behind\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE     the installer to write (build; also -oFILE, --output=FILE)\n"
    "  --engine FILE         the engine to pack (default: $ORV_ENGINE, else\n"
    "                        win32/app/OrvantaSetup.exe of the build tree beside this program)\n"
    "  --messages-dir DIR    the default message tables (default: the source tree's messages/)\n"
    "  --rows                inspect: print every row of the setup script in stored order\n"
    "  --list                extract: print the files with their sizes and dates instead\n"
    "  --pkcs12 FILE         sign: the key and certificates in a PKCS#12 file\n"
    "  --certificate FILE, --key FILE\n"
    "                        sign: or the certificates and the private key\n"
    "  --password-env NAME   sign: the environment variable that holds the key's password\n"
    "  --password-file FILE  sign: or the file that holds it (passwords are never arguments)\n"
    "  --timestamp URL       sign: an RFC 3161 time-stamp server\n"
    "  --ca FILE             sign: the certificates the check of the signature trusts\n"
    "                        (default: the system's)\n"
    "  --keep DIR            test: make the prefixes in DIR and leave them there for a look\n"
    "  --json FILE           test: also write the report as JSON\n"
    "  --screenshots DIR     test: a second, interactive pass with a PNG of every window\n"
    "  --timeout S           test: seconds each run of the installer or uninstaller may take\n"
    "                        (default 300)\n"
    "  -q, --quiet           build, verify, sign, extract, test: print errors only (no progress,\n"
    "                        warnings or summary)\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "  --                    end of the options: what follows are file names\n"
    "\n"
    "Progress, warnings and the summary go to standard error (the progress bar only\n"
    "on a terminal); inspect and verify print their results on standard output.\n"
    "Exit codes: 0 done (build: the installer was written; test: it passed), 1 failed,\n"
    "2 usage error (test: also missing tools).\n";

// Run compares whole names with this list and uses them, dashes included, as the keys of
// options.sign. A name added here is parsed and allowed for the sign command without further
// changes to Run.
constexpr const char* kSignOptions[] = {"--pkcs12",        "--certificate", "--key", "--password-env",
                                        "--password-file", "--timestamp",   "--ca"};

// Returns the exit code for usage errors, so that Run can report and leave in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "orvanta-pack: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

}  // namespace

// The bar redraws its line with carriage returns, which would only litter a log file or a pipe.
bool ShowProgressBar(const Options& options) { return !options.quiet && isatty(STDERR_FILENO); }

void Error(const std::string& text) { std::fprintf(stderr, "orvanta-pack: %s\n", text.c_str()); }

// The old content of out is dropped first. After a failed read it can hold the first part of the
// file, so it is to be used only when the result is true.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  // Read in pieces of 64 KiB until nothing comes, without asking for the size first, so a pipe
  // works as well as a file.
  unsigned char piece[1 << 16];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out.insert(out.end(), piece, piece + n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  bool failed = std::ferror(f);
  // Saved before fclose, which may change errno.
  int reason = errno;
  std::fclose(f);
  if (failed) {
    error = "cannot read \"" + path + "\": " + std::strerror(reason);
    return false;
  }
  return true;
}

std::string FormatBytes(long long bytes) {
  char text[64];
  // 1023 gives "1023 B" and 1536 gives "1.5 KiB". The unit is chosen before rounding, so 1048575
  // shows as "1024.0 KiB". A negative number takes this first branch and is shown in plain bytes.
  if (bytes < 1024) std::snprintf(text, sizeof text, "%lld B", bytes);
  else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else if (bytes < 1024ll * 1024 * 1024) std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  else std::snprintf(text, sizeof text, "%.2f GiB", bytes / 1073741824.0);
  return text;
}

}  // namespace orv::cli

namespace {

// The options each command takes (besides --help and --version).
struct Taken {
  // Run points at these members by pointer, one for each option it meets. They start as false, so
  // an option is refused unless OptionsOf allows it.
  bool output = false, engine = false, messages_dir = false, quiet = false, rows = false, list = false, sign = false;
  // Stands for --keep, --json, --screenshots and --timeout together, as sign does for the names in
  // kSignOptions.
  bool test = false;
};

// Says only what is allowed, not what is required: build and sign both take -o, but only build
// must have it, which Run checks later.
Taken OptionsOf(const std::string& command) {
  Taken t;
  if (command == "build") t.output = t.engine = t.messages_dir = t.quiet = true;
  if (command == "inspect") t.rows = true;
  if (command == "verify") t.quiet = true;
  if (command == "sign") t.output = t.quiet = t.sign = true;
  if (command == "extract") t.list = t.quiet = true;
  if (command == "test") t.test = t.quiet = true;
  return t;
}

// Works in three steps: read all arguments, refuse options that don't fit the command, then check
// the number of file names and call the command. Options may stand before the command, so they
// can't be judged while they are being read.
int Run(int argc, char** argv) {
  using namespace orv::cli;
  Options options;
  std::string command;
  // What was given, to refuse options the command does not take.
  std::vector<std::pair<std::string, bool Taken::*>> given;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't see it again. It is taken
    // whatever it looks like: "-o --quiet" names an output file "--quiet".
    auto value = [&](const char* name) -> std::string {
      // Thrown as a plain string, which the catch in this loop turns into a usage error with exit
      // code 2; an exception type would end in main as an internal error.
      if (i + 1 >= argc) throw std::string(std::string(name) + " needs a value");
      return argv[++i];
    };
    try {
      // A lone "-" and an empty argument count as names, not options; the test for empty must come
      // before a[0] is looked at. The first name is the command, even after "--".
      if (options_end || a == "-" || a.empty() || a[0] != '-') {
        if (command.empty()) command = a;
        else options.args.push_back(a);
      } else if (a == "--") {
        options_end = true;
      } else if (a == "-h" || a == "--help") {
        // Acts at once: what follows on the command line is no longer looked at, and no command is
        // needed.
        std::fputs(kUsage, stdout);
        return 0;
      } else if (a == "--version") {
        std::printf("orvanta-pack %s (engine format 29.0.8)\n", ORV_PACK_VERSION);
        return 0;
      } else if (a == "-o" || a == "--output") {
        options.output = value("-o");
        given.emplace_back("-o", &Taken::output);
      } else if (a.rfind("--output=", 0) == 0 || (a.rfind("-o", 0) == 0 && a.size() > 2)) {
        // "--output=" has 9 characters and "-o" has 2; the second character tells the forms apart.
        // "-oa.exe" gives "a.exe", and so any longer word that starts with -o is taken as an
        // output name.
        options.output = a.substr(a[1] == '-' ? 9 : 2);
        // Noted as "-o" for each spelling, so a refusal names the option in one way.
        given.emplace_back("-o", &Taken::output);
      } else if (a == "--engine") {
        options.engine = value("--engine");
        given.emplace_back("--engine", &Taken::engine);
      } else if (a.rfind("--engine=", 0) == 0) {
        // An empty value after the equals sign is let through and leaves the text empty, which
        // Build treats as if the option had not been given.
        options.engine = a.substr(9);
        given.emplace_back("--engine", &Taken::engine);
      } else if (a == "--messages-dir") {
        options.messages_dir = value("--messages-dir");
        given.emplace_back("--messages-dir", &Taken::messages_dir);
      } else if (a.rfind("--messages-dir=", 0) == 0) {
        options.messages_dir = a.substr(15);
        given.emplace_back("--messages-dir", &Taken::messages_dir);
      } else if (a == "-q" || a == "--quiet") {
        options.quiet = true;
        given.emplace_back("--quiet", &Taken::quiet);
      } else if (a == "--rows") {
        options.rows = true;
        given.emplace_back("--rows", &Taken::rows);
      } else if (a == "--list") {
        options.list = true;
        given.emplace_back("--list", &Taken::list);
      } else if (std::string name = a.substr(0, a.find('='));
                 name == "--keep" || name == "--json" || name == "--screenshots" || name == "--timeout") {
        // "--keep=DIR" is longer than its name and carries the value itself; "--keep DIR" is just
        // the name, so the value is the next argument.
        std::string v = name.size() < a.size() ? a.substr(name.size() + 1) : value(name.c_str());
        // Catches "--json=" as well as an empty next argument; an empty text in Options would look
        // the same as an option that was not given.
        if (v.empty()) throw name + " needs a value";
        if (name == "--keep") options.keep = v;
        if (name == "--json") options.json = v;
        if (name == "--screenshots") options.screenshots = v;
        if (name == "--timeout") {
          char* end = nullptr;
          options.timeout = std::strtod(v.c_str(), &end);
          // Text left after the number, as in "30s", is refused. Written as a negated comparison
          // because strtod also accepts "nan", for which every comparison is false; "inf" fails
          // the upper limit.
          if (*end || !(options.timeout > 0) || options.timeout > 86400)
            throw std::string("--timeout takes a number of seconds from 1 to 86400, not \"" + v + "\"");
        }
        given.emplace_back(name, &Taken::test);
      } else if (std::string name = a.substr(0, a.find('='));
                 std::find(std::begin(kSignOptions), std::end(kSignOptions), name) != std::end(kSignOptions)) {
        // Given twice, the last value wins. Unlike the test options above, an empty value is
        // stored as it is.
        options.sign[name] = name.size() < a.size() ? a.substr(name.size() + 1) : value(name.c_str());
        given.emplace_back(name, &Taken::sign);
      } else {
        return Usage("unknown option \"" + a + "\"");
      }
    } catch (const std::string& problem) {
      return Usage(problem);
    }
  }
  if (command.empty()) return Usage("no command given");
  // Comes before OptionsOf, which allows nothing for a name it doesn't know; otherwise a mistyped
  // command would be blamed on its options.
  if (command != "build" && command != "inspect" && command != "verify" && command != "sign" && command != "extract" &&
      command != "test")
    return Usage("unknown command \"" + command + "\"");
  const Taken taken = OptionsOf(command);
  // For "verify --rows" the note points at rows, which OptionsOf leaves false for verify, so the
  // run ends with "verify does not take --rows".
  for (const auto& [name, member] : given)
    if (!(taken.*member)) return Usage(command + " does not take " + name);
  if (command == "build") {
    // Build reads the first name and the output without checking them, so these tests have to come
    // before the call.
    if (options.args.empty()) return Usage("build needs a product file");
    if (options.args.size() > 1) return Usage("build takes one product file (also given: \"" + options.args[1] + "\")");
    if (options.output.empty()) return Usage("build needs -o SETUP.exe");
    return Build(options);
  }
  if (command == "sign") {
    if (options.args.size() != 1) return Usage("sign takes one installer");
    return Sign(options);
  }
  if (command == "extract") {
    // Extract uses the second name, the folder, only without --list, so the number required
    // depends on that option.
    if (options.args.size() != (options.list ? 1u : 2u))
      return Usage(options.list ? "extract --list takes one installer" : "extract takes an installer and a folder");
    return Extract(options);
  }
  if (command == "test") {
    if (options.args.size() != 1) return Usage("test takes one installer");
    return Test(options);
  }
  // Only inspect and verify are left here, and both take exactly one installer.
  if (options.args.empty()) return Usage(command + " needs an installer");
  if (options.args.size() > 1) return Usage(command + " takes one installer (also given: \"" + options.args[1] + "\")");
  return command == "inspect" ? Inspect(options) : Verify(options);
}

}  // namespace

// Every failure to allocate ends here, with a message and exit code 1 (the
// block stream's workers report theirs through the stream).
int main(int argc, char** argv) {
  // bad_alloc has to be caught first, since it is also a std::exception and would otherwise be
  // reported as an internal error.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Sends out what has been printed so far, so that the message follows the report when both go
    // to the same place.
    std::fflush(stdout);
    // A fixed text, so no string has to be built while memory is short.
    std::fputs("orvanta-pack: out of memory (the system refused an allocation); a smaller [archive] block_size "
               "or fewer threads need less\n",
               stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvanta-pack: internal error: %s\n", e.what());
    return 1;
  }
}
