#include "tests/blackbox/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace helpsite::blackbox {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kKeepAliveScript =
    "<script>setInterval(function(){var x;if(window.XMLHttpRequest){x=new XMLHttpRequest();}else{x=new "
    "ActiveXObject(\"Microsoft.XMLHTTP\");}x.open(\"GET\",\"/_ping\",false);x.send();},60000)</script>";

std::string withScript(std::string page) {
  const std::size_t head = page.find("<head>");
  if (head == std::string::npos) return page + kKeepAliveScript;
  return page.insert(head + 6, kKeepAliveScript);
}

std::string requestTarget(std::string_view path, bool keepEscapes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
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
  t.wine = !t.winePrefix.empty();
  t.stubs = env("HELPSITE_STUBS");
  if (t.exe.empty() || t.stubs.empty()) throw std::runtime_error("HELPSITE_EXE and HELPSITE_STUBS must be set");
  return t;
}

Target Target::withExe(std::string exe) {
  Target t = fromEnvironment();
  t.exe = std::move(exe);
  return t;
}

ServerProcess::ServerProcess(const Target& target, const std::vector<std::string>& arguments) : target_(target) {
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
    if (entry.starts_with("PATH=") || entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("WINEPREFIX=") || entry.starts_with("WINEDEBUG=") || entry.starts_with("LANG=") ||
        entry.starts_with("LC_")) {
      continue;
    }
    environment.emplace_back(entry);
  }
  environment.push_back("PATH=" + target.stubs + ":" + env("PATH"));
  environment.push_back("HELPSITE_URL_LOG=" + dir_ + "/urls");
  // One locale for every run: under Wine it decides the ANSI code page of the start path.
  environment.push_back("LANG=C.UTF-8");
  if (target.wine) {
    environment.push_back("WINEPREFIX=" + target.winePrefix);
    environment.push_back("WINEDEBUG=" + target.wineDebug);
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  }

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
  if (rc != 0) throw std::runtime_error("cannot start " + target.exe + ": " + std::strerror(rc));
}

ServerProcess::~ServerProcess() {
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

bool ServerProcess::waitListening(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Connection().connected()) return true;
    if (!reaped_) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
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
    if (end != std::string::npos) return urls.substr(0, end);
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds timeout) {
  if (reaped_) return exitStatus_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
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

std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RawResponse::headerNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

Connection::Connection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connect without blocking: a listener whose backlog is full would otherwise hold the
  // connect for the kernel's whole SYN retry time.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  bool ok = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd_, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    ok = poll(&p, 1, 2000) == 1 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (!ok) {
    close(fd_);
    fd_ = -1;
    return;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

void Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool Connection::fill(std::chrono::steady_clock::time_point deadline) {
  if (closed_ || fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawResponse> Connection::readResponse(std::chrono::milliseconds timeout, bool bodiless) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawResponse r;
  std::istringstream head(buffer_.substr(0, end + 2));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  r.statusLine = line;
  if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  buffer_.erase(0, end + 4);

  if (bodiless) return r;
  if (auto length = r.header("Content-Length")) {
    const std::size_t n = std::stoul(*length);
    while (buffer_.size() < n) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = r.rawBody = buffer_.substr(0, n);
    buffer_.erase(0, n);
  } else if (auto te = r.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
    r.chunked = true;
    std::size_t pos = 0;
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n", pos)) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
      }
      const std::size_t size = std::stoul(buffer_.substr(pos, lineEnd - pos), nullptr, 16);
      const std::size_t need = lineEnd + 2 + size + 2;
      while (buffer_.size() < need) {
        if (!fill(deadline)) return std::nullopt;
      }
      r.body += buffer_.substr(lineEnd + 2, size);
      pos = need;
      if (size == 0) break;
    }
    r.rawBody = buffer_.substr(0, pos);
    buffer_.erase(0, pos);
  } else {
    while (fill(deadline)) {
    }
    r.body = r.rawBody = buffer_;
    buffer_.clear();
  }
  return r;
}

std::string Connection::readUntilClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) {
  }
  return buffer_;
}

std::optional<RawResponse> fetch(std::string_view target, std::string_view method) {
  Connection c;
  if (!c.connected()) return std::nullopt;
  c.send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:4587\r\nConnection: close\r\n\r\n");
  return c.readResponse(20s, method == "HEAD");
}

}  // namespace helpsite::blackbox
