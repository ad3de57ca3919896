/*
 * Builds osslsigncode command lines from the settings, runs them as child processes and accepts
 * the signed file only after two checks. SignInstaller validates the settings first, then fetches
 * the password, signs, verifies the signature and finally reads the result back with
 * ReadInstaller. Run starts the tool and collects its output, which Failure and Reasons condense
 * into the message for the caller. Once signing has been attempted, each failing step removes the
 * output file, so a file at that path means every step passed.
 */
#include "packer/signing.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "packer/product_file_build.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr const char kTool[] = "osslsigncode";
constexpr size_t kMaxPassword = 4096;  // well inside a pipe's buffer
constexpr int kNotStarted = 127;

// Runs the tool with argv; its output (both streams) into `output`. With a
// password, the tool's argument "/dev/fd/PASSWORD" names a pipe that holds
// it. Answers the exit code, or -1 when the tool could not be run.
int Run(std::vector<std::string> args, const std::string* password, std::string& output) {
  // Both ends start at -1 and stay so without a password; the closes further down are therefore
  // guarded by the same condition.
  int password_pipe[2] = {-1, -1};
  if (password) {
    if (pipe(password_pipe) != 0) return -1;
    // The whole password is written before any reader exists, so it has to fit in the pipe's
    // buffer or this write would block forever. ReadPassword's length limit ensures that. Closing
    // the write end afterwards lets the tool see end of file after the last byte.
    const bool written = write(password_pipe[1], password->data(), password->size()) == ssize_t(password->size());
    close(password_pipe[1]);
    if (!written) {
      close(password_pipe[0]);
      return -1;
    }
    // The descriptor number is known only now, so the placeholder becomes for example "/dev/fd/5".
    // This has to come before argv is filled, because assigning to a string can move its
    // characters. The read end is made without O_CLOEXEC so that it survives the exec.
    for (std::string& a : args)
      if (a == "/dev/fd/PASSWORD") a = "/dev/fd/" + std::to_string(password_pipe[0]);
  }
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    if (password) close(password_pipe[0]);
    return -1;
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the exec. args
  // is a copy, so the caller's vector keeps the placeholder.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    setsid();
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // dup2 clears close-on-exec on the copies, so descriptors 1 and 2 stay open in the tool while
    // the pipe's original ends close at exec.
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    execvp(argv[0], argv.data());
    _exit(kNotStarted);
  }
  // The parent must give up its write end, or the read loop below would never see end of file.
  close(out_pipe[1]);
  if (password) close(password_pipe[0]);
  if (pid < 0) {
    close(out_pipe[0]);
    return -1;
  }
  char buffer[4096];
  // Output is drained to its end before waitpid; waiting first could deadlock with a child blocked
  // on a full pipe.
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines of the tool's output that tell what failed (not the library's
// error queue, which repeats them in its own terms), else its last lines.
std::string Reasons(const std::string& output) {
  std::vector<std::string> lines, reasons;
  size_t start = 0;
  // The second condition picks up a last line without a newline. For "a\nb", the second round
  // finds none, takes end as 3 and yields "b"; start then becomes 4 and the loop ends.
  for (size_t end; (end = output.find('\n', start)) != std::string::npos || start < output.size(); start = end + 1) {
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
    if (line.empty()) continue;
    lines.push_back(line);
    // Leaving out the first letter matches both "Error" and "error", "Failed" and "failed".
    const bool says = line.find("rror") != std::string::npos || line.find("ailed") != std::string::npos;
    if (says && line.find(":error:") == std::string::npos) reasons.push_back(line);
  }
  // The min keeps the iterator inside the vector when there are fewer than six lines.
  if (reasons.empty()) reasons.assign(lines.end() - std::min<size_t>(lines.size(), 6), lines.end());
  std::string text;
  for (const std::string& r : reasons) text += "\n  " + r;
  return text.empty() ? "\n  (no output)" : text;
}

std::string Failure(int code, const std::string& what, const std::string& output) {
  if (code == kNotStarted || code < 0)
    return std::string(kTool) + " could not be started; it is Debian's package osslsigncode (apt-get install "
                                "osslsigncode)";
  return what + ":" + Reasons(output);
}

