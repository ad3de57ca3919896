// The payload stream and the writer core, measured on a large mixed payload:
//
//   stream_bench pack OUT [MB]   packs MB (default 200) of mixed file records
//                                with one thread and with every core, checks
//                                that both installers are byte-identical, and
//                                writes the installer to OUT
//   stream_bench decode FILE     reads every record of FILE's data area
//                                through the stream reader (block checksum,
//                                inflate in 16 KiB pieces, record queue), and
//                                inflates the same blocks with plain zlib in
//                                the same run; prints both throughputs, their
//                                ratio and the peak memory of decoding
//
// The two steps run as separate processes so that the peak memory of the
// decoder is not the packer's. Run from bench/run.sh (see bench/README.md).
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/cipher.h"
#include "archive/container.h"
#include "archive/pe_image.h"
#include "archive/pe_image_testutil.h"
#include "archive/stream.h"
#include "packer/archive_writer.h"
#include "packer/block_compressor.h"

namespace {

using namespace orv;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A reproducible mix of what installers carry: text and program-like bytes
// that compress well, and already-compressed (random) data that does not.
std::string MixedFile(size_t n, uint32_t seed) {
  std::string s;
  s.reserve(n);
  uint32_t x = seed * 2654435761u + 1;
  bool random = (seed % 3) == 0;
  const char* words[] = {"setup ", "install ", "folder ", "registry ", "version ", "file ", "\r\n", "0x00401000 "};
  while (s.size() < n) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    if (random) {
      s.append(reinterpret_cast<const char*>(&x), 4);
    } else if (x & 1) {
      s += words[(x >> 1) & 7];
    } else {
      s.push_back(static_cast<char>(x >> 24) & 0x3F);
    }
  }
  s.resize(n);
  return s;
}

int64_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int Pack(const char* out_path, int megabytes) {
  const size_t total = size_t(megabytes) << 20;
  std::vector<std::string> files;
  size_t sum = 0;
  for (uint32_t i = 0; sum < total; ++i) {
    size_t n = size_t(1024) << (i % 13);  // 1 KiB .. 4 MiB
    n = std::min(n + i * 37, total - sum);
    files.push_back(MixedFile(n, i));
    sum += n;
  }
  std::string script = MixedFile(200000, 99999);
  std::vector<uint8_t> engine = testing_pe::MakeExecutable(6);

  std::vector<uint8_t> reference;
  double one_core = 0;
  for (int threads : {1, 0}) {
    ArchiveSettings settings;
    settings.threads = threads;
    // Enciphered blocks cost a Blowfish pass on both sides of the decode
    // comparison; ORV_BENCH_STREAM_CIPHER=1 measures that mode.
    const char* cipher = std::getenv("ORV_BENCH_STREAM_CIPHER");
    settings.product_flags2 = (cipher && *cipher == '1') ? Mask(Pf2::kEnciphered) : 0;
    auto t0 = Clock::now();
    ArchiveWriter writer(settings);
    writer.SetScript(script);
    for (const std::string& f : files) writer.AddRecord(f, static_cast<int32_t>(f.size()));
    ArchiveParts parts;
    std::string error;
    std::vector<uint8_t> installer;
    if (!writer.Finish(parts, error) || !BuildInstaller(engine, parts, installer, error)) {
      std::fprintf(stderr, "pack failed: %s\n", error.c_str());
      return 1;
    }
    double t = Seconds(t0);
    int used = threads ? threads : DefaultThreads();
    std::printf("pack  %3d thread(s)   %7.2f s  %7.1f MB/s  (%d blocks, %.1f MB -> %.1f MB)\n", used, t,
                double(sum) / t / 1e6, writer.block_count(), double(sum) / 1e6, double(installer.size()) / 1e6);
    if (threads == 1) {
      one_core = t;
      reference = std::move(installer);
    } else {
      std::printf("pack  speed-up with %d cores against one: %.2fx; output %s\n", used, one_core / t,
                  installer == reference ? "byte-identical" : "DIFFERS");
      if (installer != reference) return 1;
    }
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(reference.data()), static_cast<std::streamsize>(reference.size()));
  return out ? 0 : 1;
}

