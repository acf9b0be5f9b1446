#pragma once
// What the program needs of the operating system: its command line, the code page of the
// start path, opening a URL with the shell, the one error box, starting threads, the listening
// socket's options, socket error texts, cancelling a socket's pending I/O, and for the packaging
// command the exclusive creation of its output file and what a path leads to, links followed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace helpsite::platform {

// The command line split into its elements, the program's own path first, each element as
// code points. Windows splits the UTF-16 command line by the shell's rules; POSIX takes argv.
std::vector<std::u32string> commandLine();

// The text in the process code page (chosen once per process), skipping every character the
// code page cannot represent. No terminating zero.
std::string encodeInProcessCodePage(std::u32string_view text);

// Asks the shell to open url (zero-terminated) with the user's default program; the outcome
// is not reported. Called on the main thread: on Windows it makes that thread a COM apartment
// first, as the shell asks of its callers.
void openUrl(const char* url);

// Shows the one error the user ever sees; returns when it has been dismissed.
void showError(const std::string& title, const std::string& text);

// "description (NAME)" for a native socket error code, e.g.
// "Address already in use (WSAEADDRINUSE)" on Windows, "(EADDRINUSE)" names on POSIX.
std::string describeSocketError(int code);

// Creates path as a new file holding bytes. The creation is exclusive: when anything already has
// that name, a symbolic link included (even one that leads nowhere), it throws std::system_error
// with std::errc::file_exists and touches nothing, so it never writes through a link. On POSIX
// the file gets the mode bits of permissions; Windows has no mode bits, so there it is ignored.
// Any other failure throws std::system_error, after removing the file if it was created.
void writeNewFile(const std::filesystem::path& path, std::string_view bytes,
                  std::filesystem::perms permissions);

// Cancels every read and write pending on the native socket, whichever thread waits in it, so
// that the call returns with an error. Winsock's shutdown does not end a pending receive or
// send; POSIX's does, so there this does nothing. Requires the socket to be open.
void cancelSocketIo(std::uintptr_t socket);

// Runs work on a thread of its own that nobody joins or detaches: it ends when work returns.
// Returns false, without running work, when no thread can be started. Requires: work does not
// throw (as with std::thread, a throw ends the process).
bool startThread(std::function<void()> work);

// Whether a listening socket sets SO_REUSEADDR before it binds. POSIX: yes, so that a restart
// binds past connections of the previous run that wait out their close. Windows: no, since
// there it would let another socket bind the port this one listens on.
bool reuseListenAddress();

// What a path leads to once every symbolic link (and on Windows every junction) on the way and
// at its end is followed: kMissing when nothing is there, as at the end of a broken link;
// kLinkLoop when the links never reach anything. Any other failure sets error and gives kOther;
// on success error is cleared. Windows reports every non-folder as kFile.
enum class PathKind { kMissing, kFile, kFolder, kOther, kLinkLoop };
PathKind followedPathKind(const std::filesystem::path& path, std::error_code& error);

}  // namespace helpsite::platform
