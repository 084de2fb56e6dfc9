// The executable version reader against real images written by makensis and by the mingw-w64
// resource compiler and linker, against images with one fault each built here byte by byte, and
// against exiftool's reading of the same files. No image is kept in the source tree: every one is
// made in a temporary folder when the suite starts.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/pe_version.h"
#include "platform/private_temp_dir.h"
#include "platform/process.h"
#include "support/fifo.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Running the tools

struct ToolRun {
  int status = -1;     // exit code, or -1 when the tool did not exit normally
  std::string output;  // stdout and stderr together
};

// Runs `argv` in `cwd` with stdin from /dev/null, through the program's own child runner; stderr
// follows stdout unless `stdout_only`.
ToolRun run_tool(const std::vector<std::string>& argv, const fs::path& cwd, bool stdout_only = false) {
  std::vector<std::string> args{"-c", "cd \"$0\" && exec \"$@\"", cwd.string()};
  args.insert(args.end(), argv.begin(), argv.end());
  auto done = platform::run_process("/bin/sh", args);
  ToolRun run;
  if (!done) return run;
  run.output = stdout_only ? done->out : done->out + done->err;
  if (done->exited) run.status = done->exit_code;
  return run;
}

bool have_tool(const std::string& name) {
  return run_tool({"sh", "-c", "command -v " + name}, fs::temp_directory_path()).status == 0;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Images built byte by byte: DOS header, PE headers, one ".rsrc" section holding a resource tree
// RT_VERSION / 1 / 0x409 and the version block. The offsets of every structure are kept so that
// a case can break exactly one of them.

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// VS_VERSIONINFO with the key, and with a VS_FIXEDFILEINFO when `file_version` is given.
Bytes version_block(std::optional<installer::FileVersion> file_version) {
  Bytes b(40, 0);
  const std::string key = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < key.size(); ++i) b[6 + 2 * i] = static_cast<std::uint8_t>(key[i]);
  if (file_version) {
    b.resize(92, 0);
    put16(b, 2, 52);
    put32(b, 40, 0xFEEF04BD);
    put32(b, 44, 0x00010000);
    put32(b, 48, file_version->ms);
    put32(b, 52, file_version->ls);
    put32(b, 56, 0x00090008);  // product version 9.8.7.6: must not be what is read
    put32(b, 60, 0x00070006);
    put32(b, 72, 0x00040004);  // VOS_NT_WINDOWS32
    put32(b, 76, 1);           // VFT_APP
  }
  put16(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

struct BuiltImage {
  Bytes bytes;
  std::size_t nt = 0x40;  // "PE\0\0"
  std::size_t file_header = 0x44;
  std::size_t optional = 0x58;
  std::size_t directories = 0;  // data directory table
  std::size_t section = 0;      // the section header
  std::size_t rsrc = 0x200;     // file offset of the resource section
  std::size_t root = 0x200;     // resource directories and entries, as file offsets
  std::size_t name_dir = 0x218;
  std::size_t lang_dir = 0x230;
  std::size_t data_entry = 0x248;
  std::size_t block = 0x258;
};

constexpr std::uint32_t kRsrcRva = 0x1000;

BuiltImage build_image(bool pe64, const Bytes& block) {
  BuiltImage img;
  const std::size_t optional_size = pe64 ? 240 : 224;
  img.directories = img.optional + (pe64 ? 112 : 96);
  img.section = img.optional + optional_size;
  const std::size_t rsrc_size = (img.block - img.rsrc) + block.size();
  const std::size_t raw_size = (rsrc_size + 0x1FF) & ~std::size_t{0x1FF};
  Bytes& b = img.bytes;
  b.assign(img.rsrc + raw_size, 0);

  b[0] = 'M';
  b[1] = 'Z';
  put16(b, 2, static_cast<std::uint32_t>(b.size() % 512));          // bytes in the last page
  put16(b, 4, static_cast<std::uint32_t>((b.size() + 511) / 512));  // pages
  put32(b, 0x3C, static_cast<std::uint32_t>(img.nt));
  b[img.nt] = 'P';
  b[img.nt + 1] = 'E';
  put16(b, img.file_header, pe64 ? 0x8664 : 0x14C);
  put16(b, img.file_header + 2, 1);
  put16(b, img.file_header + 16, static_cast<std::uint32_t>(optional_size));
  put16(b, img.file_header + 18, pe64 ? 0x0022 : 0x0102);

  const std::size_t o = img.optional;
  put16(b, o, pe64 ? 0x20B : 0x10B);
  put32(b, o + 16, kRsrcRva);  // entry point: never run
  if (pe64) {
    put32(b, o + 28, 0x1);  // ImageBase 0x140000000
  } else {
    put32(b, o + 28, 0x400000);
  }
  put32(b, o + 32, 0x1000);  // SectionAlignment
  put32(b, o + 36, 0x200);   // FileAlignment
  put16(b, o + 40, 4);
  put16(b, o + 48, 4);
  put32(b, o + 56, 0x2000);  // SizeOfImage
  put32(b, o + 60, 0x200);   // SizeOfHeaders
  put16(b, o + 68, 2);       // Windows GUI
  put32(b, o + (pe64 ? 108 : 92), 16);
  put32(b, img.directories + 16, kRsrcRva);
  put32(b, img.directories + 20, static_cast<std::uint32_t>(rsrc_size));

  const std::string name = ".rsrc";
  for (std::size_t i = 0; i < name.size(); ++i) b[img.section + i] = static_cast<std::uint8_t>(name[i]);
  put32(b, img.section + 8, static_cast<std::uint32_t>(rsrc_size));
  put32(b, img.section + 12, kRsrcRva);
  put32(b, img.section + 16, static_cast<std::uint32_t>(raw_size));
  put32(b, img.section + 20, static_cast<std::uint32_t>(img.rsrc));
  put32(b, img.section + 36, 0x40000040);  // initialised data, readable

  auto rel = [&](std::size_t file_offset) { return static_cast<std::uint32_t>(file_offset - img.rsrc); };
  put16(b, img.root + 14, 1);
  put32(b, img.root + 16, 16);  // RT_VERSION
  put32(b, img.root + 20, 0x80000000 | rel(img.name_dir));
  put16(b, img.name_dir + 14, 1);
  put32(b, img.name_dir + 16, 1);
  put32(b, img.name_dir + 20, 0x80000000 | rel(img.lang_dir));
  put16(b, img.lang_dir + 14, 1);
  put32(b, img.lang_dir + 16, 0x409);
  put32(b, img.lang_dir + 20, rel(img.data_entry));
  put32(b, img.data_entry, kRsrcRva + rel(img.block));
  put32(b, img.data_entry + 4, static_cast<std::uint32_t>(block.size()));
  std::copy(block.begin(), block.end(), b.begin() + static_cast<std::ptrdiff_t>(img.block));
  return img;
}

const installer::FileVersion k2401{0x00020004, 0x00000001};

// ---------------------------------------------------------------------------------------------
// Images written by the real tools

struct ToolImage {
  std::string name;
  std::string expected;  // the answer of read_exe_version, version or failure text
};

const std::string kNotPe64 = "not a PE32+ image: optional header magic is 0x10b";
const std::string kNoFixedPart = "无固定版本信息";

std::string nsis_script(const std::string& target, const std::string& version_lines, const std::string& out) {
  return "Unicode true\nTarget " + target + "\nOutFile \"" + out + "\"\nRequestExecutionLevel user\n" + version_lines +
         "Section\nSectionEnd\n";
}

class ToolImages {
 public:
  static ToolImages& get() {
    static ToolImages images;
    return images;
  }

  const fs::path& folder() const { return folder_; }
  const std::vector<ToolImage>& images() const { return images_; }
  const std::string& problem() const { return problem_; }

 private:
  ToolImages() {
    auto made = platform::make_unique_private_dir(platform::temp_directory(), "brisolet-pe");
    if (!made) {
      problem_ = "no temporary folder: " + made.error();
      return;
    }
    folder_ = made->path();
    guard_ = std::move(*made);
    for (const char* tool : {"makensis", "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-as", "x86_64-w64-mingw32-ld",
                             "i686-w64-mingw32-windres", "i686-w64-mingw32-as", "i686-w64-mingw32-ld", "exiftool"}) {
      if (!have_tool(tool)) {
        problem_ = std::string(tool) + " is missing: scripts/bootstrap test installs it";
        return;
      }
    }
    make_nsis();
    make_mingw();
  }
  void check(const ToolRun& run, const std::string& what) {
    if (run.status != 0 && problem_.empty()) problem_ = what + " failed: " + run.output;
  }

  void make_nsis() {
    const std::string both =
        "VIProductVersion \"3.2.1.0\"\nVIFileVersion \"2.4.0.1\"\nVIAddVersionKey \"ProductName\" \"x\"\n";
    const std::string product_only = "VIProductVersion \"3.2.1.0\"\nVIAddVersionKey \"ProductName\" \"x\"\n";
    struct Case {
      std::string name, target, lines, expected;
    };
    const std::vector<Case> cases = {
        {"nsis32-file-version.exe", "x86-unicode", both, "2.4.0.1"},
        {"nsis64-file-version.exe", "amd64-unicode", both, "2.4.0.1"},
        // Without VIFileVersion, makensis writes the product version into the file version.
        {"nsis32-product-version.exe", "x86-unicode", product_only, "3.2.1.0"},
        {"nsis64-product-version.exe", "amd64-unicode", product_only, "3.2.1.0"},
        {"nsis32-no-version.exe", "x86-unicode", "", kNotPe64},
        {"nsis64-no-version.exe", "amd64-unicode", "", "image has no version resource"},
    };
    for (const auto& c : cases) {
      const fs::path script = folder_ / (c.name + ".nsi");
      write_file(script, nsis_script(c.target, c.lines, (folder_ / c.name).string()));
      check(run_tool({"makensis", "-V1", script.string()}, folder_), "makensis " + c.name);
      images_.push_back({c.name, c.expected});
    }
  }

  void make_mingw() {
    write_file(folder_ / "start.s", ".globl _start\n_start:\n ret\n");
    // A VS_VERSIONINFO without a fixed part, linked in as raw resource data of type 16.
    write_bytes(folder_ / "no-fixed.bin", version_block(std::nullopt));
    auto info = [](const std::string& id, const std::string& file, const std::string& product) {
      return id + " VERSIONINFO\nFILEVERSION " + file + "\nPRODUCTVERSION " + product +
             "\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904B0\"\n  BEGIN\n"
             "   VALUE \"FileVersion\", \"8.8.8.8\"\n  END\n END\nEND\n";
    };
    struct Case {
      std::string stem, rc, pe64, pe32;  // rc empty: an image without resources
    };
    const std::vector<Case> cases = {
        {"max", info("1", "65535,65535,65535,65535", "9,8,7,6"), "65535.65535.65535.65535", "65535.65535.65535.65535"},
        {"zero", info("1", "0,0,0,0", "9,8,7,6"), "0.0.0.0", "0.0.0.0"},
        {"mixed", info("1", "1,0,65535,10", "0,0,0,0"), "1.0.65535.10", "1.0.65535.10"},
        // Two version resources: the first in directory order (the lower id) counts.
        {"two", info("7", "7,0,0,0", "7,0,0,0") + info("3", "3,0,0,0", "3,0,0,0"), "3.0.0.0", "3.0.0.0"},
        {"no-fixed", "1 16 \"no-fixed.bin\"\n", kNoFixedPart, kNotPe64},
        {"other-resource", "1 RCDATA { \"data\" }\n", "image has no version resource", kNotPe64},
        {"no-resources", "", "image has no resource directory", kNotPe64},
    };
    for (const auto& [arch, pe64] : {std::pair{std::string("x86_64"), true}, std::pair{std::string("i686"), false}}) {
      const std::string tool = arch + "-w64-mingw32-";
      const std::string start = "start-" + arch + ".o";
      check(run_tool({tool + "as", "-o", start, "start.s"}, folder_), "as " + arch);
      for (const auto& c : cases) {
        const std::string name = "mingw-" + arch + "-" + c.stem + ".exe";
        std::vector<std::string> link = {tool + "ld", "-o", name, "-e", "_start", start};
        if (!c.rc.empty()) {
          const std::string rc = c.stem + "-" + arch + ".rc";
          const std::string object = c.stem + "-" + arch + "-res.o";
          write_file(folder_ / rc, c.rc);
          // The resource scripts use no preprocessor features, and no C compiler is installed.
          check(run_tool({tool + "windres", "--preprocessor=cat", "-i", rc, "-o", object}, folder_), "windres " + name);
          link.push_back(object);
        }
        check(run_tool(link, folder_), "ld " + name);
        images_.push_back({name, pe64 ? c.pe64 : c.pe32});
      }
    }
  }

  platform::TempFolder guard_;  // removes the folder with the images
  fs::path folder_;
  std::vector<ToolImage> images_;
  std::string problem_;
};

std::string answer_text(const std::expected<std::string, std::string>& answer) {
  return answer ? *answer : answer.error();
}

TEST(ReadExeVersion, ImagesWrittenByMakensisAndMingw) {
  const auto& tools = ToolImages::get();
  ASSERT_EQ(tools.problem(), "");
  for (const auto& image : tools.images()) {
    EXPECT_EQ(answer_text(installer::read_exe_version((tools.folder() / image.name).string())), image.expected)
        << image.name;
  }
}

// Each reader refuses the other kind of image by its magic, so read_exe_version's order matters
// only for which failure is reported.
TEST(ReadFileVersion, EachReaderTakesOnlyItsOwnKind) {
  for (const bool pe64 : {false, true}) {
    const Bytes image = build_image(pe64, version_block(k2401)).bytes;
    const auto v32 = installer::read_file_version_pe32(image);
    const auto v64 = installer::read_file_version_pe64(image);
    const auto& good = pe64 ? v64 : v32;
    const auto& bad = pe64 ? v32 : v64;
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(good->ms, k2401.ms);
    EXPECT_EQ(good->ls, k2401.ls);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), pe64 ? "not a PE32 image: optional header magic is 0x20b" : kNotPe64);
  }
}