int Decode(const char* path) {
  int fd = open(path, O_RDONLY);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  // The payload is read from a read-only mapping, as the engine reads its
  // mapped section.
  auto* file = static_cast<const uint8_t*>(mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0));
  if (file == MAP_FAILED) return 1;
  MemoryImageFile image_file({file, size_t(st.st_size)});
  SetupSection section;
  ArchiveHeader header;
  if (LocateSetupSection(image_file, section) != kArchiveOk) return 1;
  std::span<const uint8_t> bytes(file + section.pointer_to_raw_data, MappedSectionExtent(section));
  if (ParseArchiveHeader(bytes, header) != kArchiveOk) return 1;
  Blowfish cipher;
  const Blowfish* key = nullptr;
  if (header.enciphered()) {
    cipher.SetKey(header.cipher_key, kCipherKeyBytes);
    key = &cipher;
  }
  std::span<const uint8_t> area;
  if (LocateMappedDataArea(bytes, header, area) != kArchiveOk) return 1;
  const int64_t heap_before = HeapInUse();
  const long rss_before = PeakRssKb();

  // The data-area checksum, once before the first block.
  auto t0 = Clock::now();
  if (Checksum(area.data(), area.size()) != header.data_area_checksum) return 1;
  double checksum_time = Seconds(t0);

  // The stream reader: block checksum, decipher, inflate, records handed
  // out as views into their blocks (what a caller that writes each record
  // before it takes the next one uses).
  t0 = Clock::now();
  DataAreaReader reader;
  reader.Start(area, key, true);
  int64_t plain = 0, heap_peak = 0;
  for (int i = 0; i < header.file_count; ++i) {
    std::span<const uint8_t> record;
    if (int e = reader.NextRecord(record)) {
      std::fprintf(stderr, "decode failed with error %d\n", e);
      return 1;
    }
    plain += static_cast<int64_t>(record.size());
    heap_peak = std::max(heap_peak, HeapInUse() - heap_before);
  }
  if (reader.EndOfDataArea() != kArchiveOk) return 1;
  double stream_time = Seconds(t0);

  // The same with every record copied out into one reused buffer (what a
  // caller that keeps the record past the next one pays).
  t0 = Clock::now();
  reader.Start(area, key, true);
  String record;
  for (int i = 0; i < header.file_count; ++i)
    if (reader.NextRecord(record)) return 1;
  if (reader.EndOfDataArea() != kArchiveOk) return 1;
  double copy_time = Seconds(t0);

  // Plain zlib over the same blocks, into one reused buffer: first called
  // as the reader calls it (16 KiB pieces, no flushing), then in one call.
  std::vector<uint8_t> out(4u << 20);
  double zlib_time[2] = {0, 0};
  int64_t zlib_plain = 0;
  for (int one_call = 0; one_call < 2; ++one_call) {
    t0 = Clock::now();
    zlib_plain = 0;
    for (size_t p = 0; p + 8 <= area.size();) {
      uint32_t a = LoadU32(area.data() + p);
      const uint8_t* stored = area.data() + p + 8;
      p += 8 + a;
      String deciphered;
      if (key) {
        deciphered = String::FromBytes(stored, a);
        DecipherBuffer(*key, deciphered);
        stored = deciphered.bytes();
        a = static_cast<uint32_t>(deciphered.length());
      }
      z_stream z = {};
      inflateInit(&z);
      z.next_in = const_cast<Bytef*>(stored);
      z.next_out = out.data();
      if (one_call) {
        z.avail_in = a;
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
      } else {
        for (uint32_t fed = 0; fed < a;) {
          uInt piece = std::min<uint32_t>(kInflatePiece, a - fed);
          z.avail_in = piece;
          fed += piece;
          do {
            z.avail_out = kInflatePiece;
            inflate(&z, Z_NO_FLUSH);
          } while (z.avail_out == 0);
        }
      }
      zlib_plain += static_cast<int64_t>(z.total_out);
      inflateEnd(&z);
    }
    zlib_time[one_call] = Seconds(t0);
  }
  if (zlib_plain != plain + 4 * int64_t(header.file_count)) std::fprintf(stderr, "size mismatch\n");

  std::printf("decode %s blocks, data-area checksum %.3f s (%.0f MB/s of stored bytes)\n",
              key ? "enciphered" : "scrambled-script", checksum_time, double(area.size()) / checksum_time / 1e6);
  std::printf("decode stream reader   %7.3f s  %7.1f MB/s  (%d records, %.1f MB)\n", stream_time,
              double(plain) / stream_time / 1e6, header.file_count, double(plain) / 1e6);
  std::printf("decode plain zlib, 16 KiB pieces  %7.3f s  %7.1f MB/s  (same blocks, same run)\n", zlib_time[0],
              double(zlib_plain) / zlib_time[0] / 1e6);
  std::printf("decode plain zlib, one call        %7.3f s  %7.1f MB/s\n", zlib_time[1],
              double(zlib_plain) / zlib_time[1] / 1e6);
  std::printf("decode stream reader, records copied out  %7.3f s\n", copy_time);
  std::printf("decode ratio stream reader / plain zlib time: %.2f (pieces), %.2f (one call); "
              "records copied out: %.2f (pieces)\n",
              stream_time / zlib_time[0], stream_time / zlib_time[1], copy_time / zlib_time[0]);
  std::printf("decode peak heap of the reader: %.1f MB; peak RSS %.1f MB (%.1f MB before decoding, "
              "the mapped payload counts as it is read)\n",
              double(heap_peak) / 1e6, double(PeakRssKb()) / 1e3, double(rss_before) / 1e3);
  munmap(const_cast<uint8_t*>(file), size_t(st.st_size));
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "pack") == 0) return Pack(argv[2], argc >= 4 ? std::atoi(argv[3]) : 200);
  if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2]);
  std::fprintf(stderr, "usage: stream_bench pack OUT [MB] | decode FILE\n");
  return 2;
}
