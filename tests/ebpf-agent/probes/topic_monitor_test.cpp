// How the topic monitor follows the subscribed mask of the pub/sub service.
#include "captured_output.hpp"
#include "ebpf-agent/probes/topic_monitor.hpp"

#include "grpc_comm/pubsub_server.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

// Handed to posix_spawn so that the client inherits this process's environment, including the
// VARDEX_ROOT that SetUp has set.
extern char** environ;

using probe_test::captured_output;
using namespace vardex::agent::probes;

namespace {

// Guards `applied` in the tests that run a monitor: its thread appends through record_update while
// the test thread polls.
std::mutex applied_lock;
std::vector<int> applied;

// Takes the place of the function that writes the map: it notes the mask and reports success, so
// these tests need no loaded BPF object.
int record_update(const probe_object&, bpf_object_skeleton*, int mask) {
  std::lock_guard guard(applied_lock);
  applied.push_back(mask);
  return 0;
}

// Returns a copy made under the lock, so the caller can compare it while the monitor thread goes
// on appending.
std::vector<int> applied_so_far() {
  std::lock_guard guard(applied_lock);
  return applied;
}

// The object keeps a pointer to `state`, which therefore has to outlive it.
probe_object test_object(loader_state& state) { return {.label = "test", .ops = {}, .state = &state}; }

TEST(TopicMonitor, OnlyNewMasksReachTheMap) {
  const struct {
    const char* what;
    int last_mask;
    int mask;
    std::vector<int> applied;
    // The "topic =" line goes with a changed mask. With last_mask 4 and mask 4 just the received
    // line is printed and no update runs; with 5 and then 0 the mask counts as changed, so
    // clearing reaches the map.
    std::string printed;
  } cases[] = {
      {"a new mask", 0, 4, {4}, "Test Received message: 4\ntopic = 4\n"},
      {"a negative mask", 0, -12, {-12}, "Test Received message: -12\ntopic = -12\n"},
      {"cleared", 5, 0, {0}, "Test Received message: 0\ntopic = 0\n"},
      {"the same mask again", 4, 4, {}, "Test Received message: 4\n"},
  };
  for (const auto& c : cases) {
    // apply_mask runs on this very thread and no monitor exists here, so `applied` is used without
    // its lock.
    applied.clear();
    loader_state state;
    state.last_mask = c.last_mask;
    const probe_object object = test_object(state);
    bpf_object_skeleton skeleton = {};
    const monitor_params params{record_update, &skeleton, &object, nullptr};
    captured_output out(1);
    apply_mask(params, c.mask);
    EXPECT_EQ(out.text(), c.printed) << c.what;
    EXPECT_EQ(applied, c.applied) << c.what;
    EXPECT_EQ(state.last_mask, c.mask) << c.what;
  }
}

// The mask is remembered whatever the update returns, so the second call with 16 sees nothing new
// and makes no second attempt: `applied` holds one entry, not two.
TEST(TopicMonitor, AFailedUpdateStillRemembersTheMask) {
  loader_state state;
  bpf_object_skeleton skeleton = {};
  const auto failing = [](const probe_object&, bpf_object_skeleton*, int mask) {
    applied.push_back(mask);
    return -1;
  };
  const probe_object object = test_object(state);
  const monitor_params params{failing, &skeleton, &object, nullptr};
  applied.clear();
  captured_output out(1);
  apply_mask(params, 16);
  apply_mask(params, 16);
  EXPECT_EQ(applied, std::vector<int>{16});
  EXPECT_EQ(state.last_mask, 16);
}

// With a null skeleton the mask is still printed and remembered; just the update call is left out.
TEST(TopicMonitor, NoUpdateWithoutASkeleton) {
  loader_state state;
  const probe_object object = test_object(state);
  const monitor_params params{record_update, nullptr, &object, nullptr};
  applied.clear();
  captured_output out(1);
  apply_mask(params, 32);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(state.last_mask, 32);
  EXPECT_EQ(out.text(), "Test Received message: 32\ntopic = 32\n");
}

// The service on a socket that nobody may use, as if an administrator had opened it to everyone.
class MonitoredService : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vardex-monitor-XXXXXX";
    root_ = mkdtemp(pattern);
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/var/run");
    // mkdtemp creates its directory with mode 0700. The client runs as nobody and needs search
    // permission on every directory down to the socket.
    for (const std::string& dir : {root_, root_ + "/var", root_ + "/var/run"}) chmod(dir.c_str(), 0755);
    // Set before the server thread starts, because changing the environment while another thread
    // reads it is not safe.
    setenv("VARDEX_ROOT", root_.c_str(), 1);
    server_ = std::thread([this] { service_.serve(data_comm::server_socket_path()); });
    // The socket must exist before its mode can be changed. Connecting to it needs write
    // permission, which the 0666 below gives to nobody.
    ASSERT_TRUE(service_.wait_serving(std::chrono::seconds(30)));
    chmod(data_comm::server_socket_path().c_str(), 0666);
    applied.clear();
  }

  // The monitor is stopped first because its thread works with service_ and state_. The service is
  // then stopped so that serve() returns and the join can finish, and the directory goes last.
  void TearDown() override {
    stop_monitor();
    // The test for a positive pid matters: kill(-1, ...) would signal every process this one is
    // allowed to signal.
    if (nobody_ > 0) {
      kill(nobody_, SIGKILL);
      waitpid(nobody_, nullptr, 0);
    }
    service_.stop();
    server_.join();
    unsetenv("VARDEX_ROOT");
    std::filesystem::remove_all(root_);
  }

  // A client running as nobody that holds `count` subscriptions to `topic` until killed.
  void nobody_subscribes(int count, int topic) {
    // Named strings, so that the c_str() pointers in argv stay valid until the spawn call has
    // returned.
    const std::string count_text = std::to_string(count), topic_text = std::to_string(topic);
    const char* argv[] = {AS_NOBODY_CLIENT_PROGRAM, "subscribe", count_text.c_str(), topic_text.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&nobody_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }

  void start_monitor() {
    state_.masks.reopen();
    ASSERT_EQ(pthread_create(&monitor_, nullptr, topic_monitor, &params_), 0);
    monitor_started_ = true;
  }

  // Closing `masks` is what makes the monitor's thread end, so it has to precede the join, which
  // would otherwise wait forever. The flag makes a second call harmless: the tests call this
  // themselves and TearDown calls it again.
  void stop_monitor() {
    if (!monitor_started_) return;
    state_.masks.close();
    pthread_join(monitor_, nullptr);
    monitor_started_ = false;
  }

  // Tries up to 500 times with 20 ms between tries, so it gives up after about 10 seconds.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string root_;
  data_comm::PubSubServiceImpl service_;
  std::thread server_;
  pid_t nobody_ = -1;
  loader_state state_;
  bpf_object_skeleton skeleton_ = {};
  // The order of declaration counts here: object_ takes the address of state_, and params_ points
  // at skeleton_, object_ and service_, all declared before it.
  const probe_object object_ = test_object(state_);
  monitor_params params_{record_update, &skeleton_, &object_, &service_};
  pthread_t monitor_{};
  bool monitor_started_ = false;
};

