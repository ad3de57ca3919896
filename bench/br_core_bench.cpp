// Throughput of the string hot paths: appending, searching and the checksum.
// Build against the optimised host tree and run without arguments; prints
// one line per case (nanoseconds per operation or megabytes per second).
#include <chrono>
#include <cstdio>
#include <string>

#include "support/br_core.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Writes to a volatile must really happen, so storing each result here keeps the optimiser from
// dropping the measured work.
volatile uint32_t g_sink;

}  // namespace

int main() {
  using namespace orv;
  {
    constexpr int kN = 20'000'000;
    auto t0 = Clock::now();
    String s;
    // The string starts empty and nothing is reserved, so the time per character includes the
    // growth of the buffer; the std::string loop below starts the same way.
    for (int i = 0; i < kN; ++i) s.AppendChar(static_cast<char>('a' + i % 26));
    double t = Seconds(t0);
    g_sink = static_cast<uint32_t>(s.length());
    std::printf("append one char        %6.2f ns/op\n", t * 1e9 / kN);
    t0 = Clock::now();
    std::string r;
    for (int i = 0; i < kN; ++i) r.push_back(static_cast<char>('a' + i % 26));
    t = Seconds(t0);
    g_sink = static_cast<uint32_t>(r.size());
    std::printf("  std::string          %6.2f ns/op\n", t * 1e9 / kN);
  }
  {
    constexpr int kN = 2'000'000;
    auto t0 = Clock::now();
    for (int r = 0; r < 10; ++r) {
      String s;
      // The 25 leaves out the terminating zero. Each of the ten rounds builds a new string of
      // 200,000 pieces, 5,000,000 bytes, so growing from empty is timed ten times.
      for (int i = 0; i < kN / 10; ++i) s.Append("C:\\Program Files\\Product\\", 25);
      g_sink = static_cast<uint32_t>(s.length());
    }
    double t = Seconds(t0);
    std::printf("append 25-byte piece   %6.2f ns/op\n", t * 1e9 / kN);
  }
  {
    constexpr int kN = 3'000'000;
    auto t0 = Clock::now();
    for (int i = 0; i < kN; ++i) {
      String s("%InstallDir%\\bin");
      s.Append("\\file.dll");
      g_sink = static_cast<uint32_t>(s.length());
    }
    double t = Seconds(t0);
    std::printf("short build + append   %6.2f ns/op\n", t * 1e9 / kN);
  }
  String hay;
  // Steps of 7 modulo 23 give only the letters a to w, never '-', so the needle appended below
  // matches at the end alone and every search crosses the whole megabyte.
  for (int i = 0; i < 1 << 20; ++i) hay.AppendChar(static_cast<char>('a' + (i * 7) % 23));
  hay.Append("needle-in-hay");
  {
    constexpr int kN = 200;
    auto t0 = Clock::now();
    for (int i = 0; i < kN; ++i) g_sink = static_cast<uint32_t>(hay.Find("needle-in-hay"));
    double t = Seconds(t0);
    // The product is formed before the division: 200 * 1,048,589 = 209,717,800 fits a 32-bit int,
    // but a kN of 2048 would not.
    std::printf("find text, exact       %6.0f MB/s\n", kN * hay.length() / t / 1e6);
    std::string ref = hay.str();
    t0 = Clock::now();
    for (int i = 0; i < kN; ++i) g_sink = static_cast<uint32_t>(ref.find("needle-in-hay"));
    t = Seconds(t0);
    std::printf("  std::string          %6.0f MB/s\n", kN * hay.length() / t / 1e6);
    t0 = Clock::now();
    for (int i = 0; i < kN; ++i) g_sink = static_cast<uint32_t>(hay.Find("NEEDLE-in-hay", kFindCaseless));
    t = Seconds(t0);
    std::printf("find text, caseless    %6.0f MB/s\n", kN * hay.length() / t / 1e6);
    t0 = Clock::now();
    // The first '-' is the one inside the needle, so nearly the full length is scanned here too.
    for (int i = 0; i < kN; ++i) g_sink = static_cast<uint32_t>(hay.Find('-'));
    t = Seconds(t0);
    std::printf("find character         %6.0f MB/s\n", kN * hay.length() / t / 1e6);
  }
  {
    std::string block(64 << 20, '\x5A');
    for (size_t i = 0; i < block.size(); i += 97) block[i] = static_cast<char>(i);
    auto t0 = Clock::now();
    // The length shrinks by r, so no two rounds make the same call; the 10 bytes skipped in all do
    // not show in the rate.
    for (int r = 0; r < 5; ++r) g_sink = Checksum(block.data(), block.size() - r);
    double t = Seconds(t0);
    std::printf("checksum               %6.0f MB/s\n", 5.0 * static_cast<double>(block.size()) / t / 1e6);
  }
  return 0;
}
