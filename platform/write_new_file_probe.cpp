// write_new_file_probe PATH TEXT: platform::writeNewFile(PATH, TEXT), then prints what came of it:
// "created" (status 0), "exists" (status 3) or the failure (status 1). Tests run it natively and
// under Wine to watch each platform's exclusive creation from outside.

#include <iostream>
#include <system_error>

#include "platform/platform.h"
#include "util/utf8.h"

int main() {
  const std::vector<std::u32string> arguments = helpsite::platform::commandLine();
  if (arguments.size() != 3) {
    std::cerr << "usage: write_new_file_probe PATH TEXT\n";
    return 2;
  }
  const std::string path = helpsite::toUtf8(arguments[1]);
  try {
    helpsite::platform::writeNewFile(
        std::u8string(path.begin(), path.end()), helpsite::toUtf8(arguments[2]),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::file_exists) {
      std::cout << "exists\n";
      return 3;
    }
    std::cout << error.what() << "\n";
    return 1;
  }
  std::cout << "created\n";
  return 0;
}