TEST_F(MonitoredService, SlotsTakenByNobodyCannotBlindTheMonitor) {
  // nobody takes every slot it may: all but the one kept for root.
  nobody_subscribes(data_comm::PubSubServiceImpl::max_subscriptions, 1024);
  // The client asks for max_subscriptions, yet the count must settle one below that. Waiting for
  // it ensures the slots really are taken before the monitor starts.
  ASSERT_TRUE(eventually(
      [&] { return service_.subscription_count() == data_comm::PubSubServiceImpl::max_subscriptions - 1; }));

  captured_output out(1);
  start_monitor();
  EXPECT_TRUE(eventually([] { return applied_so_far() == std::vector<int>{1024}; }))
      << "the current mask arrives the moment the monitor starts, with every slot taken";

  // The subscriptions end with their client; the monitor hears the mask fall.
  kill(nobody_, SIGKILL);
  waitpid(nobody_, nullptr, 0);
  // The process has been reaped and its pid may be given to another one, so TearDown must not
  // signal it.
  nobody_ = -1;
  EXPECT_TRUE(eventually([] { return applied_so_far() == std::vector<int>{1024, 0}; }));
  stop_monitor();
}

TEST_F(MonitoredService, TheMonitorFollowsEveryChangeAndStopsWhenClosed) {
  captured_output out(1);
  start_monitor();
  // Subscribed after the monitor started, so the mask has to arrive as a change. The comparison
  // with exactly {6} would also fail had the monitor applied some other mask before it.
  nobody_subscribes(1, 6);
  EXPECT_TRUE(eventually([] { return applied_so_far() == std::vector<int>{6}; }));
  stop_monitor();
  EXPECT_EQ(state_.masks.take(), std::nullopt) << "closed: the monitor's thread has ended";
}

}  // namespace
