// The start-up and second-launch link handling, the main-window raise sequence with its delays,
// and the two immediate link commands.
#include "shell/commands/deep_links.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/commands/command.h"
#include "shell/commands/fake_host_test.h"
#include "shell/commands/runtime.h"

namespace {

using shell_test::FakeHost;

// Joins operation and window label into one text, so a sequence can be compared as a list. Emits
// carry no label and stay as they are.
std::vector<std::string> whats(const std::vector<FakeHost::Op>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.what + (op.label.empty() ? "" : " " + op.label));
  return out;
}

// Compares the operation alone, so the count covers all windows.
std::size_t count(const std::vector<FakeHost::Op>& ops, const std::string& what) {
  return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [&](const auto& op) { return op.what == what; }));
}

// One raise in its fixed order. The matching off-top is left out because it comes later from
// another thread, and with several raises its place among the other operations depends on timing.
const std::vector<std::string> kRaise{"on-top main", "show main", "unminimize main", "focus main", "attention main"};

TEST(SetupApp, StartWithALoginLinkRaisesThreeTimesAndReleasesEach) {
  FakeHost host({"/usr/bin/brisolet", "brisolet://login?code=1&state=2"});
  host.on_loop([&] { shell::setup_app(host); });
  // Each raise ends with its off-top, so three of them mean that all three raises are through: the
  // listener's, the one of step 4 and the delayed refocus.
  ASSERT_TRUE(host.wait_ops([](const auto& ops) { return count(ops, "off-top") == 3; }));
  const auto ops = host.ops();
  auto seen = whats(ops);
  // The emit, at once its listener's raise, then the raise of step 4.
  std::vector<std::string> start{"emit deep-link://new-url [\"brisolet://login?code=1&state=2\"]"};
  start.insert(start.end(), kRaise.begin(), kRaise.end());
  start.insert(start.end(), kRaise.begin(), kRaise.end());
  // The next line takes an iterator range of 1 + 5 + 5 = 11 entries, which would run past the end
  // of a shorter list.
  ASSERT_GE(seen.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
  EXPECT_EQ(count(ops, "show"), 3u);
  EXPECT_EQ(count(ops, "on-top"), 3u);
  for (const auto& op : ops) {
    // Window operations run on the loop; releasing always-on-top runs on its helper thread.
    if (op.what == "off-top") {
      EXPECT_NE(op.thread, host.loop_id());
    } else {
      EXPECT_EQ(op.thread, host.loop_id()) << op.what;
    }
  }
}

TEST(SetupApp, TwoLinksEmitInOrderButOnlyTheFirstRefocuses) {
  // The argument without the scheme is skipped, and the quotes around the second link are gone in
  // the event it causes.
  FakeHost host({"/usr/bin/brisolet", "brisolet://one", "x", "\"brisolet://two\""});
  host.on_loop([&] { shell::setup_app(host); });
  ASSERT_TRUE(host.wait_ops([](const auto& ops) { return count(ops, "off-top") == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // any further raise would show by now
  const auto ops = host.ops();
  EXPECT_EQ(count(ops, "show"), 4u);  // two listener raises, step 4 once, the 400 ms refocus once
  std::vector<std::string> emits;
  for (const auto& op : ops) {
    if (op.what.starts_with("emit")) emits.push_back(op.what);
  }
  // The order of the events follows the order of the arguments.
  EXPECT_EQ(emits, (std::vector<std::string>{"emit deep-link://new-url [\"brisolet://one\"]",
                                             "emit deep-link://new-url [\"brisolet://two\"]"}));
}

TEST(SetupApp, StartWithoutALinkDoesNothing) {
  // The scheme is matched by exact case, so the upper-case argument is no link.
  FakeHost host({"/usr/bin/brisolet", "--flag", "BRISOLET://x"});
  host.on_loop([&] { shell::setup_app(host); });
  // Nothing is expected to happen, so there is no operation to wait for and only a pause can show
  // a stray one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(host.ops().empty());
}

TEST(SecondInstance, WithoutArgumentsRaisesOnceAndEmitsNothing) {
  FakeHost host;
  // Setup runs first, as in a real start. This host has no link among its arguments, so setup adds
  // no operations and whatever is recorded comes from the second launch.
  host.on_loop([&] { shell::setup_app(host); });
  host.on_loop([&] { shell::on_second_instance(host, {"/usr/bin/brisolet"}, "/tmp"); });
  ASSERT_TRUE(host.wait_ops([](const auto& ops) { return count(ops, "off-top") == 1; }));
  const auto ops = host.ops();
  // With a single raise the whole order is fixed, so here the release can be compared too, as the
  // last entry.
  EXPECT_EQ(whats(ops), (std::vector<std::string>{"on-top main", "show main", "unminimize main", "focus main",
                                                  "attention main", "off-top main"}));
}

TEST(SecondInstance, ALoginLinkIsEmittedTwice) {
  FakeHost host;
  host.on_loop([&] { shell::setup_app(host); });
  host.on_loop([&] { shell::on_second_instance(host, {"/usr/bin/brisolet", "brisolet://login?code=9&state=8"}, "/"); });
  // One raise for the launch itself and one from the listener for each of the two emits.
  ASSERT_TRUE(host.wait_ops([](const auto& ops) { return count(ops, "off-top") == 3; }));
  std::size_t emits = 0;
  // The comparison counts as 0 or 1, so any other event text leaves the sum short.
  for (const auto& op : host.ops()) emits += op.what == "emit deep-link://new-url [\"brisolet://login?code=9&state=8\"]";
  EXPECT_EQ(emits, 2u);
}

TEST(SecondInstance, RefusedPostRunsOnTheHelperThread) {
  FakeHost host;
  // The host now refuses work posted to its loop, and the launch must still be handled. The price
  // is that window operations run off the loop thread, which the thread check at the end expects.
  host.accepting = false;
  host.on_loop([&] { shell::on_second_instance(host, {"/usr/bin/brisolet", "x", "brisolet://y"}, "/"); });
  // Seven operations are the five of the raise, the emit and the release. Setup has not run here,
  // so no listener answers the emit with another raise. Waiting for the full number also makes the
  // access to index 5 below valid.
  ASSERT_TRUE(host.wait_ops([](const auto& ops) { return count(ops, "off-top") == 1 && ops.size() == 7; }));
  const auto ops = host.ops();
  EXPECT_EQ(ops[5].what, "emit deep-link://new-url [\"brisolet://y\"]");
  for (const auto& op : ops) EXPECT_NE(op.thread, host.loop_id()) << op.what;
}

TEST(ShowMainWindow, FallsBackToAnotherWindowAndToNothing) {
  FakeHost host;
  // Without a window called main the raise goes to one that exists.
  host.windows = {"other"};
  host.on_loop([&] { shell::show_main_window(host); });
  ASSERT_TRUE(host.wait_ops([](const auto& ops) { return count(ops, "off-top") == 1; }));
  EXPECT_EQ(host.ops().front().label, "other");

  FakeHost empty;
  // With no window at all the call must do nothing and also start no delayed release, hence the
  // pause before the check.
  empty.windows = {};
  empty.on_loop([&] { shell::show_main_window(empty); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(empty.ops().empty());
}

// Stores the answer in a variable of the caller. It keeps only a reference, so that variable must
// outlive the channel.
class ReplyInto : public shell::ReplyChannel {
 public:
  explicit ReplyInto(std::optional<shell::CommandOutcome>& slot) : slot_(slot) {}
  void answer(shell::CommandOutcome outcome) override { slot_ = std::move(outcome); }

 private:
  std::optional<shell::CommandOutcome>& slot_;
};

// The slot is read straight after the loop call without waiting. This suits the immediate link
// commands, which answer during dispatch; a command answering later from another thread would need
// a wait here.
nlohmann::ordered_json call_link_command(FakeHost& host, const std::string& name) {
  std::optional<shell::CommandOutcome> slot;
  host.on_loop([&] {
    // The payload is a byte body, which the argument decoder would refuse. The link commands must
    // answer all the same, as they take no arguments.
    shell::CommandCall call{name, nlohmann::json::binary({1, 2}), "main", true, std::make_unique<ReplyInto>(slot)};
    EXPECT_TRUE(shell::dispatch_command(host, std::move(call)));
  });
  EXPECT_TRUE(slot && slot->has_value());
  // The check above does not stop the test, so a missing or failed answer is replaced by a text.
  // That avoids reading an empty slot and makes the caller's comparison fail readably.
  return slot && slot->has_value() ? **slot : nlohmann::ordered_json("no answer");
}

TEST(LinkCommands, FirstLinkAndFirstLoginLink) {
  struct Row {
    std::vector<std::string> args;
    nlohmann::ordered_json url_from_argv;
    nlohmann::ordered_json deep_link_from_args;
  };
  // The first command takes the first link of any form, even the bare scheme. The second wants a
  // link that has both code and state, in either order: with a?code=1 followed by b?state=2&code=3
  // they answer different links. A link with the byte 0xFF is not valid UTF-8 and is passed over
  // by both, even though it has code and state. A null stands for no link found.
  const Row rows[] = {
      {{"/usr/bin/brisolet"}, nullptr, nullptr},
      {{"/usr/bin/brisolet", "\"brisolet://login?code=1&state=2\""}, "brisolet://login?code=1&state=2",
       "brisolet://login?code=1&state=2"},
      {{"/usr/bin/brisolet", "brisolet://"}, "brisolet://", nullptr},
      {{"/usr/bin/brisolet", "BRISOLET://login?code=1&state=2"}, nullptr, nullptr},
      {{"/usr/bin/brisolet", "brisolet://a?code=1", "brisolet://b?state=2&code=3"}, "brisolet://a?code=1",
       "brisolet://b?state=2&code=3"},
      {{"/usr/bin/brisolet", "brisolet://\xff?code=1&state=2", "brisolet://ok"}, "brisolet://ok", nullptr},
  };
  for (const Row& row : rows) {
    // A new host for each row, because the arguments are given at construction.
    FakeHost host(row.args);
    EXPECT_EQ(call_link_command(host, "brisolet_url_from_argv"), row.url_from_argv) << row.args.back();
    EXPECT_EQ(call_link_command(host, "oauth_deep_link_from_args"), row.deep_link_from_args) << row.args.back();
  }
}

TEST(LinkCommands, ForwardedLinksOfASecondLaunchAreNotAmongTheArguments) {
  FakeHost host({"/usr/bin/brisolet"});
  host.on_loop([&] { shell::on_second_instance(host, {"/usr/bin/brisolet", "brisolet://login?code=1&state=2"}, "/"); });
  // The helper threads hold the host: let them finish first.
  ASSERT_TRUE(host.wait_ops([](const auto& ops) { return count(ops, "off-top") == 1; }));
  // Both commands look only at the arguments this process was started with; a link from a later
  // launch reaches the page as an event.
  EXPECT_EQ(call_link_command(host, "brisolet_url_from_argv"), nullptr);
  EXPECT_EQ(call_link_command(host, "oauth_deep_link_from_args"), nullptr);
}

}  // namespace
