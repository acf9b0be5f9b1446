#pragma once
// Runs the site as a local program: serves it through the keep-alive filter on its own thread,
// opens the default browser at the start path, and returns once the open pages stop calling.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/server.h"
#include "platform/platform.h"

namespace helpsite {

inline constexpr std::chrono::microseconds kWatchdogPeriod{120'000'000};

// The start path's bytes in the process code page, characters it cannot represent skipped.
// Nothing is escaped: spaces, "?" and "#" stay as they are.
std::string encodeStartPath(std::u32string_view startPath);

// Asks open (the shell, by default) to open "http://127.0.0.1:<port>/<startPathBytes>", or
// "http://[::1]:<port>/<startPathBytes>" when ipv6 says the server listens there, the bytes up
// to their first zero. The URL is formatted into a buffer of exactly the bytes' length plus 25,
// freed before returning. Nothing is reported, not even a failed allocation.
void launch(int port, const std::string& startPathBytes, bool ipv6 = false,
            const std::function<void(const char*)>& open = platform::openUrl);

// The last component of the program path, after its last "/" or backslash, in UTF-8: the
// title of the error box.
std::string executableName(std::u32string_view programPath);

// Sleeps the whole period in one call.
void sleepFor(std::chrono::microseconds period);

// Sleeps period, then loads flag: false ends the watch; true is replaced by false and the watch
// goes on. The load and the store are two operations, so a call that lands between them is lost.
void runWatchdog(std::atomic<bool>& flag, std::chrono::microseconds period = kWatchdogPeriod,
                 const std::function<void(std::chrono::microseconds)>& sleep = sleepFor);

// What runLauncher uses of the world around it. The program uses the defaults; tests replace
// them to watch it without a browser, a message box or two minutes of waiting.
struct LauncherServices {
  ServerSettings server;
  std::chrono::microseconds watchdogPeriod = kWatchdogPeriod;
  std::function<void(std::chrono::microseconds)> sleep = sleepFor;
  std::function<void(const char*)> openUrl = platform::openUrl;
  std::function<void(const std::string& title, const std::string& text)> showError =
      platform::showError;
};

// Creates the keep-alive flag (true), starts the HTTP server with keepAliveFilter(flag,
// application) on a thread that is never joined, waits until it is listening or has failed to,
// opens the browser at the start path on the address listened on (127.0.0.1 when listening
// failed) and runs the watchdog. Returns when the watchdog ends and,
// if listening failed, once its error box has been dismissed. The server thread outlives it.
void runLauncher(const LauncherServices& services, std::u32string_view startPath,
                 Handler application);

// The program's launcher: port as given, the loopback addresses, the 120 s watchdog, the shell
// and the system's error box.
void runLauncher(int port, std::u32string_view startPath, Handler application);

}  // namespace helpsite
