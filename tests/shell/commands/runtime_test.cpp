// The command runtime: bodies in flight together, answers in finish order and each exactly once,
// bodies only on pool threads, and queued pool items answering their task-failure texts when the
// runtime shuts down before they run.
#include "shell/commands/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <tuple>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/commands/command.h"
#include "shell/commands/fake_host_test.h"

namespace {

using namespace std::chrono_literals;

// Collects the answers of one test. Replies may arrive from several threads, so `got` is touched
// only under `mutex`, and its order is the order in which the answers came in.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, shell::CommandOutcome>> got;

  // False means the limit passed first. The test is "at least `count`", so a surplus answer does
  // not fail here; tests that want an exact number check `got.size()` afterwards.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return got.size() >= count; });
  }
};

// Keeps only a reference to the Answers, which must therefore be alive whenever `answer` is
// called.
class RecordingReply : public shell::ReplyChannel {
 public:
  RecordingReply(Answers& answers, std::string id) : answers_(answers), id_(std::move(id)) {}
  void answer(shell::CommandOutcome outcome) override {
    std::lock_guard lock(answers_.mutex);
    answers_.got.emplace_back(id_, std::move(outcome));
    // Notified with the lock still held, so a woken waiter cannot go on, and perhaps destroy the
    // Answers, before this call is through with it.
    answers_.changed.notify_all();
  }

 private:
  Answers& answers_;
  std::string id_;
};

// `id` only labels the recorded answer, while `name` is the command name the call carries; tests
// that use `dispatch_command` pick the command by it. The window "main" is the one a FakeHost has
// from the start.
shell::CommandCall make_call(Answers& answers, std::string id, std::string name, nlohmann::json payload) {
  shell::CommandCall call;
  call.name = std::move(name);
  call.payload = std::move(payload);
  call.window_label = "main";
  call.local_origin = true;
  call.reply = std::make_unique<RecordingReply>(answers, std::move(id));
  return call;
}

// Where the synthetic bodies ran, and a gate that holds the first one until the second one's
// answer has arrived.
struct Probe {
  Answers* answers = nullptr;
  std::mutex mutex;
  std::vector<std::string> notes;
  // A promise can be set once only, so the slow body may run once per Probe; a second run would
  // throw.
  std::promise<void> first_started;
  // Initialised from `first_started`, so it has to stay declared after it.
  std::shared_future<void> first_started_future = first_started.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  std::thread::id loop;
  void note(std::string text) {
    std::lock_guard lock(mutex);
    notes.push_back(std::move(text));
  }
};
// Commands hold plain function pointers, which can capture nothing, so the decoders and bodies
// reach the running test's Probe through this global. It must be set before the first call is
// started.
Probe* probe = nullptr;

// Appends one word for each kind of thread that applies, giving "body pool" or "decode worker".
// Comparing the whole note therefore also rules out the other kinds.
void note_threads(const char* where) {
  probe->note(std::string(where) + (shell::BlockingPool::on_pool_thread() ? " pool" : "") +
              (shell::Runtime::on_worker_thread() ? " worker" : "") +
              (std::this_thread::get_id() == probe->loop ? " loop" : ""));
}

void enter() {
  const int now = ++probe->running;
  int seen = probe->max_running.load();
  // Raises the maximum to `now` without losing a higher value from another thread. A failed
  // exchange reloads `seen`: with `now` 2 and `seen` 1 it stores 2, or, if another thread has just
  // stored 2, the loop ends.
  while (now > seen && !probe->max_running.compare_exchange_weak(seen, now)) {
  }
}

std::expected<shell::Body, std::string> decode_slow(const nlohmann::json&, shell::Host&) {
  note_threads("decode");
  return [] {
    enter();
    note_threads("body");
    // Set only after `enter()`, so the slow body is already counted when the fast one is let go.
    probe->first_started.set_value();
    // Holds until the other call has been answered, so both are in flight at once and this one
    // finishes last.
    probe->answers->wait_for(1, 5s);
    // Counted out only after the wait, so `running` is still 1 when the fast body enters and makes
    // it 2.
    --probe->running;
    return shell::CommandOutcome("slow");
  };
}