// Returning true with has still false means that no password is configured, which is not an error.
// The environment variable is looked at first, but SignSettingsProblem has already refused
// settings that name both sources.
bool ReadPassword(const SignSettings& s, std::string& password, bool& has, std::string& error) {
  has = false;
  if (!s.password_env.empty()) {
    const char* value = std::getenv(s.password_env.c_str());
    if (!value || !*value) {
      error = "the environment variable " + s.password_env + ", which holds the signing password, is not set";
      return false;
    }
    password = value;
  } else if (!s.password_file.empty()) {
    std::ifstream in(s.password_file, std::ios::binary);
    if (!in || !std::getline(in, password)) {
      error = "cannot read the signing password from \"" + s.password_file.string() + "\"";
      return false;
    }
    // getline drops the "\n" but leaves the "\r" of a file with Windows line ends, which would
    // otherwise become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
  } else {
    return true;
  }
  if (password.empty() || password.size() > kMaxPassword) {
    error = password.empty() ? "the signing password is empty" : "the signing password is longer than 4,096 bytes";
    return false;
  }
  has = true;
  return true;
}

}  // namespace

std::string SignSettingsProblem(const SignSettings& s) {
  // True as soon as either half is given, so that a lone certificate or key reaches the more
  // precise message below.
  const bool pair = !s.certificate.empty() || !s.key.empty();
  if (!s.pkcs12.empty() && pair) return "give a PKCS#12 file or a certificate and a key, not both";
  if (s.pkcs12.empty() && !pair) return "give a PKCS#12 file, or a certificate and a key";
  if (pair && (s.certificate.empty() || s.key.empty())) return "a certificate needs its key, and a key its certificate";
  if (!s.password_env.empty() && !s.password_file.empty())
    return "give the password in an environment variable or in a file, not both";
  return "";
}

bool SignInstaller(const SignSettings& s, const fs::path& in, const fs::path& out, const std::string& description,
                   std::string& error) {
  if (std::string problem = SignSettingsProblem(s); !problem.empty()) {
    error = "signing: " + problem;
    return false;
  }
  std::string password;
  bool has_password = false;
  if (!ReadPassword(s, password, has_password, error)) return false;

  std::vector<std::string> sign = {kTool, "sign"};
  if (!s.pkcs12.empty()) sign.insert(sign.end(), {"-pkcs12", s.pkcs12.string()});
  else sign.insert(sign.end(), {"-certs", s.certificate.string(), "-key", s.key.string()});
  if (has_password) sign.insert(sign.end(), {"-readpass", "/dev/fd/PASSWORD"});
  sign.insert(sign.end(), {"-h", "sha256"});
  if (!description.empty()) sign.insert(sign.end(), {"-n", description});
  if (!s.timestamp.empty()) sign.insert(sign.end(), {"-ts", s.timestamp});
  sign.insert(sign.end(), {"-in", in.string(), "-out", out.string()});

  std::error_code ec;
  // Clears an earlier result, so that whatever is checked later comes from this run. It would
  // delete the input if both paths were the same. The error_code overload keeps a failed removal
  // from throwing.
  fs::remove(out, ec);
  std::string output;
  int code = Run(sign, has_password ? &password : nullptr, output);
  if (code != 0) {
    fs::remove(out, ec);
    error = Failure(code, "osslsigncode could not sign \"" + in.string() + "\"", output);
    return false;
  }

  std::vector<std::string> verify = {kTool, "verify", "-in", out.string()};
  // One CA file serves for both chains, the signer's and the time stamp's.
  if (!s.ca.empty()) verify.insert(verify.end(), {"-CAfile", s.ca.string(), "-TSA-CAfile", s.ca.string()});
  // Run appends to output, so the signing text has to go before verify's is collected.
  output.clear();
  code = Run(verify, nullptr, output);
  if (code != 0) {
    fs::remove(out, ec);
    error = Failure(code, "\"" + in.string() + "\" was signed, but osslsigncode verify does not accept the signature",
                    output);
    return false;
  }

  // The signature lies behind the section: the engine's checks must not mind.
  std::ifstream file(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  InstallerContents contents;
  std::string what;
  if (int c = ReadInstaller(bytes, contents, what)) {
    fs::remove(out, ec);
    error = "\"" + in.string() + "\" signed does not pass the engine's checks (error " + std::to_string(c) + ": " + what +
            ")";
    return false;
  }
  return true;
}

}  // namespace orv
