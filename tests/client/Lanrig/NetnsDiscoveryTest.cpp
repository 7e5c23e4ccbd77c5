// Discovery with the real limited broadcast and the tool's fixed ports, inside network
// namespaces that the test makes for itself: the tool's thread moves into one, a thread
// for the simulated terminals into another, and a veth pair joins them. Nothing leaves
// these namespaces.
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include "support/LanrigSimTerminal.h"
#include "support/NetNamespace.h"
#include "QtPrinters.h"
#include "RecordingMessenger.h"
#include "TFrmMain.h"

extern char** environ;

namespace {

// Returns true once `device` reports state UP in the calling thread's namespace, within
// a few seconds; the first frames sent before that would be lost.
bool WaitUp(const std::string& device) {
  for (int i = 0; i < 100; ++i) {
    std::string command = "ip -o link show dev " + device;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    pclose(out);
    if (read && std::strstr(line, "state UP")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A thread in a network namespace of its own that runs the jobs handed to it.
class NamespaceThread {
 public:
  NamespaceThread() {
    thread_ = std::thread([this] { Run(); });
  }
  ~NamespaceThread() {
    Do([this] { stop_ = true; });
    thread_.join();
  }

  // Returns 0, or the errno of the failed unshare.
  int Error() { return started_.get_future().get(); }
  pid_t Tid() const { return tid_; }

  // Runs `job` on the thread and waits for it.
  void Do(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push(std::move(task));
    }
    wake_.notify_one();
    done.get();
  }

 private:
  void Run() {
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    started_.set_value(unshare(CLONE_NEWNET) == 0 ? 0 : errno);
    while (!stop_) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop();
      lock.unlock();
      job();
    }
  }

  std::promise<int> started_;
  pid_t tid_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::queue<std::packaged_task<void()>> jobs_;
  std::thread thread_;
};

TEST(NetnsDiscoveryTest, RealBroadcastFindsTheTerminalsOnTheFixedPorts) {
  NamespaceThread terminals;
  if (const int error = terminals.Error()) {
    GTEST_SKIP() << "network namespaces are unavailable here (unshare: " << std::strerror(error) << ")";
  }
  // From here on this thread, the tool's, has a namespace of its own too.
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);

  ASSERT_TRUE(RunIp({"link", "set", "lo", "up"}));
  ASSERT_TRUE(RunIp({"link", "add", "vtool", "type", "veth", "peer", "name", "vterm"}));
  ASSERT_TRUE(RunIp({"link", "set", "vterm", "netns", std::to_string(terminals.Tid())}));
  ASSERT_TRUE(RunIp({"addr", "add", "10.77.0.1/24", "dev", "vtool"}));
  ASSERT_TRUE(RunIp({"link", "set", "vtool", "up"}));
  // The limited broadcast leaves by the default route.
  ASSERT_TRUE(RunIp({"route", "add", "default", "dev", "vtool"}));

  struct Terminal {
    uint16_t type, number;
    const char* ip;
  } table[] = {{5, 7, "10.77.0.11"}, {4, 7, "10.77.0.12"}, {6, 21, "10.77.0.13"}};
  std::vector<std::unique_ptr<LanrigSimTerminal>> sims;
  bool terminalsUp = false;
  terminals.Do([&] {
    if (!RunIp({"link", "set", "lo", "up"})) return;
    for (const Terminal& t : table) {
      if (!RunIp({"addr", "add", std::string(t.ip) + "/24", "dev", "vterm"})) return;
    }
    if (!RunIp({"link", "set", "vterm", "up"}) || !WaitUp("vterm")) return;
    for (const Terminal& t : table) {
      LanrigSimTerminal::Settings settings;
      settings.devType = t.type;
      settings.number = t.number;
      settings.domain = std::string("ns") + std::to_string(t.number) + ".example";
      auto sim = std::make_unique<LanrigSimTerminal>(settings);
      LanrigSimTerminal::Binding binding;
      binding.frameAddress = t.ip;
      binding.textAddresses = {t.ip};
      binding.framePort = 8900;
      binding.textPort = 61166;
      binding.broadcastAddress = "255.255.255.255";
      if (!sim->Start(binding)) return;
      sims.push_back(std::move(sim));
    }
    terminalsUp = true;
  });
  ASSERT_TRUE(terminalsUp);
  ASSERT_TRUE(WaitUp("vtool"));

  RecordingMessenger messenger;
  TFrmMainConfig config;  // the tool's own ports and broadcast address
  config.LocalAddress = [] { return QHostAddress("10.77.0.1"); };
  TFrmMain window(config, messenger);
  ASSERT_TRUE(window.FormCreate());
  window.SeachBtnClick();

  auto* list = window.findChild<QTreeWidget*>("lv1");
  QStringList rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    rows << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1) + " " + list->topLevelItem(i)->text(2);
  }
  rows.sort();
  EXPECT_EQ(rows, QStringList({"播放终端 10.77.0.11 7", "网络分区器 10.77.0.13 21", "网络麦克风 10.77.0.12 7"}));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (const TClientAttr& r : window.Clients()) {
          if (r.Domain.isEmpty()) return false;
        }
        return true;
      },
      20000));
  for (const TClientAttr& r : window.Clients()) {
    EXPECT_EQ(r.Domain, QString("ns%1.example").arg(r.Number)) << r.Ip.toStdString();
  }
  for (const auto& sim : sims) {
    const auto queries = sim->ReceivedOf(LanrigSimTerminal::Kind::QueryInfo);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_TRUE(queries[0].broadcast);
    EXPECT_EQ(queries[0].from, "10.77.0.1");
  }
  terminals.Do([&] { sims.clear(); });
}

}  // namespace
