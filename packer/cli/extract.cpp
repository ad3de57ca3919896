// orvanta-pack extract: the files of an installer, read with the engine's
// archive code as verify reads them, written below the folders they
// install to (packer/extract.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "archive/install_state.h"
#include "packer/cli/cli.h"
#include "packer/extract.h"
#include "packer/product_file_build.h"

namespace orv::cli {

namespace fs = std::filesystem;

int Extract(const Options& options) {
  InstallState state;
  InstallerContents c;
  c.state = &state;
  c.keep_contents = true;  // the files are written out below
  std::vector<unsigned char> file;
  if (ReadInstallerFile(options.args[0], c, file) != 0) return 1;

  // Every path first: a refused name stops the run before anything is written.
  std::vector<std::string> paths(c.files.size());
  bool refused = false;
  for (size_t i = 0; i < c.files.size(); ++i) {
    std::string problem;
    if (ExtractedPathOf(c.files[i], state.settings, paths[i], problem)) continue;
    Error(options.args[0] + ": file " + std::to_string(i + 1) + " \"" +
          Utf16ToUtf8(NarrowToWide(c.files[i].name.view()).wview()) + "\" is refused: " + problem);
    refused = true;
  }
  if (options.list) {
    for (size_t i = 0; i < c.files.size(); ++i)
      if (!paths[i].empty())
        std::printf("%12zu  %-19s  %s\n", c.files[i].contents.size(), ExtractedDateText(c.files[i].date).c_str(),
                    paths[i].c_str());
    return refused ? 1 : 0;
  }
  if (refused) {
    Error("nothing was extracted");
    return 1;
  }

  const std::string& folder = options.args[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Error("cannot open the folder \"" + folder + "\"");
    return 1;
  }
  int64_t bytes = 0;
  for (size_t i = 0; i < c.files.size(); ++i) {
    std::string error;
    if (!WriteExtractedFile(fd, paths[i], c.files[i].contents, c.files[i].date, error)) {
      close(fd);
      Error(folder + "/" + error);
      return 1;
    }
    bytes += static_cast<int64_t>(c.files[i].contents.size());
  }
  close(fd);
  if (!options.quiet)
    std::fprintf(stderr, "Extracted %zu files (%s) into %s\n", c.files.size(), FormatBytes(bytes).c_str(),
                 folder.c_str());
  return 0;
}

}  // namespace orv::cli
