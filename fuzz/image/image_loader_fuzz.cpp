// Feeds arbitrary bytes to the image loader as a file, in editions with a
// four- and a ten-byte signature and in the edition that accepts every
// keyword, at the Normal and the Engineer level. Besides the sanitizers'
// checks, a loaded file must come out with a geometry the download can use.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/ImageHeader.h"
#include "tools/ImageTool.h"

namespace {

constexpr int kBlock = 1024;  // bytes

const std::string& ScratchFile() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("fuzz_image_loader_" + std::to_string(::getpid()) + ".bin"))
                                      .string();
  return path;
}

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_image_loader: %s\n", what);
    std::abort();
  }
}

void CheckReport(const stb::imagetool::ImageReport& r, std::int64_t size) {
  if (!r.Loaded) {
    Require(r.Kind == "refused", "a refused file reported as another kind");
    return;
  }
  Require(r.Kind == "converted" || r.Kind == "qiframe" || r.Kind == "raw", "unknown kind");
  Require(r.ImageDataSize >= 0 && r.ImageDataSize % kBlock == 0, "data size not whole blocks");
  Require(r.BlockCount >= 0 && r.BlockCount % 4 == 0, "block count not a multiple of 4");
  const std::int64_t sent = static_cast<std::int64_t>(r.BlockCount) * kBlock;
  Require(sent >= r.ImageDataSize && sent - r.ImageDataSize < 4 * kBlock,
          "block count does not cover the data");
  Require(r.StartBlock >= 0, "negative start block");
  if (r.Kind != "raw") {
    Require(r.DataOffset >= 0 && r.DataOffset <= size, "payload offset beyond the file");
    if (r.ImageType != "QDBASE")
      Require(r.ImageDataSize >= size - r.DataOffset, "data size smaller than the payload");
  } else {
    Require(r.ImageDataSize >= size, "data size smaller than the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchFile();
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  for (const char* edition : {"QUIV", "TRIDELMORE", "FACTORY"}) {
    for (bool engineer : {false, true}) {
      CheckReport(stb::imagetool::InspectImageFile(path, edition, engineer),
                  static_cast<std::int64_t>(size));
    }
  }

  // The header parser on its own, for both signature lengths.
  std::vector<std::uint8_t> buffer(stb::kImageReadSize, 0);
  for (std::size_t i = 0; i < size && i < buffer.size(); ++i) buffer[i] = data[i];
  for (std::size_t signature : {4u, 10u}) {
    const stb::ParsedImageHeader h = stb::ParseConvertedHeader(buffer, signature);
    Require(h.TailLength >= 1 && h.TailLength <= stb::kMaxTailLength + 1, "tail length");
    Require(h.ModelName.size() <= static_cast<std::size_t>(h.TailLength), "model name length");
  }
  return 0;
}
