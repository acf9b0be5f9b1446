#include <winsock2.h>
// winsock2.h must come before windows.h.
#include <windows.h>
// The rest need what windows.h declares.
#include <objbase.h>
#include <process.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "platform/platform.h"
#include "util/utf8.h"

namespace helpsite::platform {

std::vector<std::u32string> commandLine() {
  std::vector<std::u32string> elements;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  // A command line that cannot be split gives no elements, hence no arguments.
  if (argv == nullptr) return elements;
  for (int i = 0; i < count; ++i) {
    std::u32string element;
    for (const wchar_t* p = argv[i]; *p != 0; ++p) {
      char32_t unit = static_cast<char16_t>(*p);
      // Reading p[1] stays inside the string: *p is not the terminator here, so p[1] is at worst
      // the terminator, which is no low surrogate.
      char32_t next = static_cast<char16_t>(p[1]);
      if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++p then
        // skips the low half.
        element += 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++p;
      } else {
        // An unpaired surrogate is kept as it is; encodeInProcessCodePage later drops it.
        element += unit;
      }
    }
    elements.push_back(std::move(element));
  }
  // The array and its strings are one block owned by this function, so it is freed after the last
  // element has been copied.
  LocalFree(argv);
  return elements;
}

namespace {

UINT processCodePage() {
  // Chosen on the first call and kept, so a later change of the console's code page has no effect.
  // Zero from GetConsoleCP means there is no console page to use, and the ANSI page is taken.
  static const UINT codePage = [] {
    UINT console = GetConsoleCP();
    return console != 0 ? console : GetACP();
  }();
  return codePage;
}

}  // namespace

std::string encodeInProcessCodePage(std::u32string_view text) {
  const UINT codePage = processCodePage();
  // UTF-8 and UTF-7 refuse the best-fit flag and the default-character report.
  const bool unicodePage = codePage == CP_UTF8 || codePage == CP_UTF7;
  std::string out;
  for (char32_t cp : text) {
    wchar_t units[2];
    int unitCount;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      unitCount = 2;
    } else if (cp < 0xD800 || (cp > 0xDFFF && cp < 0x10000)) {
      units[0] = static_cast<wchar_t>(cp);
      unitCount = 1;
    } else {
      continue;  // a lone surrogate or no character at all: nothing to write
    }
    char bytes[16];
    BOOL usedDefault = FALSE;
    int written = WideCharToMultiByte(
        codePage, unicodePage ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, units, unitCount,
        bytes, sizeof bytes, nullptr, unicodePage ? nullptr : &usedDefault);
    if (written <= 0 || usedDefault) continue;  // not representable: skipped, no replacement
    out.append(bytes, static_cast<std::size_t>(written));
  }
  return out;
}

void openUrl(const char* url) {
  // The default browser's "open" verb may be a COM handler, so the shell wants its caller in a
  // single-threaded apartment without OLE1 DDE. The apartment is left once the shell has
  // answered: this thread then sleeps in the watchdog and pumps no messages, which a thread
  // that stays in an apartment must. Neither outcome changes what is tried.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

void showError(const std::string& title, const std::string& text) {
  // With no owner window, MB_TASKMODAL blocks the calling thread's other top-level windows; the
  // call returns once the box is closed.
  MessageBoxA(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

namespace {

struct SocketError {
  int code;
  const char* name;
  const char* description;
};

constexpr SocketError kSocketErrors[] = {
    {WSAEADDRINUSE, "WSAEADDRINUSE", "Address already in use"},
    {WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL", "Cannot assign requested address"},
    {WSAEACCES, "WSAEACCESS", "Permission denied"},
    {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT", "Address family not supported by protocol family"},
    {WSAEINVAL, "WSAEINVAL", "Invalid argument"},
    {WSAEMFILE, "WSAEMFILE", "Too many open files"},
    {WSAENOBUFS, "WSAENOBUFS", "No buffer space available"},
    {WSAENETDOWN, "WSAENETDOWN", "Network is down"},
    {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT", "Protocol not supported"},
    {WSAENOTSOCK, "WSAENOTSOCK", "Socket operation on nonsocket"},
    {WSAEOPNOTSUPP, "WSAEOPNOTSUPP", "Operation not supported"},
    {WSANOTINITIALISED, "WSANOTINITIALISED", "Successful WSAStartup not yet performed"},
};

}  // namespace

std::string describeSocketError(int code) {
  for (const SocketError& e : kSocketErrors) {
    if (e.code == code) return std::string(e.description) + " (" + e.name + ")";
  }
  // Codes outside the table still give a message, with the bare number in it.
  return "Windows Sockets error " + std::to_string(code);
}

namespace {

unsigned __stdcall runThread(void* work) noexcept {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
  return 0;
}

}  // namespace

void writeNewFile(const std::filesystem::path& path, std::string_view bytes,
                  std::filesystem::perms /*permissions*/) {
  // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT makes a symbolic link or
  // junction at that name the object looked at, never what it leads to.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot create " + utf8Path(path));
  }
  bool written = true;
  DWORD error = 0;
  while (written && !bytes.empty()) {
    const auto part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (WriteFile(file, bytes.data(), part, &done, nullptr) == 0) {
      written = false;
      error = GetLastError();
    } else if (done == 0) {
      // A write that succeeds without taking a byte sets no error code, and would never end.
      written = false;
      error = ERROR_WRITE_FAULT;
    }
    bytes.remove_prefix(done);
  }
  // The data reaches the disk before a rename lets this file replace another.
  if (written && FlushFileBuffers(file) == 0) {
    written = false;
    error = GetLastError();
  }
  if (CloseHandle(file) == 0 && written) {
    written = false;
    error = GetLastError();
  }
  if (!written) {
    DeleteFileW(path.c_str());
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot write " + utf8Path(path));
  }
}

void cancelSocketIo(std::uintptr_t socket) {
  // A socket is a kernel file handle, and CancelIoEx reaches I/O issued by any thread of the
  // process, the blocking calls of a blocking socket included.
  CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

bool startThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  // The CRT's own thread start, which msvcrt wants for threads that use the CRT. The handle is
  // closed at once: the thread runs on and its resources go when it returns. Detaching a
  // winpthreads thread races that thread's own end, which under churn corrupts the library's
  // thread records and crashes the process.
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, runThread, owned.get(), 0, nullptr);
  if (handle == 0) return false;
  owned.release();
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

// Windows lets a second socket with SO_REUSEADDR bind a port that a listener holds, and then
// either may get the port's connections; a closed listener's port can be bound again without it.
bool reuseListenAddress() { return false; }

PathKind followedPathKind(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows every symbolic link and junction to its
  // end, unlike the CRT's stat, which describes a link itself. Backup semantics lets it open a
  // folder; only attributes are read, with all sharing allowed, so others' opens do not refuse it.
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
    // The system gives up after a fixed number of reparses, which a loop of links always reaches.
    if (code == ERROR_CANT_RESOLVE_FILENAME) return PathKind::kLinkLoop;
    error.assign(static_cast<int>(code), std::system_category());
    return PathKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!known) {
    error.assign(static_cast<int>(code), std::system_category());
    return PathKind::kOther;
  }
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kFolder
                                                                        : PathKind::kFile;
}

}  // namespace helpsite::platform
