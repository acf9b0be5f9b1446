// helpsite-pack SITE_FOLDER TEMPLATE_EXE OUTPUT_EXE: packs a documentation site into a copy
// of the template executable. Every file under the folder, symbolic links to files and folders
// followed, is stored under its path relative to the folder, in byte order of those paths, then
// the list is compressed at zlib's best level and written into the copy's payload region.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "payload/file_list.h"
#include "payload/inflate.h"
#include "payload/pack.h"
#include "payload/region_format.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using helpsite::EmbeddedFile;
using helpsite::EmbeddedFileList;
using helpsite::platform::PathKind;

// Any failure of the command: its text goes to stderr and the command exits with status 1.
struct PackFailure {
  // Holds the text without a prefix; main puts "helpsite-pack: " in front and ends the line.
  std::string message;
};

std::string quoted(const fs::path& path) {
  // Appended piece by piece: "\"" + text + "\"" trips a false -Wrestrict of g++ 12.
  std::string text = "\"";
  text += helpsite::utf8Path(path);
  text += '"';
  return text;
}

void note(const std::string& text) { std::cerr << "helpsite-pack: " << text << "\n"; }

// The stored name and the path to open are kept apart: relative is the sort key and goes into the
// list, while path is what readFile opens.
struct SiteFile {
  std::string relative;  // UTF-8 bytes, "/" between segments
  fs::path path;
};

// Adds the files under folder to files, their relative paths starting with prefix. ancestors
// holds the folders from the site folder down to this one, as reached: a folder that is one
// of them again is a cycle made by links, which would never end.
void walkFolder(const fs::path& folder, const std::string& prefix, std::vector<fs::path>& ancestors,
                std::vector<SiteFile>& files) {
  std::error_code error;
  fs::directory_iterator walk(folder, error);
  for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
    const fs::path& path = walk->path();
    std::string relative = prefix;
    try {
      relative += helpsite::utf8Path(path.filename());
    } catch (const std::exception&) {
      // Windows names that are not valid UTF-16 have no UTF-8 form.
      throw PackFailure{"a file name in " + quoted(folder) + " is not valid Unicode"};
    }
    // Not the entry's status(): mingw's goes through the CRT's stat, which on Windows describes a
    // symbolic link itself, so a broken link there looks like an empty file.
    std::error_code kindError;
    const PathKind kind = helpsite::platform::followedPathKind(path, kindError);
    if (kind == PathKind::kMissing) {
      note("skipped broken link " + quoted(path));
      continue;
    }
    if (kind == PathKind::kLinkLoop) {
      throw PackFailure{"link cycle: " + quoted(path) +
                        " is a symbolic link that never reaches a file or folder"};
    }
    if (kindError) throw PackFailure{"cannot read " + quoted(path) + ": " + kindError.message()};
    if (kind == PathKind::kFolder) {
      for (const fs::path& ancestor : ancestors) {
        std::error_code sameError;
        const bool same = fs::equivalent(path, ancestor, sameError);
        if (sameError) {
          throw PackFailure{"cannot read " + quoted(path) + ": " + sameError.message()};
        }
        if (same) {
          throw PackFailure{"link cycle: " + quoted(path) + " leads back to " + quoted(ancestor)};
        }
      }
      ancestors.push_back(path);
      walkFolder(path, relative + "/", ancestors, files);
      ancestors.pop_back();
    } else if (kind == PathKind::kFile) {
      files.push_back({std::move(relative), path});
    } else {
      note("skipped " + quoted(path) + ": not a file or folder");
    }
  }
  if (error) throw PackFailure{"cannot read the folder " + quoted(folder) + ": " + error.message()};
}

std::vector<SiteFile> listSite(const fs::path& folder) {
  std::error_code error;
  if (helpsite::platform::followedPathKind(folder, error) != PathKind::kFolder) {
    throw PackFailure{"site folder " + quoted(folder) + " is not a readable folder"};
  }
  std::vector<SiteFile> files;
  std::vector<fs::path> ancestors{folder};
  walkFolder(folder, "", ancestors, files);
  if (files.empty()) {
    throw PackFailure{"site folder " + quoted(folder) + " holds no files: nothing to pack"};
  }
  std::sort(files.begin(), files.end(),
            [](const SiteFile& a, const SiteFile& b) { return a.relative < b.relative; });
  return files;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad()) throw PackFailure{"cannot read " + quoted(path)};
  return bytes;
}