std::expected<shell::Body, std::string> decode_fast(const nlohmann::json&, shell::Host&) {
  return [] {
    // Without this wait the fast body could finish before the slow one began, and the maximum
    // would stay at 1. The bound turns a runtime that never starts the slow body into a failed
    // check, not a hang.
    probe->first_started_future.wait_for(5s);
    enter();
    note_threads("body");
    --probe->running;
    return shell::CommandOutcome("fast");
  };
}

const shell::Command kSlow{"slow", shell::CommandKind::pooled, &decode_slow, "慢任务执行失败: "};
const shell::Command kFast{"fast", shell::CommandKind::pooled, &decode_fast, "快任务执行失败: "};

TEST(Runtime, TwoBodiesInFlightAnswerOnceInFinishOrder) {
  Probe p;
  probe = &p;
  shell_test::FakeHost host;
  p.loop = host.loop_id();
  shell::Runtime runtime(2, 4);
  Answers answers;
  p.answers = &answers;
  // Both calls start on the loop thread, so a decode or body run inline would be noted with "
  // loop" and fail the checks below.
  host.on_loop([&] {
    shell::run_command_task(runtime, host, kSlow, make_call(answers, "slow", "slow", nlohmann::json::object()));
    shell::run_command_task(runtime, host, kFast, make_call(answers, "fast", "fast", nlohmann::json::object()));
  });
  ASSERT_TRUE(answers.wait_for(2));
  std::this_thread::sleep_for(50ms);  // a second answer of either would arrive by now
  std::lock_guard lock(answers.mutex);
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[0].first, "fast");
  EXPECT_EQ(answers.got[1].first, "slow");
  EXPECT_EQ(*answers.got[0].second, "fast");
  EXPECT_EQ(*answers.got[1].second, "slow");
  EXPECT_EQ(p.max_running.load(), 2);
  // Each body writes its notes before its answer is recorded, so after two answers the list is
  // complete.
  for (const std::string& note : p.notes) {
    if (note.starts_with("body")) {
      EXPECT_EQ(note, "body pool");
    } else {
      EXPECT_EQ(note, "decode worker");
    }
  }
  probe = nullptr;
}

TEST(Runtime, QueuedItemsAreCancelledOnShutdownAndLaterOnesAtOnce) {
  // Held by pointer so the test can destroy the pool at a chosen moment, before it reads `events`.
  // With a single thread, the blocked first item keeps the second one queued.
  auto owned = std::make_unique<shell::BlockingPool>(1);
  shell::BlockingPool& pool = *owned;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::mutex mutex;
  std::vector<std::string> events;
  pool.submit(
      [&] {
        started.set_value();
        released.wait();
        std::lock_guard lock(mutex);
        events.push_back("first ran");
      },
      [&](std::string_view) { events.push_back("first cancelled"); });
  // Shutdown must find the first item running; were it still queued, it could be cancelled as
  // well.
  started.get_future().wait();
  pool.submit([&] { events.push_back("second ran"); },
              [&](std::string_view why) {
                std::lock_guard lock(mutex);
                events.push_back("second cancelled: " + std::string(why));
              });
  // Has to return while the first item is still blocked, since `release` is set only further down.
  pool.shutdown();
  pool.submit([&] { events.push_back("third ran"); },
              [&](std::string_view) {
                std::lock_guard lock(mutex);
                events.push_back("third cancelled");
              });
  release.set_value();
  owned.reset();  // waits for the running item
  std::lock_guard lock(mutex);
  // "first ran" comes last because that item was released only after both cancellations had been
  // recorded.
  EXPECT_EQ(events, (std::vector<std::string>{"second cancelled: " + std::string(shell::kCancelledBeforeRun),
                                              "third cancelled", "first ran"}));
}

