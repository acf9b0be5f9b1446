#pragma once
// What a lookup in the embedded folder tree yields: a file record, a folder record, or nothing.
// Records are made per lookup and refer into the tree, which lives for the whole process.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/message.h"

namespace helpsite {

struct FileRecord {
  std::int64_t size = 0;
  // Yields a response with the given status and headers whose body is the file's contents,
  // sent from the shared bytes.
  std::function<Response(int status, std::string reason, Headers headers)> makeResponse;
  std::string name;  // UTF-8
  // Base64 of the MD5 digest of the contents, computed on every call.
  std::function<std::string()> entityTag;
  std::optional<std::int64_t> modificationTime;  // always absent here
};

struct FolderEntry {
  std::string name;                // UTF-8
  std::optional<FileRecord> file;  // absent for a sub-folder
  bool isFolder() const { return !file.has_value(); }
};

struct FolderRecord {
  std::vector<FolderEntry> entries;  // in name order, folders and files interleaved
};

struct NotFound {};
using LookupResult = std::variant<NotFound, FileRecord, FolderRecord>;

using Segments = std::vector<std::string>;
using LookupOperation = std::function<LookupResult(const Segments&)>;

}  // namespace helpsite
