#pragma once

#include <sched.h>

#include <cstdlib>
#include <sstream>
#include <string>

// The cores of a benchmark run: MERVANE_BENCH_SERVER_CPUS (a taskset-style list such as
// "0-1" or "0,2") gives the servers' cores, and the terminals get the remaining ones.
// Without it, nothing is pinned.
struct ServerCpus {
  cpu_set_t server;
  cpu_set_t fleet;
  bool pinned = false;
  const char* list = nullptr;

  // Reads the variable once per process.
  static const ServerCpus& get() {
    static const ServerCpus cpus = read();
    return cpus;
  }

 private:
  static ServerCpus read() {
    ServerCpus cpus;
    CPU_ZERO(&cpus.server);
    CPU_ZERO(&cpus.fleet);
    cpus.list = std::getenv("MERVANE_BENCH_SERVER_CPUS");
    if (cpus.list == nullptr || *cpus.list == '\0') return cpus;
    std::stringstream items(cpus.list);
    std::string item;
    while (std::getline(items, item, ',')) {
      size_t dash = item.find('-');
      int first = std::atoi(item.substr(0, dash).c_str());
      int last = dash == std::string::npos ? first : std::atoi(item.substr(dash + 1).c_str());
      for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; cpu++) CPU_SET(cpu, &cpus.server);
    }
    cpu_set_t all;
    sched_getaffinity(0, sizeof(all), &all);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
      if (CPU_ISSET(cpu, &all) && !CPU_ISSET(cpu, &cpus.server)) CPU_SET(cpu, &cpus.fleet);
    }
    cpus.pinned = CPU_COUNT(&cpus.server) > 0 && CPU_COUNT(&cpus.fleet) > 0;
    return cpus;
  }
};
