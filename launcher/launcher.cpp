#include "launcher/launcher.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/keep_alive.h"
#include "util/utf8.h"

namespace helpsite {

namespace {

// The fixed text, a port of up to five digits and the zero take 24 bytes; one is spare. The
// IPv6 form is four bytes shorter.
constexpr std::size_t kUrlOverhead = 25;
// The listen address that the IPv6 form of the URL names.
constexpr std::string_view kIpv6Loopback = "::1";

}  // namespace

std::string encodeStartPath(std::u32string_view startPath) {
  return platform::encodeInProcessCodePage(startPath);
}

void launch(int port, const std::string& startPathBytes, bool ipv6,
            const std::function<void(const char*)>& open) {
  const std::size_t n = std::strlen(startPathBytes.c_str()) + kUrlOverhead;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[n]);
  if (!buffer) return;
  std::snprintf(buffer.get(), n, ipv6 ? "http://[::1]:%d/%s" : "http://127.0.0.1:%d/%s", port,
                startPathBytes.c_str());
  open(buffer.get());
}

std::string executableName(std::u32string_view programPath) {
  const std::size_t slash = programPath.find_last_of(U"/\\");
  return toUtf8(slash == std::u32string_view::npos ? programPath : programPath.substr(slash + 1));
}

void sleepFor(std::chrono::microseconds period) { std::this_thread::sleep_for(period); }

void runWatchdog(std::atomic<bool>& flag, std::chrono::microseconds period,
                 const std::function<void(std::chrono::microseconds)>& sleep) {
  for (;;) {
    sleep(period);
    if (!flag.load(std::memory_order_relaxed)) return;
    flag.store(false, std::memory_order_relaxed);
  }
}

namespace {

// Connection threads store into a flag until the process ends, long after runLauncher has
// returned, so flags are never destroyed. Called on the main thread only.
std::atomic<bool>& newKeepAliveFlag() {
  static auto* const flags = new std::deque<std::atomic<bool>>();
  return flags->emplace_back(true);
}

// What the server thread tells the launcher: the address it listens on, or nothing when it does
// not listen, and then when the user has dismissed the error box.
struct ServerStart {
  std::promise<std::optional<std::string>> listening;
  std::promise<void> errorDismissed;
};

}  // namespace

void runLauncher(const LauncherServices& services, std::u32string_view startPath,
                 Handler application) {
  std::atomic<bool>& flag = newKeepAliveFlag();

  auto start = std::make_shared<ServerStart>();
  std::future<std::optional<std::string>> listening = start->listening.get_future();
  std::future<void> errorDismissed = start->errorDismissed.get_future();
  const bool started =
      platform::startThread([start, settings = services.server, showError = services.showError,
                             handler = keepAliveFilter(flag, std::move(application))]() mutable {
        HttpServer server(std::move(settings), std::move(handler));
        const std::optional<ListenFailure> failure = server.listen();
        if (!failure) {
          start->listening.set_value(server.address());
          server.run();
        }
        start->listening.set_value(std::nullopt);
        const std::vector<std::u32string> commandLine = platform::commandLine();
        showError(commandLine.empty() ? std::string() : executableName(commandLine.front()),
                  failure->operation + ": " + platform::describeSocketError(failure->code));
        start->errorDismissed.set_value();
      });
  if (!started) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start the server thread");
  }

  // A browser that asks before the socket is bound gets no page and never calls back, so the
  // shell is asked only once binding is settled, either way.
  const std::optional<std::string> address = listening.get();
  const bool serving = address.has_value();
  // With 127.0.0.1 taken by another program the server listens on ::1, and the browser must
  // go there, not to the other program's page.
  launch(services.server.port, encodeStartPath(startPath), address == kIpv6Loopback,
         services.openUrl);
  runWatchdog(flag, services.watchdogPeriod, services.sleep);
  // The error box is the one thing the user sees of a failed start; it stays until dismissed.
  if (!serving) errorDismissed.wait();
}

void runLauncher(int port, std::u32string_view startPath, Handler application) {
  LauncherServices services;
  services.server.port = port;
  runLauncher(services, startPath, std::move(application));
}

}  // namespace helpsite
