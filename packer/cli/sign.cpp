// orvanta-pack sign: an installer signed with osslsigncode, the signature
// and the archive checked before the signed file takes its name.
#include <cstdio>
#include <filesystem>

#include "packer/cli/cli.h"
#include "packer/installer_identity.h"
#include "packer/signing.h"

namespace orv::cli {

namespace fs = std::filesystem;

// The signed copy is written beside `out`, as `setup.exe.signed.part` for `setup.exe`, and takes
// the real name only through the rename. A signing that fails therefore returns before `out` is
// touched, and `in` and `out` may be the same path.
bool SignFile(const SignSettings& settings, const fs::path& in, const fs::path& out, const std::string& description,
              std::string& error) {
  fs::path temporary = out;
  temporary += ".signed.part";
  if (!SignInstaller(settings, in, temporary, description, error)) return false;
  std::error_code ec;
  fs::rename(temporary, out, ec);
  if (ec) {
    fs::remove(temporary, ec);
    error = "cannot write \"" + out.string() + "\": " + ec.message();
    return false;
  }
  return true;
}

int Sign(const Options& options) {
  SignSettings s;
  // An option that was not given becomes an empty string, so the checks see unset and empty alike.
  auto option = [&](const char* name) {
    auto it = options.sign.find(name);
    return it == options.sign.end() ? std::string() : it->second;
  };
  s.pkcs12 = option("--pkcs12");
  s.certificate = option("--certificate");
  s.key = option("--key");
  s.password_env = option("--password-env");
  s.password_file = option("--password-file");
  s.timestamp = option("--timestamp");
  s.ca = option("--ca");
  // Contradictory or incomplete settings end with 2 before a file is read; failures of reading or
  // signing end with 1.
  if (std::string problem = SignSettingsProblem(s); !problem.empty()) {
    Error("sign: " + problem);
    return 2;
  }
  const std::string& in = options.args[0];
  // Without an output name the installer itself is replaced, which works because SignFile builds
  // the result under another name first.
  const fs::path out = options.output.empty() ? fs::path(in) : fs::path(options.output);
  // The signature names the program as its version information does.
  std::vector<unsigned char> file;
  std::string error;
  if (!ReadWholeFile(in, file, error)) {
    Error(error);
    return 1;
  }
  ShownIdentity shown;
  std::string description;
  // An installer without readable version information is still signed, with an empty description.
  // Should the name occur twice, the last value counts.
  if (ReadShownIdentity(file, shown, error))
    for (const auto& [name, value] : shown.version.strings)
      if (name == "FileDescription") description = value;
  if (!SignFile(s, in, out, description, error)) {
    Error(error);
    return 1;
  }
  if (!options.quiet)
    std::fprintf(stderr, "Signed %s: the signature verifies and the installer passes every check\n",
                 out.string().c_str());
  return 0;
}

}  // namespace orv::cli
