// Packing and signing a folder whose files change while it runs, against the store stand-in: a
// change before the digest the store signs, and one between that digest and the container's
// payload, each fail with the file named and leave the earlier package as it was; an unchanged
// folder gives a package that verifies. The three package outputs keep the mode of the package
// they replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>

#include "package/archive_stream.h"
#include "package/pack_web.h"
#include "package/verify.h"
#include "store/pack_and_sign.h"
#include "store/sign_zemo.h"
#include "support/standin_fixture.h"
#include "support/temp_tree.h"
#include "text/path_text.h"

namespace {

namespace fs = std::filesystem;

class PackAndSign : public support::StoreStandinTest {};

std::string content(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + (i >> 12)) & 0xff);
  return s;
}

void flip_byte(const fs::path& path, std::uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  file.get(c);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(~c));
}

TEST_F(PackAndSign, AFileThatChangesBetweenThePassesFailsAndLeavesTheEarlierPackage) {
  struct Case {
    const char* name;
    int changed_before_pass;  // 0: no change; 1: before the digest; 2: before the container
    std::size_t size;
  };
  const Case cases[] = {
      {"unchanged", 0, 6 << 20},
      {"before the digest, short archive", 1, 5000},
      {"before the digest, long archive", 1, 6 << 20},
      {"between the digest and the container, short archive", 2, 5000},
      {"between the digest and the container, long archive", 2, 6 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempTree tree;
    tree.write("web/index.html", "<h1>app</h1>");
    const fs::path changing = tree.write("web/media.bin", content(c.size));
    const fs::path output = tree.write("out/app.zemo", "earlier");
    int pass = 0;
    package::set_between_passes_hook_for_testing([&] {
      if (++pass == c.changed_before_pass) flip_byte(changing, c.size / 2);
    });
    auto packed = store::pack_and_sign_zemo(tree / "web", output, kToken, "cert-demo", std::nullopt);
    package::set_between_passes_hook_for_testing({});
    EXPECT_EQ(pass, c.changed_before_pass == 1 ? 1 : 2);
    if (c.changed_before_pass == 0) {
      ASSERT_TRUE(packed) << packed.error();
      auto verified = package::verify_zemo(output.string(), std::nullopt, std::nullopt);
      EXPECT_TRUE(verified) << verified.error();
      continue;
    }
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error(), "failed to read " + text::quoted_path(changing) + ": the file changed while it was packed");
    EXPECT_EQ(support::read_text_file(output), "earlier");
    EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"app.zemo"});
  }
}

// A package written over an earlier one keeps that file's mode (a private package stays private);
// a new one gets the umask's mode, as before.
TEST_F(PackAndSign, EveryPackageOutputKeepsTheModeOfThePackageItReplaces) {
  support::TempTree tree;
  tree.write("web/index.html", "<h1>app</h1>");
  tree.write("app.asar", "an archive as it lies on disk");
  using Output = std::function<std::string(const fs::path&)>;
  const std::pair<const char*, Output> outputs[] = {
      {"pack_web_to_zemo",
       [&](const fs::path& output) {
         auto r = package::pack_web_to_zemo(tree / "web", output, std::nullopt, std::nullopt);
         return r ? std::string() : r.error();
       }},
      {"pack_and_sign_zemo",
       [&](const fs::path& output) {
         auto r = store::pack_and_sign_zemo(tree / "web", output, kToken, "cert-demo", std::nullopt);
         return r ? std::string() : r.error();
       }},
      {"sign_zemo",
       [&](const fs::path& output) {
         store::SignZemoArgs args;
         args.asar_path = tree / "app.asar";
         args.output_path = output;
         args.certificate_id = "cert-demo";
         args.access_token = kToken;
         auto r = store::sign_zemo(args);
         return r ? std::string() : r.error();
       }},
  };
  const mode_t umask = ::umask(022);
  for (const auto& [name, output] : outputs) {
    for (const std::optional<mode_t> earlier : {std::optional<mode_t>(0600), std::optional<mode_t>(0640),
                                                std::optional<mode_t>()}) {
      SCOPED_TRACE(fmt::format("{} over {}", name, earlier ? fmt::format("{:o}", *earlier) : "nothing"));
      const fs::path path = tree / fmt::format("out/{}-{:o}.zemo", name, earlier.value_or(0));
      if (earlier) {
        tree.write(path.lexically_relative(tree.root()).string(), "earlier");
        fs::permissions(path, fs::perms(*earlier));
      }
      EXPECT_EQ(output(path), "");
      EXPECT_NE(support::read_text_file(path), "earlier");
      EXPECT_EQ(static_cast<mode_t>(fs::status(path).permissions()), earlier.value_or(0644));
    }
  }
  ::umask(umask);
}

}  // namespace
