#pragma once
// What the program needs of the operating system: its command line, the code page of the
// start path, opening a URL with the shell, the one error box, socket error texts.

#include <string>
#include <string_view>
#include <vector>

namespace helpsite::platform {

// The command line split into its elements, the program's own path first, each element as
// code points. Windows splits the UTF-16 command line by the shell's rules; POSIX takes argv.
std::vector<std::u32string> commandLine();

// The text in the process code page (chosen once per process), skipping every character the
// code page cannot represent. No terminating zero.
std::string encodeInProcessCodePage(std::u32string_view text);

// Asks the shell to open url (zero-terminated) with the user's default program; the outcome
// is not reported.
void openUrl(const char* url);

// Shows the one error the user ever sees; returns when it has been dismissed.
void showError(const std::string& title, const std::string& text);

// "description (NAME)" for a native socket error code, e.g.
// "Address already in use (WSAEADDRINUSE)" on Windows, "(EADDRINUSE)" names on POSIX.
std::string describeSocketError(int code);

}  // namespace helpsite::platform
