#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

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
    // The last element may lack its zero. An empty argument, as in a, zero, zero, b, still yields
    // an empty element.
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
  // Searches PATH for the program and passes on this process's environment.
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
  int status;
  // Collects the child so that no zombie remains, which also means that openUrl blocks until
  // xdg-open exits.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void showError(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

namespace {

const char* errnoName(int code) {
  switch (code) {
    case EADDRINUSE:
      return "EADDRINUSE";
    case EADDRNOTAVAIL:
      return "EADDRNOTAVAIL";
    case EACCES:
      return "EACCES";
    case EAFNOSUPPORT:
      return "EAFNOSUPPORT";
    case EINVAL:
      return "EINVAL";
    case EMFILE:
      return "EMFILE";
    case ENFILE:
      return "ENFILE";
    case ENOBUFS:
      return "ENOBUFS";
    case ENOMEM:
      return "ENOMEM";
    case EPERM:
      return "EPERM";
    case EPROTONOSUPPORT:
      return "EPROTONOSUPPORT";
    case ENOTSOCK:
      return "ENOTSOCK";
    case EOPNOTSUPP:
      return "EOPNOTSUPP";
    default:
      return nullptr;
  }
}

}  // namespace

std::string describeSocketError(int code) {
  std::string text = std::strerror(code);
  const char* name = errnoName(code);
  text += " (";
  // EPIPE has no entry, so on Linux its text ends in (errno 32).
  text += name ? std::string(name) : "errno " + std::to_string(code);
  text += ")";
  return text;
}

namespace {

// Writes all of bytes to fd; false, with errno set, when a write fails.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno != EINTR) return false;
    if (written == 0) {
      // No byte taken and no error: trying again would never end.
      errno = EIO;
      return false;
    }
    if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void* runThread(void* work) noexcept {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
  return nullptr;
}

}  // namespace

void writeNewFile(const std::filesystem::path& path, std::string_view bytes,
                  std::filesystem::perms permissions) {
  // O_EXCL with O_CREAT fails on any existing name, a symbolic link included, and never
  // follows one. The file stays private to its owner until its mode is set at the end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  // The mode goes on through the descriptor, so nothing that took the name meanwhile gets it;
  // the data reaches the disk before a rename lets this file replace another.
  bool written = writeAll(fd, bytes) &&
                 ::fchmod(fd, static_cast<mode_t>(permissions) & 07777) == 0 && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(path.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
  }
}

void cancelSocketIo(std::uintptr_t) {}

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

PathKind followedPathKind(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  struct stat information;
  if (::stat(path.c_str(), &information) == 0) {
    if (S_ISREG(information.st_mode)) return PathKind::kFile;
    if (S_ISDIR(information.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
  }
  const int code = errno;
  if (code == ENOENT || code == ENOTDIR) return PathKind::kMissing;
  if (code == ELOOP) return PathKind::kLinkLoop;
  error.assign(code, std::generic_category());
  return PathKind::kOther;
}

}  // namespace helpsite::platform
