// The probe session of the client session tests: it answers every request with "200 OK"
// and records what reached it. The fixture connects a simulated peer to a probe listener.
#ifndef MERVANE_TESTS_CORE_CLIENTSESSIONFIXTURE_H_
#define MERVANE_TESTS_CORE_CLIENTSESSIONFIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/QXClientSession.h"
#include "SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxPeer.h"
#include "support/SimTlxWriter.h"


// What the probe sessions of one test saw.
struct Probe {
  struct Call {
    uint32_t method;
    uint32_t status;
    std::string cseq;
    bool hasBody;
    std::string body;
  };

  void add(Call call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
    changed.notify_all();
  }
  std::vector<Call> waitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 20s, [&] { return calls.size() >= count; });
    return calls;
  }
  void noteEnd(std::atomic<int>& counter) {
    std::lock_guard<std::mutex> lock(mutex);
    counter++;
    changed.notify_all();
  }
  bool waitForDeleted(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return deleted.load() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  std::atomic<int> disconnects{0};
  std::atomic<int> deleted{0};
  std::atomic<QXClientSession*> last{nullptr};
};

class ProbeSession : public QXClientSession {
 public:
  ProbeSession(Probe* probe, int64_t timeoutMs) : QXClientSession(0, timeoutMs), probe_(probe) {}
  ~ProbeSession() override { probe_->noteEnd(probe_->deleted); }

 protected:
  void postProcessingRequest(const StrPtrLen* body) override {
    const StrPtrLen& cseq = request().getCSeq();
    probe_->add({request().getMethod(), request().getStatus(), std::string(cseq.Ptr, cseq.Len),
                 body != nullptr, body != nullptr ? std::string(body->Ptr, body->Len) : ""});
    if (request().getMethod() != kTLXMethodResponse) request().sendOk();
  }
  void clientDisconneted() override { probe_->noteEnd(probe_->disconnects); }

 private:
  Probe* probe_;
};

class ProbeListener : public TCPListenerSocket {
 public:
  ProbeListener(Probe* probe, int64_t timeoutMs) : probe_(probe), timeoutMs_(timeoutMs) {}
  Task* GetSessionTask(TCPSocket** outSocket) override {
    auto* session = new ProbeSession(probe_, timeoutMs_);
    probe_->last = session;
    *outSocket = session->getSocket();
    return session;
  }

 private:
  Probe* probe_;
  int64_t timeoutMs_;
};

// The level of the session's timeout, too-big and read-error lines: INFO in the talk build.
inline constexpr const char* kSessionEndLevel = MERVANE_TALK_BUILD ? "[INFO]" : "[WARN]";

inline std::string ok(const std::string& cseq) {
  return "TLX/1.0 200 OK\r\nCSeq: " + cseq + "\r\n\r\n";
}

inline std::string request(const std::string& method, const std::string& cseq) {
  return SimTlxWriter::request(method).header("CSeq", cseq).text();
}

class ClientSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // Connects one peer to a probe listener whose sessions time out after `timeoutMs`.
  void start(int64_t timeoutMs = 60000) {
    listener_ = std::make_unique<ListenerHandle<ProbeListener>>(&probe_, timeoutMs);
    ASSERT_EQ(listener_->openError(), 0);
    peer_ = SimTlxPeer::connectTo(listener_->port());
    ASSERT_NE(peer_, nullptr);
  }

  // The session must end before the probe goes away.
  void TearDown() override {
    if (peer_ != nullptr) peer_->close();
    EXPECT_TRUE(probe_.waitForDeleted(1));
    EXPECT_EQ(probe_.disconnects.load(), 1);
  }

  // The probe's session, once it has answered a first request.
  QXClientSession* session() {
    EXPECT_TRUE(peer_->send(request("ONLINE", "100")));
    EXPECT_EQ(peer_->receiveRaw(29), ok("100"));
    return probe_.last.load();
  }

  Probe probe_;
  LogCapture log_;
  std::unique_ptr<ListenerHandle<ProbeListener>> listener_;
  std::unique_ptr<SimTlxPeer> peer_;
};

#endif  // MERVANE_TESTS_CORE_CLIENTSESSIONFIXTURE_H_
