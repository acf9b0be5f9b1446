/*
 * Starts the program under test as a child process with a controlled environment and a temporary
 * folder that collects its output and the URLs it asks to open. The constructor spawns it, the
 * wait methods poll until a deadline, and the destructor kills whatever still runs and removes the
 * folder. The wait methods and the destructor share one record of whether the child has been
 * reaped, because its exit status can be collected only once.
 */
#include "tests/blackbox/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace helpsite::blackbox {

namespace {

// An unset variable and an empty one both come back as "", so callers test only for emptiness.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Works byte by byte, so a UTF-8 character turns into several escapes: "a b" gives "a%20b". A "%"
// becomes "%25" unless keepEscapes is set, which lets a path that is already escaped, such as
// "a%20b", pass unchanged.
std::string requestTarget(std::string_view path, bool keepEscapes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 positive, as both std::isalnum and the index c >> 4
  // require.
  for (unsigned char c : path) {
    const bool plain =
        std::isalnum(c) ||
        std::string_view("/-_.~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain || (c == '%' && keepEscapes)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Target Target::fromEnvironment() {
  Target t;
  t.exe = env("HELPSITE_EXE");
  t.winePrefix = env("HELPSITE_WINEPREFIX");
  // A non-empty prefix is what selects Wine; there is no separate switch.
  t.wine = !t.winePrefix.empty();
  t.stubs = env("HELPSITE_STUBS");
  if (t.exe.empty() || t.stubs.empty())
    throw std::runtime_error("HELPSITE_EXE and HELPSITE_STUBS must be set");
  return t;
}

Target Target::withExe(std::string exe) {
  // HELPSITE_EXE must be set even here, since fromEnvironment throws without it before the path is
  // replaced.
  Target t = fromEnvironment();
  t.exe = std::move(exe);
  return t;
}

ServerProcess::ServerProcess(const Target& target, const std::vector<std::string>& arguments)
    : target_(target) {
  char pattern[] = "/tmp/helpsite-bb-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;

  std::vector<std::string> argv;
  if (target.wine) argv.push_back("wine");
  argv.push_back(target.exe);
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // These variables are dropped so that the values added below are the only ones, and so that no
    // display is passed on. An inherited LC_ variable would take precedence over LANG.
    if (entry.starts_with("PATH=") || entry.starts_with("DISPLAY=") ||
        entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("WINEPREFIX=") ||
        entry.starts_with("WINEDEBUG=") || entry.starts_with("LANG=") || entry.starts_with("LC_")) {
      continue;
    }
    environment.emplace_back(entry);
  }
  // The stubs folder comes first, so its xdg-open is found before the desktop's own.
  environment.push_back("PATH=" + target.stubs + ":" + env("PATH"));
  environment.push_back("HELPSITE_URL_LOG=" + dir_ + "/urls");
  // One locale for every run: under Wine it decides the ANSI code page of the start path.
  environment.push_back("LANG=C.UTF-8");
  if (target.wine) {
    environment.push_back("WINEPREFIX=" + target.winePrefix);
    environment.push_back("WINEDEBUG=" + target.wineDebug);
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  }

  // These arrays point into the strings of argv and environment, so neither vector may change
  // until the spawn has returned. Each array ends with a null pointer.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : environment) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, hence strerror on rc and not on errno.
  if (rc != 0) throw std::runtime_error("cannot start " + target.exe + ": " + std::strerror(rc));
}

ServerProcess::~ServerProcess() {
  // Once the child is reaped, its pid may belong to another process, so it must not be signalled.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (target_.wine) {
    // Let the next test bind the port at once: the Windows process may outlive the loader.
    for (int i = 0; i < 50 && Connection().connected(); ++i) std::this_thread::sleep_for(100ms);
  }
  std::string rm = "rm -rf '" + dir_ + "'";
  if (std::system(rm.c_str()) != 0) {
  }
}

// False means either that time ran out or that the child ended; a following waitExit(0ms) tells
// the two apart, since the status is kept here.
bool ServerProcess::waitListening(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Connection().connected()) return true;
    if (!reaped_) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // A death by signal is reported as the shell does it: SIGKILL, 9, gives 137.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<std::string> ServerProcess::browserUrl(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::string urls = readFile(dir_ + "/urls");
    std::size_t end = urls.find('\n');
    // Only a line closed by its newline counts, so a half-written URL is not returned.
    if (end != std::string::npos) return urls.substr(0, end);
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds timeout) {
  if (reaped_) return exitStatus_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The check comes before the deadline test, so a timeout of 0ms still looks once.
  do {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string ServerProcess::errorOutput() const { return readFile(dir_ + "/stderr"); }

}  // namespace helpsite::blackbox
