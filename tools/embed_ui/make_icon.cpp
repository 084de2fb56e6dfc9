// Build step: writes the program's window icon (shell/app/window_icon.h, the one the window shows) as
// a PNG picture for the desktop entry and the package:
//   make_icon <output folder>      writes <output>/brisolet.png
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "shell/app/window_icon.h"

namespace fs = std::filesystem;

namespace {

// Width and height alike: png() sizes its row loop and header from this, and main refuses an icon
// of different dimensions.
constexpr int kSize = 512;

// Appends v with the highest byte first, as PNG requires; each cast keeps only the low 8 bits, so
// 512 becomes 00 00 02 00.
void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// type must point to at least four characters. The length counts data alone, while the CRC covers
// type and data, hence the joined body.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// Expects exactly kSize * kSize * 4 bytes, row by row from the top; main checks this before
// calling.
std::string png(const std::vector<std::uint8_t>& rgba) {
  std::string raw;
  for (int y = 0; y < kSize; ++y) {
    raw += '\0';  // filter type None
    // With its filter byte each row takes 2049 bytes, so raw ends at 512 * 2049 = 1049088.
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * kSize * 4]), kSize * 4);
  }
  // Worst-case room for the output; compress2 then overwrites packed_size with the length really
  // used, and the resize drops the unused tail.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, kSize);
  put_u32(header, kSize);
  // The explicit length matters, since the zero bytes would otherwise end the string early.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

// Returns true without touching the file when its content already matches, which keeps its
// modification time. A missing file fails the stream check and gets written.
bool write_if_changed(const fs::path& path, const std::string& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) {
      if (old == bytes) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon <output folder>\n");
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  std::error_code ec;
  // With ec nothing is thrown here; a folder that could not be made shows up as a failed write
  // below.
  fs::create_directories(out, ec);
  const shell::WindowIcon icon = shell::default_window_icon();
  if (icon.width != kSize || icon.height != kSize || icon.rgba.size() != static_cast<std::size_t>(kSize) * kSize * 4) {
    std::fprintf(stderr, "make_icon: the window icon is not 512 x 512 RGBA\n");
    return 1;
  }
  const std::vector<std::uint8_t> rgba(icon.rgba.begin(), icon.rgba.end());
  if (!write_if_changed(out / "brisolet.png", png(rgba))) {
    std::fprintf(stderr, "make_icon: cannot write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
