// helpsite-pack SITE_FOLDER TEMPLATE_EXE OUTPUT_EXE: packs a documentation site into a copy
// of the template executable. Every regular file under the folder is stored under its path
// relative to the folder, in byte order of those paths, then the list is compressed at zlib's
// best level and written into the copy's payload region.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "payload/file_list.h"
#include "payload/pack.h"
#include "payload/region_format.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using helpsite::EmbeddedFile;
using helpsite::EmbeddedFileList;

// Any failure of the command: its text goes to stderr and the command exits with status 1.
struct PackFailure {
  std::string message;
};

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct SiteFile {
  std::string relative;  // UTF-8 bytes, "/" between segments
  fs::path path;
};

std::vector<SiteFile> listSite(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw PackFailure{"site folder \"" + utf8Of(folder) + "\" is not a readable folder"};
  }
  std::vector<SiteFile> files;
  fs::recursive_directory_iterator walk(folder, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (!walk->is_regular_file()) continue;
    std::string relative;
    try {
      const std::u8string text = walk->path().lexically_relative(folder).generic_u8string();
      relative.assign(text.begin(), text.end());
    } catch (const std::exception&) {
      // Windows names that are not valid UTF-16 have no UTF-8 form.
      throw PackFailure{"a file name under \"" + utf8Of(folder) + "\" is not valid Unicode"};
    }
    files.push_back({std::move(relative), walk->path()});
  }
  if (error) throw PackFailure{"cannot read the site folder \"" + utf8Of(folder) + "\": " + error.message()};
  std::sort(files.begin(), files.end(), [](const SiteFile& a, const SiteFile& b) { return a.relative < b.relative; });
  return files;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad()) throw PackFailure{"cannot read \"" + utf8Of(path) + "\""};
  return bytes;
}

EmbeddedFileList loadSite(const std::vector<SiteFile>& files) {
  EmbeddedFileList list;
  for (const SiteFile& file : files) {
    std::optional<std::u32string> path = helpsite::decodeUtf8Strict(file.relative);
    if (!path) throw PackFailure{"file name is not valid UTF-8: \"" + helpsite::sanitizeUtf8(file.relative) + "\""};
    std::string contents = readFile(file.path);
    // The list stores contents lengths as signed 32-bit values.
    if (contents.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw PackFailure{"file is 2 GiB or larger: \"" + file.relative + "\""};
    }
    list.push_back(EmbeddedFile{std::move(*path), std::move(contents)});
  }
  return list;
}

std::string compressBest(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                           static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw PackFailure{"compressing the site failed with zlib error " + std::to_string(rc)};
  out.resize(size);
  return out;
}

fs::path pathOf(const std::u32string& argument) {
  const std::string utf8 = helpsite::toUtf8(argument);
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

int run(const std::vector<std::u32string>& arguments) {
  const fs::path site = pathOf(arguments[1]);
  const fs::path templateFile = pathOf(arguments[2]);
  const fs::path output = pathOf(arguments[3]);

  const std::vector<SiteFile> files = listSite(site);
  const std::string list = encodeFileList(loadSite(files));
  const std::string payload = compressBest(list);
  if (payload.size() > helpsite::kPayloadCapacity) {
    throw PackFailure{std::string(helpsite::kInsufficientSpaceMessage) + "\nthe site compresses to " +
                      std::to_string(payload.size()) + " bytes; the payload region holds " +
                      std::to_string(helpsite::kPayloadCapacity) + " bytes"};
  }
  helpsite::packPayloadFile(payload, templateFile, output);

  char share[32];
  std::snprintf(share, sizeof share, "%.1f%%",
                100.0 * static_cast<double>(payload.size()) / static_cast<double>(helpsite::kPayloadCapacity));
  std::cout << "packed " << files.size() << " files from " << utf8Of(site) << " into " << utf8Of(output) << ": "
            << list.size() << " bytes, compressed to " << payload.size() << " bytes, " << share << " of the "
            << helpsite::kPayloadCapacity << "-byte payload space\n";
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::u32string> arguments = helpsite::platform::commandLine();
  if (arguments.size() != 4) {
    std::cerr << "usage: helpsite-pack SITE_FOLDER TEMPLATE_EXE OUTPUT_EXE\n";
    return 2;
  }
  try {
    return run(arguments);
  } catch (const PackFailure& failure) {
    std::cerr << "helpsite-pack: " << failure.message << "\n";
  } catch (const std::exception& error) {
    std::cerr << "helpsite-pack: " << error.what() << "\n";
  }
  return 1;
}