EmbeddedFileList loadSite(const std::vector<SiteFile>& files) {
  EmbeddedFileList list;
  for (const SiteFile& file : files) {
    std::optional<std::u32string> path = helpsite::decodeUtf8Strict(file.relative);
    if (!path) {
      throw PackFailure{"file name is not valid UTF-8: \"" + helpsite::sanitizeUtf8(file.relative) +
                        "\""};
    }
    std::string contents = readFile(file.path);
    // The list stores contents lengths as signed 32-bit values.
    if (contents.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw PackFailure{"file is 2 GiB or larger: \"" + file.relative + "\""};
    }
    list.push_back(EmbeddedFile{std::move(*path), std::move(contents)});
  }
  return list;
}

// The five largest top-level files and folders of the site (a folder with "/" after its name),
// by the bytes of the files they hold, one line each: what to leave out when the site does not fit.
std::string largestTopLevelEntries(const std::vector<SiteFile>& files,
                                   const EmbeddedFileList& list) {
  std::map<std::string, std::uint64_t> sizes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& relative = files[i].relative;
    const std::size_t slash = relative.find('/');
    sizes[slash == std::string::npos ? relative : relative.substr(0, slash + 1)] +=
        list[i].contents.size();
  }
  std::vector<std::pair<std::string, std::uint64_t>> largest(sizes.begin(), sizes.end());
  std::stable_sort(largest.begin(), largest.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  largest.resize(std::min<std::size_t>(largest.size(), 5));
  const std::size_t width = std::to_string(largest.front().second).size();
  std::string text = "the largest top-level files and folders of the site, before compression:";
  for (const auto& [name, size] : largest) {
    const std::string digits = std::to_string(size);
    text += "\n  " + std::string(width - digits.size(), ' ') + digits + " bytes  " + name;
  }
  return text;
}

std::string tooLargeMessage(std::size_t payloadLength, std::int64_t capacity,
                            const std::vector<SiteFile>& files, const EmbeddedFileList& list) {
  std::string text = std::string(helpsite::kInsufficientSpaceMessage) +
                     "\nthe site compresses to " + std::to_string(payloadLength) +
                     " bytes; the payload region holds " + std::to_string(capacity) + " bytes";
  if (capacity < static_cast<std::int64_t>(helpsite::kPayloadCapacity) &&
      payloadLength <= helpsite::kPayloadCapacity) {
    // A packed executable keeps its first payload's length as the capacity; the template would
    // take this site.
    text +=
        "\na packed executable used as template takes no site larger than its first one; pack from"
        " the template, whose region holds " +
        std::to_string(helpsite::kPayloadCapacity) + " bytes";
  }
  return text + "\n" + largestTopLevelEntries(files, list);
}

fs::path pathOf(const std::u32string& argument) {
  // Going through std::u8string makes fs::path read the bytes as UTF-8 on every platform.
  const std::string utf8 = helpsite::toUtf8(argument);
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

int run(const std::vector<std::u32string>& arguments) {
  const fs::path site = pathOf(arguments[1]);
  const fs::path templateFile = pathOf(arguments[2]);
  const fs::path output = pathOf(arguments[3]);

  const std::vector<SiteFile> files = listSite(site);
  const EmbeddedFileList loaded = loadSite(files);
  const std::string list = encodeFileList(loaded);
  const std::string payload = helpsite::compressPayload(list);
  try {
    helpsite::packPayloadFile(payload, templateFile, output);
  } catch (const helpsite::InsufficientSpaceError& error) {
    throw PackFailure{tooLargeMessage(error.payloadLength(), error.capacity(), files, loaded)};
  } catch (const helpsite::NoRegionError& error) {
    throw PackFailure{std::string(error.what()) + "\n" + quoted(templateFile) +
                      " is not a helpsite template: it has no payload region"};
  }

  char share[32];
  std::snprintf(share, sizeof share, "%.1f%%",
                100.0 * static_cast<double>(payload.size()) /
                    static_cast<double>(helpsite::kPayloadCapacity));
  std::cout << "packed " << files.size() << " files from " << helpsite::utf8Path(site) << " into "
            << helpsite::utf8Path(output) << ": " << list.size() << " bytes, compressed to "
            << payload.size() << " bytes, " << share << " of the " << helpsite::kPayloadCapacity
            << "-byte payload space\n";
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
    note(failure.message);
  } catch (const std::exception& error) {
    note(error.what());
  }
  return 1;
}
