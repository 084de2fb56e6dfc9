// The hashing worker gives the digest of every buffer handed over, in order, whatever the pieces'
// lengths and however often the ring wraps round; a worker dropped midway stops without hanging.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/digest_worker.h"
#include "crypto/digests.h"

namespace {

std::vector<std::uint8_t> stream_of(std::size_t size) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return b;
}

TEST(Sha256Worker, TheDigestIsThatOfAllPiecesInOrder) {
  struct Case {
    const char* name;
    std::size_t buffers, buffer_size, total, piece;
  };
  const Case cases[] = {
      {"nothing handed over", 2, 64, 0, 64},
      {"one short piece", 2, 64, 10, 64},
      {"full buffers, the ring wraps many times", 2, 4096, 4096 * 37, 4096},
      {"uneven pieces in a longer ring", 5, 1000, 99'991, 997},
      {"a ring of one is made two", 1, 256, 256 * 9 + 3, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = stream_of(c.total);
    auto worker = crypto::Sha256Worker::start(c.buffers, c.buffer_size);
    ASSERT_TRUE(worker) << worker.error();
    for (std::size_t at = 0; at < c.total;) {
      const std::size_t n = std::min(c.piece, c.total - at);
      auto buffer = (*worker)->next();
      ASSERT_EQ(buffer.size(), c.buffer_size);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
      (*worker)->hand_over(n);
      at += n;
    }
    EXPECT_EQ((*worker)->finish(), crypto::sha256(bytes));
  }
}

TEST(Sha256Worker, AWorkerDroppedBeforeFinishingStops) {
  auto worker = crypto::Sha256Worker::start(3, 1 << 16);
  ASSERT_TRUE(worker) << worker.error();
  for (int i = 0; i < 3; ++i) {
    auto buffer = (*worker)->next();
    std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(i));
    (*worker)->hand_over(buffer.size());
  }
  worker->reset();  // must return, with pieces still waiting or being hashed
  SUCCEED();
}

}  // namespace
