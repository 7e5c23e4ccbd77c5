#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Moves the calling process into a network namespace of its own and brings its loopback
// interface up, so fixed ports touch nothing outside. False (errno set) when not allowed.
inline bool EnterOwnNetNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Runs `ip` with the given arguments in the calling thread's network namespace; returns
// true when it exits with 0.
inline bool RunIp(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Routes 224.0.0.0/4 to the loopback interface of the current namespace, so multicast
// stays inside it. False (errno set) when the route cannot be added.
inline bool RouteMulticastToLoopback() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  rtentry route{};
  auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  destination->sin_family = AF_INET;
  destination->sin_addr.s_addr = htonl(0xE0000000);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = htonl(0xF0000000);
  char device[] = "lo";
  route.rt_dev = device;
  route.rt_flags = RTF_UP;
  const bool added = ioctl(fd, SIOCADDRT, &route) == 0;
  close(fd);
  return added;
}

// How a run in a namespace of its own ended.
struct NamespaceRun {
  enum Outcome { kNotRun, kNoNamespace, kExited };
  Outcome outcome = kNotRun;
  int exitCode = -1;  // the child's exit code when kExited
  std::string said;   // what `body` returned, or why there was no run
};

// Runs `body` in a forked child moved into a network namespace of its own; the child exits
// 0 when `body` returns "" and 1 otherwise, and hands back what it returned.
inline NamespaceRun RunInOwnNetNamespace(const std::function<std::string()>& body) {
  constexpr int kNamespaceUnavailable = 77;
  NamespaceRun run;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    run.said = std::string("pipe2: ") + std::strerror(errno);
    return run;
  }
  const pid_t child = fork();
  if (child < 0) {
    run.said = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return run;
  }
  if (child == 0) {
    close(report[0]);
    if (!EnterOwnNetNamespace()) {
      std::string why = std::string("network namespaces unavailable: ") + std::strerror(errno);
      (void)!write(report[1], why.data(), why.size());
      _exit(kNamespaceUnavailable);
    }
    std::string failure = body();
    (void)!write(report[1], failure.data(), failure.size());
    _exit(failure.empty() ? 0 : 1);
  }
  close(report[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof(buffer))) > 0;) {
    run.said.append(buffer, static_cast<size_t>(got));
  }
  close(report[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    run.said += " (the child did not exit normally)";
    return run;
  }
  run.exitCode = WEXITSTATUS(status);
  run.outcome = run.exitCode == kNamespaceUnavailable ? NamespaceRun::kNoNamespace
                                                       : NamespaceRun::kExited;
  return run;
}
