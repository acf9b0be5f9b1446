#include "site/tree.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "site/digest.h"
#include "util/once_cell.h"
#include "util/utf8.h"

namespace helpsite {
namespace {

// One entry of the list with its path split into names; made once when the root is arranged.
struct SplitEntry {
  std::vector<std::string> names;
  std::string_view contents;
};

struct FolderNode;
struct FileNode {
  std::string_view contents;
};
using Child = std::variant<FileNode, std::unique_ptr<FolderNode>>;
using Children = std::map<std::string, Child>;

Children arrange(const std::vector<const SplitEntry*>& entries, std::size_t depth);

// A folder whose children are arranged on its first visit; until then it keeps only the
// entries that lie below it, which point into the split list held by the tree.
struct FolderNode {
  FolderNode(std::vector<const SplitEntry*> entries, std::size_t depth)
      : children([entries = std::move(entries), depth] { return arrange(entries, depth); }) {}
  OnceCell<Children> children;
};

// The folder rule: group by the name at depth (the map keeps name order, since UTF-8 byte
// order is code point order, and each group keeps list order). A group with any deeper entry
// becomes a folder of those entries; otherwise it is a file, and when a path was stored more
// than once the last copy wins so that the file stays reachable.
Children arrange(const std::vector<const SplitEntry*>& entries, std::size_t depth) {
  std::map<std::string_view, std::vector<const SplitEntry*>> groups;
  for (const SplitEntry* entry : entries) groups[entry->names[depth]].push_back(entry);

  Children children;
  for (auto& [key, group] : groups) {
    std::vector<const SplitEntry*> deeper;
    for (const SplitEntry* entry : group) {
      if (entry->names.size() > depth + 1) deeper.push_back(entry);
    }
    if (deeper.empty()) {
      children.emplace(std::string(key), FileNode{group.back()->contents});
    } else {
      children.emplace(std::string(key),
                       std::make_unique<FolderNode>(std::move(deeper), depth + 1));
    }
  }
  return children;
}

std::vector<std::string> splitNames(std::u32string_view path) {
  std::vector<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find(U'/');
    const std::u32string_view segment = path.substr(0, slash);
    if (!segment.empty()) names.push_back(toUtf8(segment));
    if (slash == std::u32string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

FileRecord fileRecord(const std::string& name, std::string_view contents) {
  FileRecord record;
  record.size = static_cast<std::int64_t>(contents.size());
  record.makeResponse = [contents](int status, std::string reason, Headers headers) {
    return Response{status, std::move(reason), std::move(headers), Body{contents}};
  };
  record.name = name;
  record.entityTag = [contents] { return entityTagOf(contents); };
  return record;
}

FolderRecord folderRecord(FolderNode& folder) {
  FolderRecord record;
  const Children& children = folder.children.get();
  record.entries.reserve(children.size());
  for (const auto& [name, child] : children) {
    if (const auto* file = std::get_if<FileNode>(&child)) {
      record.entries.push_back(FolderEntry{name, fileRecord(name, file->contents)});
    } else {
      record.entries.push_back(FolderEntry{name, std::nullopt});
    }
  }
  return record;
}

}  // namespace

struct FolderTree::Built {
  struct Root {
    std::vector<SplitEntry> entries;  // the split list; folder nodes point into it
    std::unique_ptr<FolderNode> folder;
  };

  explicit Built(std::function<const EmbeddedFileList&()> source)
      : list(std::move(source)), root([this] {
          auto made = std::make_unique<Root>();
          const EmbeddedFileList& files = list();
          made->entries.reserve(files.size());
          for (const EmbeddedFile& file : files) {
            std::vector<std::string> names = splitNames(file.path);
            if (!names.empty())
              made->entries.push_back(SplitEntry{std::move(names), file.contents});
          }
          std::vector<const SplitEntry*> all;
          all.reserve(made->entries.size());
          for (const SplitEntry& entry : made->entries) all.push_back(&entry);
          made->folder = std::make_unique<FolderNode>(std::move(all), 0);
          return made;
        }) {}

  // Kept for the tree's whole life, not only until the root is arranged: whatever owns the
  // list may live only in this function, and file nodes point into that list.
  std::function<const EmbeddedFileList&()> list;
  OnceCell<std::unique_ptr<Root>> root;
};

FolderTree::FolderTree(std::function<const EmbeddedFileList&()> list)
    : built_(std::make_unique<Built>(std::move(list))) {}

FolderTree::~FolderTree() = default;

LookupResult FolderTree::lookup(const Segments& segments) const {
  FolderNode* folder = built_->root.get()->folder.get();
  for (std::size_t i = 0;; ++i) {
    const std::size_t left = segments.size() - i;
    if (left == 0 || (left == 1 && segments[i].empty())) return folderRecord(*folder);
    const Children& children = folder->children.get();
    const auto found = children.find(segments[i]);
    if (found == children.end()) return NotFound{};
    if (const auto* file = std::get_if<FileNode>(&found->second)) {
      if (left != 1) return NotFound{};
      return fileRecord(found->first, file->contents);
    }
    folder = std::get<std::unique_ptr<FolderNode>>(found->second).get();
  }
}

}  // namespace helpsite
