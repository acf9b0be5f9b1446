#pragma once
// The embedded file list arranged by path segment into folders and files, built lazily and
// shared by every request; it answers what a request path names.

#include <functional>
#include <memory>

#include "payload/file_list.h"
#include "site/records.h"

namespace helpsite {

// Folders and files of an embedded file list. Paths split at "/" only, empty segments are
// dropped, and a name used for both a file and a folder names the folder. A path stored more
// than once names the entry stored last. Contents are referenced, never copied: the tree keeps
// its list function for as long as it lives, and the list it returns must live as long.
class FolderTree {
 public:
  // Binds the tree to list; neither calls list nor builds anything.
  explicit FolderTree(std::function<const EmbeddedFileList&()> list);
  ~FolderTree();
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // Returns what segments name: no segments, or a single empty one, name the current folder
  // (starting at the root); an empty segment anywhere else, and anything after a file's name,
  // names nothing. The first call gets the list and arranges the root, and each folder is
  // arranged on its first visit; a failure of list passes out of this and every later call
  // unchanged, and list is never called again. Safe to call from any number of threads.
  LookupResult lookup(const Segments& segments) const;

 private:
  struct Built;
  std::unique_ptr<Built> built_;
};

}  // namespace helpsite