// Every pooled command, decoded from arguments that pass, answers its own text when its pool
// task is cancelled before the body runs.
TEST(Runtime, CancellationTextsOfEveryPooledCommand) {
  const nlohmann::json nsis = {{"appDir", "/nonexistent"}};
  // Command name, arguments its decoder accepts, and the text expected before the cancellation
  // reason. Arguments that failed to decode would not reach the pool, and so would not give this
  // text.
  const std::tuple<const char*, nlohmann::json, const char*> rows[] = {
      {"pack_web_to_zemo", {{"sourceDir", "/s"}, {"outputFile", "/o"}}, "打包任务执行失败: "},
      {"oauth_exchange_code", {{"code", "c"}, {"codeVerifier", "v"}}, "换取 token 任务执行失败: "},
      {"oauth_refresh_token", {{"refreshToken", "r"}}, "刷新 token 任务执行失败: "},
      {"oauth_fetch_me", {{"accessToken", "t"}}, "获取用户信息任务执行失败: "},
      {"read_exe_version", {{"exePath", "/e"}}, "任务执行失败: "},
      {"scan_app_dir", {{"appDir", "/a"}}, "扫描目录任务执行失败: "},
      {"build_nsis_installer",
       {{"sourceDir", "/s"}, {"outputFile", "/o"}, {"nsisOptions", nsis}, {"configDir", "/c"}},
       "NSIS 打包任务执行失败: "},
      {"pack_and_sign_zemo",
       {{"sourceDir", "/s"}, {"outputFile", "/o"}, {"accessToken", "t"}, {"certificateId", "c"}},
       "打包签名任务执行失败: "},
      {"list_certificates", {{"accessToken", "t"}}, "获取证书列表任务执行失败: "},
      {"verify_zemo", {{"path", "/p"}}, "验证任务执行失败: "},
      {"sign_zemo",
       {{"asarPath", "/a"}, {"outputPath", "/o"}, {"certificateId", "c"}, {"appName", "n"}, {"appSignature", "s"},
        {"accessToken", "t"}},
       "签名任务执行失败: "},
  };
  shell_test::FakeHost host;
  shell::Runtime runtime(2, 2);
  // Shut down before any call, so no body runs and the made-up paths and tokens are never used.
  runtime.pool().shutdown();
  Answers answers;
  host.on_loop([&] {
    for (const auto& [name, payload, prefix] : rows) {
      EXPECT_TRUE(shell::dispatch_command(runtime, host, make_call(answers, name, name, payload)));
    }
  });
  ASSERT_TRUE(answers.wait_for(std::size(rows)));
  std::lock_guard lock(answers.mutex);
  for (const auto& [name, payload, prefix] : rows) {
    bool found = false;
    // Two workers may answer in any order, so each row is looked up by its id, which is the
    // command name.
    for (const auto& [id, outcome] : answers.got) {
      if (id != name) continue;
      found = true;
      // Must stop the test here, because `error()` may not be read from an outcome that holds a
      // value.
      ASSERT_FALSE(outcome.has_value()) << name;
      EXPECT_EQ(outcome.error(), std::string(prefix) + std::string(shell::kCancelledBeforeRun));
    }
    EXPECT_TRUE(found) << name;
  }
}

// The two commands that wait on the network run on the pool too, but have no task-failure text:
// cancelled before they ran, they are dropped unanswered, as a dropped task is.
TEST(Runtime, NetworkCommandsCancelledOnThePoolAreDropped) {
  shell_test::FakeHost host;
  // One worker takes the tasks in order, so the last call's answer comes after the others ended.
  shell::Runtime runtime(1, 2);
  runtime.pool().shutdown();
  Answers answers;
  host.on_loop([&] {
    // `scan_app_dir` goes last because it does answer on cancellation: its answer shows that the
    // two calls before it have been dealt with.
    for (const char* name : {"check_for_updates", "fetch_webview2_versions", "scan_app_dir"}) {
      const auto payload = std::string(name) == "scan_app_dir" ? nlohmann::json{{"appDir", "/a"}} : nlohmann::json::object();
      EXPECT_TRUE(shell::dispatch_command(runtime, host, make_call(answers, name, name, payload)));
    }
  });
  ASSERT_TRUE(answers.wait_for(1));
  std::lock_guard lock(answers.mutex);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].first, "scan_app_dir");
}

// Immediate commands answer on the loop thread before dispatch returns.
TEST(Runtime, ImmediateCommandsAnswerBeforeDispatchReturns) {
  // The link argument carries literal double quotes, and the answer expected below is the same
  // link without them.
  shell_test::FakeHost host({"brisolet", "\"brisolet://login?code=1&state=2\""});
  shell::Runtime runtime(1, 1);
  Answers answers;
  host.on_loop([&] {
    EXPECT_TRUE(shell::dispatch_command(runtime, host, make_call(answers, "a", "brisolet_url_from_argv", nullptr)));
    // Checked inside the loop task with no waiting, so an answer that came later from another
    // thread would be missed and fail the test.
    std::lock_guard lock(answers.mutex);
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(*answers.got[0].second, "brisolet://login?code=1&state=2");
  });
}

}  // namespace
