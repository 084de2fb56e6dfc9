/*
 * Checks the log events of an installer build by handing the emit functions a sink that records
 * each event as text, or one that throws on each event.
 */
#include "installer/build_events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace installer {
namespace {

struct Recorder : EventSink {
  std::vector<std::string> lines;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // ordered_json dumps its keys in insertion order, so comparing these lines as text also pins
    // "level" before "message".
    lines.push_back(std::string(event) + " " + payload.dump());
  }
};

struct Refusing : EventSink {
  void emit(std::string_view, const nlohmann::ordered_json&) override { throw std::runtime_error("no window"); }
};

TEST(BuildEvents, DownloadBandRoundsHalvesAwayFromZero) {
  // The pairs fit 50 + 0.3 * download: 15 gives 54.5 and 95 gives 78.5, where rounding halves to
  // even would yield 54 and 78.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 50}, {1, 50}, {2, 51}, {4, 51}, {5, 52}, {8, 52}, {15, 55}, {18, 55},
      {49, 65}, {51, 65}, {95, 79}, {98, 79}, {99, 80},
  };
  for (auto [download, line] : cases) EXPECT_EQ(webview2_band_percent(download), line) << download;
}

TEST(BuildEvents, PayloadsKeepLevelThenMessage) {
  Recorder sink;
  emit_nsis_info(sink, "准备打包  v");
  emit_nsis_progress(sink, 40, "查找 NSIS 编译器...");
  // 15 is sent as 55, and the "|" inside the message stays unescaped, so only the first "|" ends
  // the percentage.
  emit_webview2_download_progress(sink, 15, "a|b");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{
                            R"(nsis-log {"level":"info","message":"准备打包  v"})",
                            R"(nsis-log {"level":"progress","message":"40|查找 NSIS 编译器..."})",
                            R"(nsis-log {"level":"progress","message":"55|a|b"})",
                        }));
}

TEST(BuildEvents, AFailingSinkIsIgnored) {
  Refusing sink;
  EXPECT_NO_THROW(emit_nsis_progress(sink, 5, "x"));
}

}  // namespace
}  // namespace installer
