// vorn-devserver: the local backend for development, demos and end-to-end tests.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/admin.h"
#include "devserver/anon_key.h"
#include "devserver/data_folder.h"
#include "devserver/server.h"

namespace {

// Printed with the admin usage for --help, which exits 0. An unknown argument prints it alone to
// stderr and exits 2.
const char kUsage[] =
    "usage: vorn-devserver [--data DIR] [--port N]\n"
    "       vorn-devserver admin [--data DIR] <command> ...\n"
    "Serves on 127.0.0.1 only; port 5000 by default, 0 picks a free port.\n";

// Opens the data folder, binds, prints the demo credentials and the address, then blocks in run
// until a stop signal or a listener failure. Returns 1 when the folder cannot be opened or the
// port cannot be bound.
int serve(const std::filesystem::path& dir, int port) {
  using namespace vorn::devserver;
  auto folder = DataFolder::open(dir);
  if (!folder) {
    std::cerr << "vorn-devserver: " << folder.error().message() << "\n";
    return 1;
  }

  // SIGINT and SIGTERM are taken by one thread with sigwait, which stops the server cleanly;
  // SIGPIPE from a client that went away must not end the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // This mask is set before the server or the waiter thread exists, and new threads inherit it. So
  // no thread takes these signals' default action, and they stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  DevServer server(std::move(*folder));
  auto bound = server.bind(port);
  if (!bound) {
    std::cerr << "vorn-devserver: " << bound.error().message() << "\n";
    return 1;
  }
  std::printf("vorn-devserver: data folder %s\n", dir.c_str());
  std::printf("demo account: %s / %s (companies Acme Studio and Northwind Labs)\n", kDemoEmail, kDemoPassword);
  std::printf("second account: %s / %s (Acme Studio)\n", kSoloEmail, kDemoPassword);
  std::printf("anon key: %s\n", kAnonKey);
  std::printf("listening on http://127.0.0.1:%d\n", *bound);
  std::fflush(stdout);

  std::thread waiter([&server, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
  });
  server.run();
  // run() also ends when the listener fails; wake the waiter so it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path dir = vorn::devserver::defaultDataDir();
  int port = 5000;
  bool admin = false;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage << vorn::devserver::adminUsage();
      return 0;
    }
    // Admin mode starts only at the first "admin" word. After the first command word, a --data
    // goes into rest with the command's own arguments. For example, admin --data d cmd uses d,
    // while admin cmd --data d passes both words on. In admin mode, --port always goes into rest.
    if (!admin && rest.empty() && a == "admin") {
      admin = true;
    } else if (a == "--data" && i + 1 < args.size() && (rest.empty() || !admin)) {
      dir = args[++i];
    } else if (!admin && a == "--port" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      // from_chars takes a leading minus, so "-1" parses and the range check rejects it. "80x"
      // leaves end short of the string and is rejected too.
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || end != v.data() + v.size() || port < 0 || port > 65535) {
        std::cerr << "vorn-devserver: --port takes 0 to 65535\n";
        return 2;
      }
    } else if (admin) {
      rest.push_back(a);
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (admin) return vorn::devserver::runAdmin(dir, rest);
  return serve(dir, port);
}
