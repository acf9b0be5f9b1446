#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/platform.h"
#include "util/utf8.h"

extern char** environ;

namespace helpsite::platform {

std::vector<std::u32string> commandLine() {
  // argv as the kernel holds it: zero-terminated elements, taken as UTF-8.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::u32string> elements;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    elements.push_back(decodeUtf8Lenient(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return elements;
}

std::string encodeInProcessCodePage(std::u32string_view text) {
  // The POSIX code page is UTF-8; lone surrogates have no form there and are skipped.
  std::string out;
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    appendUtf8(out, cp);
  }
  return out;
}

void openUrl(const char* url) {
  // The URL is one argument of one program; no shell ever sees it.
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(url), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void showError(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

void sleepMicroseconds(std::int64_t microseconds) {
  timespec ts{static_cast<time_t>(microseconds / 1000000),
              static_cast<long>((microseconds % 1000000) * 1000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace {

const char* errnoName(int code) {
  switch (code) {
    case EADDRINUSE: return "EADDRINUSE";
    case EADDRNOTAVAIL: return "EADDRNOTAVAIL";
    case EACCES: return "EACCES";
    case EAFNOSUPPORT: return "EAFNOSUPPORT";
    case EINVAL: return "EINVAL";
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENOBUFS: return "ENOBUFS";
    case ENOMEM: return "ENOMEM";
    case EPERM: return "EPERM";
    case EPROTONOSUPPORT: return "EPROTONOSUPPORT";
    case ENOTSOCK: return "ENOTSOCK";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return nullptr;
  }
}

}  // namespace

std::string describeSocketError(int code) {
  std::string text = std::strerror(code);
  const char* name = errnoName(code);
  text += " (";
  text += name ? std::string(name) : "errno " + std::to_string(code);
  text += ")";
  return text;
}

namespace {

void* runThread(void* work) noexcept {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
  return nullptr;
}

}  // namespace

bool startThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  // Created detached, so no later call races the thread's own end.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, runThread, owned.get());
  pthread_attr_destroy(&attributes);
  if (started != 0) return false;
  owned.release();
  return true;
}

bool reuseListenAddress() { return true; }

}  // namespace helpsite::platform
