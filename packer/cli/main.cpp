// orvanta-pack: turns a product file and the engine into an installer, and
// reads installers back.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "packer/cli/cli.h"

namespace orv::cli {

namespace {

constexpr const char kUsage[] =
    "Usage:\n"
    "  orvanta-pack build PRODUCT.toml -o SETUP.exe [--engine ENGINE.exe] [--messages-dir DIR] [--quiet]\n"
    "  orvanta-pack inspect SETUP.exe [--rows]\n"
    "  orvanta-pack verify SETUP.exe\n"
    "  orvanta-pack sign SETUP.exe (--pkcs12 FILE | --certificate FILE --key FILE)\n"
    "                    [--password-env NAME | --password-file FILE] [--timestamp URL] [--ca FILE] [-o SIGNED.exe]\n"
    "  orvanta-pack extract SETUP.exe DIR | extract --list SETUP.exe\n"
    "  orvanta-pack --help | --version\n"
    "\n"
    "Commands:\n"
    "  build     pack the product described by PRODUCT.toml into the installer SETUP.exe\n"
    "  inspect   print the header, settings, lists and files of an installer\n"
    "  verify    check every checksum and record of an installer\n"
    "  sign      sign an installer with osslsigncode and check the signature (in place, or as -o)\n"
    "  extract   write the files of an installer into DIR, below the folders they install to\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE     the installer to write (build)\n"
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
    "  -q, --quiet           print errors only\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "\n"
    "Exit codes: 0 done (build: the installer was written), 1 failed, 2 usage error.\n";

constexpr const char* kSignOptions[] = {"--pkcs12",        "--certificate", "--key", "--password-env",
                                        "--password-file", "--timestamp",   "--ca"};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "orvanta-pack: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

}  // namespace

bool Chatty(const Options& options) { return !options.quiet && isatty(STDOUT_FILENO); }

void Error(const std::string& text) { std::fprintf(stderr, "orvanta-pack: %s\n", text.c_str()); }

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read \"" + path + "\"";
    return false;
  }
  return true;
}

std::string FormatBytes(long long bytes) {
  char text[64];
  if (bytes < 1024) std::snprintf(text, sizeof text, "%lld B", bytes);
  else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else if (bytes < 1024ll * 1024 * 1024) std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  else std::snprintf(text, sizeof text, "%.2f GiB", bytes / 1073741824.0);
  return text;
}

}  // namespace orv::cli

int main(int argc, char** argv) {
  using namespace orv::cli;
  Options options;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) throw std::string(std::string(name) + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "-h" || a == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (a == "--version") {
        std::printf("orvanta-pack %s (engine format 29.0.8)\n", ORV_PACK_VERSION);
        return 0;
      } else if (a == "-o" || a == "--output") {
        options.output = value("-o");
      } else if (a.rfind("--output=", 0) == 0) {
        options.output = a.substr(9);
      } else if (a == "--engine") {
        options.engine = value("--engine");
      } else if (a.rfind("--engine=", 0) == 0) {
        options.engine = a.substr(9);
      } else if (a == "--messages-dir") {
        options.messages_dir = value("--messages-dir");
      } else if (a.rfind("--messages-dir=", 0) == 0) {
        options.messages_dir = a.substr(15);
      } else if (a == "-q" || a == "--quiet") {
        options.quiet = true;
      } else if (a == "--rows") {
        options.rows = true;
      } else if (a == "--list") {
        options.list = true;
      } else if (std::string name = a.substr(0, a.find('='));
                 std::find(std::begin(kSignOptions), std::end(kSignOptions), name) != std::end(kSignOptions)) {
        options.sign[name] = name.size() < a.size() ? a.substr(name.size() + 1) : value(name.c_str());
      } else if (a.size() > 1 && a[0] == '-') {
        return Usage("unknown option \"" + a + "\"");
      } else if (command.empty()) {
        command = a;
      } else {
        options.args.push_back(a);
      }
    } catch (const std::string& problem) {
      return Usage(problem);
    }
  }
  if (command.empty()) return Usage("no command given");
  if (command == "build") {
    if (options.args.size() != 1) return Usage("build takes one product file");
    if (options.output.empty()) return Usage("build needs -o SETUP.exe");
    return Build(options);
  }
  if (command == "inspect" || command == "verify") {
    if (options.args.size() != 1) return Usage(command + " takes one installer");
    return command == "inspect" ? Inspect(options) : Verify(options);
  }
  if (command == "sign") {
    if (options.args.size() != 1) return Usage("sign takes one installer");
    return Sign(options);
  }
  if (command == "extract") {
    if (options.args.size() != (options.list ? 1u : 2u))
      return Usage(options.list ? "extract --list takes one installer" : "extract takes an installer and a folder");
    return Extract(options);
  }
  return Usage("unknown command \"" + command + "\"");
}
