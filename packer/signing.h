// Signing an installer with Authenticode through osslsigncode (Debian's
// package), and checking the signature afterwards with `osslsigncode
// verify` and the engine's own archive checks.
//
// The signing key comes from a PKCS#12 file or from a certificate and a key
// file. Its password is read from an environment variable or a file and
// handed to osslsigncode through a pipe (-readpass /dev/fd/N): it is never
// on a command line, where every user of the machine could read it. The
// tool runs in a session of its own, so a key that needs a password it was
// not given fails instead of waiting at a terminal prompt.
#pragma once

#include <filesystem>
#include <string>

namespace orv {

struct SignSettings {
  std::filesystem::path pkcs12;        // a PKCS#12 file (.p12, .pfx) with key and certificates
  std::filesystem::path certificate;   // or: the certificates (PEM or DER)
  std::filesystem::path key;           //     and the private key
  std::string password_env;            // the environment variable holding the password
  std::filesystem::path password_file; // or the file holding it (one line)
  std::string timestamp;               // an RFC 3161 time-stamp server; empty: none
  std::filesystem::path ca;            // the certificates the check trusts; empty: the system's
  bool enabled() const { return !pkcs12.empty() || !certificate.empty() || !key.empty(); }
};

// What is wrong with the settings (empty: nothing): one key source, a
// password from one place at most.
std::string SignSettingsProblem(const SignSettings& settings);

// Signs `in` into `out` (which must differ) and checks the result: the
// signature with osslsigncode verify, the archive with the engine's checks.
// description is the program name the signature carries (Windows shows it
// when it asks for rights). False with a message, and no `out`, on failure.
bool SignInstaller(const SignSettings& settings, const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::string& description, std::string& error);

}  // namespace orv