TEST(FormatFileVersion, HalvesOfEachWordInDecimal) {
  struct Case {
    installer::FileVersion version;
    const char* text;
  };
  const Case cases[] = {
      {{0x00020004, 0x00000001}, "2.4.0.1"},
      {{0, 0}, "0.0.0.0"},
      {{0xFFFFFFFF, 0xFFFFFFFF}, "65535.65535.65535.65535"},
      {{0x000A0000, 0x0100FFFF}, "10.0.256.65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer::format_file_version(c.version), c.text);
}

// One fault per case in an otherwise valid PE32+ image. Each answers its own description, or the
// version where the fault is one the reader tolerates, and none reads past the bytes (the
// sanitizer build checks the latter).
// `exiftool_reads_it`: exiftool still finds a version there, because it looks for the section named
// ".rsrc" instead of the resource directory the image declares, reads 52 bytes as the fixed part
// whatever its declared length, and checks neither the optional-header magic, nor the block's
// length against its data, nor the fixed part's signature. We refuse those images.
struct Damage {
  const char* name;
  std::function<void(BuiltImage&)> apply;
  std::string expected;
  bool exiftool_reads_it = false;
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> cases = {
      {"truncated DOS header", [](BuiltImage& i) { i.bytes.resize(0x30); }, "file is too small for a DOS header"},
      {"empty file", [](BuiltImage& i) { i.bytes.clear(); }, "file is too small for a DOS header"},
      {"not MZ", [](BuiltImage& i) { i.bytes[0] = 'Z'; }, "missing DOS signature \"MZ\""},
      {"PE offset past the end", [](BuiltImage& i) { put32(i.bytes, 0x3C, 0xFFFFFFF0); },
       "PE header offset 0xfffffff0 is out of bounds"},
      {"PE offset leaves no file header",
       [](BuiltImage& i) { put32(i.bytes, 0x3C, static_cast<std::uint32_t>(i.bytes.size() - 10)); },
       "PE header offset 0x3f6 is out of bounds"},
      {"no PE signature", [](BuiltImage& i) { i.bytes[i.nt + 1] = 'X'; }, "missing PE signature"},
      {"optional header size 0", [](BuiltImage& i) { put16(i.bytes, i.file_header + 16, 0); },
       "optional header is truncated"},
      {"optional header shorter than its fields", [](BuiltImage& i) { put16(i.bytes, i.file_header + 16, 100); },
       "optional header is truncated"},
      {"file ends inside the optional header", [](BuiltImage& i) { i.bytes.resize(i.optional + 60); },
       "optional header is truncated"},
      {"unknown magic", [](BuiltImage& i) { put16(i.bytes, i.optional, 0x107); },
       "not a PE32+ image: optional header magic is 0x107", true},
      {"directory count past the optional header", [](BuiltImage& i) { put32(i.bytes, i.optional + 108, 0xFFFFFFFF); },
       "2.4.0.1"},
      {"directory count past a short optional header",
       [](BuiltImage& i) {
         put16(i.bytes, i.file_header + 16, 112 + 16);
         put32(i.bytes, i.optional + 108, 16);
       },
       "image has no resource directory"},
      {"no resource directory slot", [](BuiltImage& i) { put32(i.bytes, i.optional + 108, 2); },
       "image has no resource directory", true},
      {"empty resource directory", [](BuiltImage& i) { put32(i.bytes, i.directories + 16, 0); },
       "image has no resource directory", true},
      {"section table past the end", [](BuiltImage& i) { put16(i.bytes, i.file_header + 2, 0xFFFF); },
       "section table is out of bounds"},
      {"resources outside every section", [](BuiltImage& i) { put32(i.bytes, i.directories + 16, 0x9000); },
       "resource directory RVA 0x9000 is not in the file data of any section", true},
      {"section data past the end of the file", [](BuiltImage& i) { put32(i.bytes, i.section + 20, 0xFFFFFE00); },
       "resource directory RVA 0x1000 is not in the file data of any section"},
      {"section with no file data", [](BuiltImage& i) { put32(i.bytes, i.section + 16, 0); },
       "resource directory RVA 0x1000 is not in the file data of any section"},
      // Address arithmetic must not wrap: a section at the top of the address space holds
      // only the addresses above its start.
      {"section at the top of the address space",
       [](BuiltImage& i) {
         put32(i.bytes, i.section + 8, 0x2000);
         put32(i.bytes, i.section + 12, 0xFFFFF000);
         put32(i.bytes, i.directories + 16, 0xFFFFF000);
         put32(i.bytes, i.data_entry, 0xFFFFF058);
       },
       "2.4.0.1"},
      {"address below a section that ends past the top",
       [](BuiltImage& i) {
         put32(i.bytes, i.section + 8, 0x2000);
         put32(i.bytes, i.section + 12, 0xFFFFF000);
         put32(i.bytes, i.directories + 16, 0x800);
       },
       "resource directory RVA 0x800 is not in the file data of any section"},
      {"root entry count past the section", [](BuiltImage& i) { put16(i.bytes, i.root + 12, 0xFFFF); },
       "resource directory entries at offset 0x0 are out of bounds"},
      {"no version type", [](BuiltImage& i) { put32(i.bytes, i.root + 16, 3); }, "image has no version resource"},
      {"version type as a named entry", [](BuiltImage& i) { put32(i.bytes, i.root + 16, 0x80000010); },
       "image has no version resource"},
      {"version type pointing at data", [](BuiltImage& i) { put32(i.bytes, i.root + 20, 0x18); },
       "version resource type entry is not a directory"},
      {"name directory past the end", [](BuiltImage& i) { put32(i.bytes, i.root + 20, 0xFFFFFFFF); },
       "resource directory at offset 0x7fffffff is out of bounds"},
      {"no names", [](BuiltImage& i) { put16(i.bytes, i.name_dir + 14, 0); }, "image has no version resource"},
      {"name pointing at data", [](BuiltImage& i) { put32(i.bytes, i.name_dir + 20, 0x30); },
       "version resource name entry is not a directory"},
      {"name pointing back at the root", [](BuiltImage& i) { put32(i.bytes, i.name_dir + 20, 0x80000000); },
       "version resource language entry is not a data entry"},
      {"language pointing back at the root", [](BuiltImage& i) { put32(i.bytes, i.lang_dir + 20, 0x80000000); },
       "version resource language entry is not a data entry"},
      {"no languages", [](BuiltImage& i) { put16(i.bytes, i.lang_dir + 14, 0); }, "image has no version resource"},
      {"data entry past the section", [](BuiltImage& i) { put32(i.bytes, i.lang_dir + 20, 0x7FFFFFF0); },
       "resource data entry at offset 0x7ffffff0 is out of bounds"},
      {"data outside every section", [](BuiltImage& i) { put32(i.bytes, i.data_entry, 0xFFFFFFFF); },
       "version resource RVA 0xffffffff is not in the file data of any section"},
      {"data size overflowing", [](BuiltImage& i) { put32(i.bytes, i.data_entry + 4, 0xFFFFFFFF); },
       "version resource of 4294967295 bytes at RVA 0x1058 runs past its section"},
      {"data cut by the end of the file", [](BuiltImage& i) { i.bytes.resize(i.block + 60); },
       "version resource of 92 bytes at RVA 0x1058 runs past its section"},
      {"data shorter than a header", [](BuiltImage& i) { put32(i.bytes, i.data_entry + 4, 4); },
       "version resource is truncated"},
      {"block length past its data", [](BuiltImage& i) { put16(i.bytes, i.block, 93); },
       "version resource length 93 exceeds its 92 bytes of data", true},
      {"block length cutting the key", [](BuiltImage& i) { put16(i.bytes, i.block, 20); },
       "version resource is truncated"},
      {"another key", [](BuiltImage& i) { i.bytes[i.block + 6] = 'W'; }, "version resource key is not VS_VERSION_INFO"},
      {"fixed part shorter than VS_FIXEDFILEINFO", [](BuiltImage& i) { put16(i.bytes, i.block + 2, 20); },
       "fixed version information is truncated", true},
      {"fixed part past the block", [](BuiltImage& i) { put16(i.bytes, i.block, 80); },
       "fixed version information is truncated", true},
      {"fixed part with another signature", [](BuiltImage& i) { put32(i.bytes, i.block + 40, 0xFEEF04BE); },
       "fixed version information has the signature 0xfeef04be", true},
      {"no fixed part", [](BuiltImage& i) { put16(i.bytes, i.block + 2, 0); }, kNoFixedPart},
  };
  return cases;
}

Bytes damaged_image(const Damage& damage) {
  BuiltImage image = build_image(true, version_block(k2401));
  damage.apply(image);
  return image.bytes;
}

TEST(ReadExeVersion, MalformedImages) {
  const auto& tools = ToolImages::get();
  ASSERT_EQ(tools.problem(), "");
  for (const auto& damage : damages()) {
    const fs::path file = tools.folder() / "damaged.exe";
    write_bytes(file, damaged_image(damage));
    EXPECT_EQ(answer_text(installer::read_exe_version(file.string())), damage.expected) << damage.name;
  }
}

// A 32-bit image whose version cannot be read reports why it is not a 64-bit image, whatever
// the fault; a good one answers its version.
TEST(ReadExeVersion, Pe32FailuresReportThePe64Attempt) {
  const auto& tools = ToolImages::get();
  ASSERT_EQ(tools.problem(), "");
  struct Case {
    const char* name;
    Bytes block;
    std::string expected;
  };
  const Case cases[] = {
      {"version", version_block(k2401), "2.4.0.1"},
      {"no fixed part", version_block(std::nullopt), kNotPe64},
      {"bad key", Bytes(92, 0), kNotPe64},
  };
  for (const auto& c : cases) {
    const fs::path file = tools.folder() / "pe32.exe";
    write_bytes(file, build_image(false, c.block).bytes);
    EXPECT_EQ(answer_text(installer::read_exe_version(file.string())), c.expected) << c.name;
  }
}

TEST(ReadExeVersion, FilesThatAreNotImages) {
  const auto& tools = ToolImages::get();
  ASSERT_EQ(tools.problem(), "");
  const fs::path text = tools.folder() / "notes.txt";
  write_file(text, std::string(100, 'x'));
  const fs::path fifo = tools.folder() / "fifo";
  support::make_fifo(fifo);
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {(tools.folder() / "missing.exe").string(), "读取文件失败: No such file or directory"},
      {tools.folder().string(), "读取文件失败: Is a directory"},
      {"", "读取文件失败: No such file or directory"},
      // The system would read the name only up to the NUL and open another file.
      {text.string() + std::string(1, '\0') + "x", "读取文件失败: Invalid argument"},
      {text.string(), "missing DOS signature \"MZ\""},
      // Neither is opened for reading: a pipe could wait for a writer forever, and the device
      // would be read until memory runs out.
      {fifo.string(), "读取文件失败: Not a regular file"},
      {"/dev/zero", "读取文件失败: Not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(installer::read_exe_version(c.path)), c.expected) << c.path;
}

// Where exiftool reads a file version, ours must be the same; and no file that exiftool finds no
// version in may get one from us.
TEST(ReadExeVersion, AgreesWithExiftool) {
  const auto& tools = ToolImages::get();
  ASSERT_EQ(tools.problem(), "");
  std::vector<std::string> names;
  for (const auto& image : tools.images()) names.push_back(image.name);
  // Byte-built images too: good ones of both kinds and the faults exiftool may read past.
  const std::vector<std::pair<std::string, BuiltImage>> built = {
      {"built32.exe", build_image(false, version_block(k2401))},
      {"built64.exe", build_image(true, version_block({{0xFFFF0000, 0x0000FFFF}}))},
      {"built64-no-fixed.exe", build_image(true, version_block(std::nullopt))},
  };
  for (const auto& [name, image] : built) {
    write_bytes(tools.folder() / name, image.bytes);
    names.push_back(name);
  }
  std::set<std::string> lenient;
  for (std::size_t i = 0; i < damages().size(); ++i) {
    names.push_back("damaged-" + std::to_string(i) + ".exe");
    if (damages()[i].exiftool_reads_it) lenient.insert(names.back());
    write_bytes(tools.folder() / names.back(), damaged_image(damages()[i]));
  }
  std::vector<std::string> argv = {"exiftool", "-j", "-FileVersionNumber"};
  argv.insert(argv.end(), names.begin(), names.end());
  const ToolRun run = run_tool(argv, tools.folder(), true);
  const auto report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_array()) << run.output;
  ASSERT_EQ(report.size(), names.size());
  int compared = 0;
  for (const auto& entry : report) {
    const std::string name = entry.at("SourceFile");
    const auto ours = installer::read_exe_version((tools.folder() / name).string());
    if (lenient.contains(name)) continue;
    if (entry.contains("FileVersionNumber")) {
      ++compared;
      EXPECT_EQ(answer_text(ours), entry["FileVersionNumber"].get<std::string>()) << name;
    } else {
      EXPECT_FALSE(ours.has_value()) << name << " " << answer_text(ours);
    }
  }
  EXPECT_GE(compared, 12);
}

}  // namespace
