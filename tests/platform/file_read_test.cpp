#include "platform/file_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <numeric>

#include "support/fifo.h"
#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Paths that are not regular files are answered at once: a pipe without a writer would block an
// ordinary open forever, and /dev/zero would be read until memory runs out.
TEST(FileReader, RefusesEverythingButARegularFile) {
  support::TempTree tree;
  const auto fifo = support::make_fifo(tree / "pipe");
  struct Case {
    fs::path path;
    FileErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {fifo, FileErrorKind::NotRegular, "Not a regular file"},
      {"/dev/zero", FileErrorKind::NotRegular, "Not a regular file"},
      {tree.root(), FileErrorKind::NotRegular, "Is a directory"},
      {tree / "missing", FileErrorKind::Open, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto whole = read_regular_file(c.path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.path;
    ASSERT_FALSE(whole.has_value()) << c.path;
    EXPECT_EQ(whole.error().kind, c.kind) << c.path;
    EXPECT_EQ(whole.error().text, c.text) << c.path;
    EXPECT_FALSE(FileReader::open(c.path).has_value()) << c.path;
  }
}

TEST(FileReader, StreamsIntoTheCallersBuffersToTheEnd) {
  support::TempTree tree;
  std::string content(100000, '\0');
  std::iota(content.begin(), content.end(), '\0');
  const auto path = tree.write("data.bin", content);

  auto reader = FileReader::open(path);
  ASSERT_TRUE(reader.has_value()) << reader.error().text;
  EXPECT_EQ(reader->size_at_open(), content.size());
  std::string seen;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto got = reader->read_full(buffer);
    ASSERT_TRUE(got.has_value());
    seen.append(reinterpret_cast<const char*>(buffer.data()), *got);
    if (*got < buffer.size()) break;
  }
  EXPECT_EQ(seen, content);
  auto after = reader->read_some(buffer);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, 0u);

  auto whole = read_regular_file(path);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(std::string(whole->begin(), whole->end()), content);
  // Files of /proc report a size of 0 and still have content.
  auto proc = read_regular_file("/proc/self/status");
  ASSERT_TRUE(proc.has_value()) << proc.error().text;
  EXPECT_FALSE(proc->empty());
}

// A limited read stops one byte past the limit, whatever the size seen at open says: a file of
// /proc reports 0 and goes on, so only the bytes read tell.
TEST(FileReader, ALimitedReadRefusesWhatIsLongerThanTheLimit) {
  support::TempTree tree;
  const auto exact = tree.write("exact.txt", std::string(4096, 'x'));
  const auto longer = tree.write("longer.txt", std::string(4097, 'x'));
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string error;  // "" = read whole
  };
  const Case cases[] = {
      {exact, 4096, ""},
      {longer, 4096, "File too large"},
      {longer, 0, "File too large"},
      {exact, std::numeric_limits<std::uint64_t>::max(), ""},
      {"/proc/self/status", 8, "File too large"},
      {"/proc/self/status", 1 << 20, ""},
      {"/dev/zero", 1 << 20, "Not a regular file"},
  };
  for (const auto& c : cases) {
    auto whole = read_regular_file(c.path, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(whole.has_value()) << c.path << " " << whole.error().text;
      EXPECT_EQ(whole->size(), c.path == exact ? 4096u : whole->size()) << c.path;
      EXPECT_FALSE(whole->empty()) << c.path;
    } else {
      ASSERT_FALSE(whole.has_value()) << c.path << " " << c.limit;
      EXPECT_EQ(whole.error().text, c.error) << c.path << " " << c.limit;
      EXPECT_EQ(whole.error().kind, c.error == "File too large" ? FileErrorKind::TooLarge : FileErrorKind::NotRegular);
    }
  }
}

}  // namespace
}  // namespace platform
