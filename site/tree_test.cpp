/*
 * Checks FolderTree through lookup alone: each result is flattened by describe into a line of text
 * and compared with an expected one, while a few tests open the file records to compare bytes and
 * addresses. Trees made by treeOf refer to a list owned elsewhere, so that list must outlive them.
 * Tests that pass their own list function count its calls or make it throw, which pins when the
 * list is asked for and how a failure is kept. The last test sends eight threads into a tree that
 * nothing has arranged yet.
 */
#include "site/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "site/digest.h"

namespace helpsite {
namespace {

// A one-line picture of a lookup result, so that tables can state what they expect:
// "none", "file name=size", or "folder" followed by its entries ("sub/" or "name=size").
std::string describe(const LookupResult& result) {
  if (std::holds_alternative<NotFound>(result)) return "none";
  if (const auto* file = std::get_if<FileRecord>(&result)) {
    return "file " + file->name + "=" + std::to_string(file->size);
  }
  std::string out = "folder";
  for (const FolderEntry& entry : std::get<FolderRecord>(result).entries) {
    out += ' ';
    // Only a file entry holds a record, so entry.file is read only after isFolder has ruled a
    // folder out.
    out +=
        entry.isFolder() ? entry.name + "/" : entry.name + "=" + std::to_string(entry.file->size);
  }
  return out;
}

// The lambda holds files by reference, so the list must stay in place while the tree is used.
// FolderTree can be neither copied nor moved; returning it works because the result is constructed
// directly in the caller's object.
FolderTree treeOf(const EmbeddedFileList& files) {
  return FolderTree([&files]() -> const EmbeddedFileList& { return files; });
}

// Makes a tree for this call only, so no case sees folders arranged by another. The temporary tree
// lives until the record has been turned into text.
std::string describe(const EmbeddedFileList& files, const Segments& segments) {
  return describe(treeOf(files).lookup(segments));
}

std::string contentsOf(const FileRecord& file) {
  return std::string(std::get<std::string_view>(file.makeResponse(200, "OK", {}).body));
}

// Static, so that every call returns the same list and tests can compare addresses of its
// contents.
const EmbeddedFileList& smallSite() {
  static const EmbeddedFileList files = {
      {U"a/b.html", std::string(120, 'b')},
      {U"a/c/d.png", "png"},
  };
  return files;
}

struct LookupCase {
  Segments segments;
  std::string expected;
};

TEST(FolderTree, LooksUpFoldersFilesAndNothingSegmentBySegment) {
  // An empty segment names a folder only in last place. For "a", "" one segment is left when
  // folder a is reached, so a is described. For "a", "b.html", "" the file is found with two
  // segments left, so nothing is named. For "", "" the first empty segment is searched for as a
  // child, and splitting never stores an empty name.
  const LookupCase cases[] = {
      {{}, "folder a/"},
      {{""}, "folder a/"},
      {{"a"}, "folder b.html=120 c/"},
      {{"a", ""}, "folder b.html=120 c/"},
      {{"a", "b.html"}, "file b.html=120"},
      {{"a", "c", "d.png"}, "file d.png=3"},
      {{"a", "c", ""}, "folder d.png=3"},
      {{"a", "b.html", ""}, "none"},
      {{"a", "b.html", "x"}, "none"},
      {{"A"}, "none"},
      {{"a", "B.html"}, "none"},
      {{"", "a"}, "none"},
      {{"a", "", "b.html"}, "none"},
      {{"", ""}, "none"},
      {{"a", "c", "d.png", "x"}, "none"},
      {{"b.html"}, "none"},
  };
  const FolderTree tree = treeOf(smallSite());
  for (const LookupCase& c : cases) {
    EXPECT_EQ(describe(tree.lookup(c.segments)), c.expected) << testing::PrintToString(c.segments);
  }
}

TEST(FolderTree, FileRecordsShareTheStoredBytesAndHaveNoModificationTime) {
  const FolderTree tree = treeOf(smallSite());
  const FileRecord file = std::get<FileRecord>(tree.lookup({"a", "b.html"}));
  EXPECT_FALSE(file.modificationTime.has_value());
  EXPECT_EQ(file.entityTag(), entityTagOf(smallSite()[0].contents));

  const Response response = file.makeResponse(201, "Made", {{"X", "1"}});
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.reason, "Made");
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].name, "X");
  const auto body = std::get<std::string_view>(response.body);
  // Equal addresses, not merely equal text, show that the body points into the list instead of at
  // a copy.
  EXPECT_EQ(body.data(), smallSite()[0].contents.data());
  EXPECT_EQ(body.size(), 120u);

  // The entries of a folder record carry the same kind of record.
  const FolderRecord folder = std::get<FolderRecord>(tree.lookup({"a"}));
  // Entries come in name order, so entry 0 is b.html, ahead of the folder c.
  EXPECT_EQ(
      std::get<std::string_view>(folder.entries[0].file->makeResponse(200, "OK", {}).body).data(),
      smallSite()[0].contents.data());
}

struct ShapeCase {
  const char* what;
  EmbeddedFileList files;
  Segments segments;
  std::string expected;
};

TEST(FolderTree, ArrangesPathsByTheFolderRule) {
  // A universal character name may not denote a surrogate, so the string is put together from
  // single code points.
  const std::u32string lone_surrogate{U'a', char32_t{0xD800}, U'.', U't'};
  // With "doc" and "doc/intro.html" the group doc has one deeper entry, so it becomes a folder and
  // the file's own entry is left out, whichever came first. With "p/q" stored twice and nothing
  // below it, the last copy wins, hence 7 for "second!". U+FFFD starts with byte EF and U+1F600
  // with F0, so byte order puts them in code point order; UTF-16 order would swap them.
  const ShapeCase cases[] = {
      {"repeated and outer slashes change nothing", {{U"/x//y/", "12"}}, {"x", "y"}, "file y=2"},
      {"a backslash is part of a name", {{U"a\\b.html", "1"}}, {}, "folder a\\b.html=1"},
      {"a file named like a folder is dropped",
       {{U"doc", "file"}, {U"doc/intro.html", "12345"}},
       {"doc"},
       "folder intro.html=5"},
      {"the same, listed the other way round",
       {{U"doc/intro.html", "12345"}, {U"doc", "file"}},
       {},
       "folder doc/"},
      {"names in code point order",
       {{U"b", ""}, {U"B", ""}, {U"a", ""}, {U"ab", ""}, {U"\u00e9", ""}},
       {},
       "folder B=0 a=0 ab=0 b=0 \u00e9=0"},
      {"characters above U+FFFF after U+FFFD",
       {{U"x\U0001F600", ""}, {U"x\uFFFD", ""}, {U"x\uFFFE", ""}},
       {},
       "folder x\uFFFD=0 x\uFFFE=0 x\U0001F600=0"},
      {"folders and files interleaved",
       {{U"m/z", ""}, {U"n", ""}, {U"l/y", ""}},
       {},
       "folder l/ m/ n=0"},
      {"an empty list has an empty root", {}, {}, "folder"},
      {"an empty list has an empty root with a slash", {}, {""}, "folder"},
      {"an empty list names nothing else", {}, {"a"}, "none"},
      {"entries without a name are left out",
       {{U"", "e"}, {U"/", "s"}, {U"///", "t"}, {U"a", "1"}},
       {},
       "folder a=1"},
      {"a surrogate is stored as U+FFFD",
       {{lone_surrogate, "s"}},
       {"a\uFFFD.t"},
       "file a\uFFFD.t=1"},
      {"a repeated path keeps the entry stored last",
       {{U"p/q", "first"}, {U"p/q", "second!"}},
       {"p", "q"},
       "file q=7"},
      {"a repeated path under which a folder lies is that folder",
       {{U"p/q", "first"}, {U"p/q/r", "r"}, {U"p/q", "second"}},
       {"p", "q"},
       "folder r=1"},
  };
  for (const ShapeCase& c : cases) {
    EXPECT_EQ(describe(c.files, c.segments), c.expected) << c.what;
  }
}

TEST(FolderTree, RepeatedPathServesTheLastContents) {
  const EmbeddedFileList files = {{U"p", "first"}, {U"p", "second"}};
  EXPECT_EQ(contentsOf(std::get<FileRecord>(treeOf(files).lookup({"p"}))), "second");
}

TEST(FolderTree, ListOrderDoesNotMatter) {
  // No path is stored twice here, since the last copy wins and reversing the list would then
  // rightly change the answer. A file shadowed by a folder, as "doc" is, gives the same result in
  // either order.
  EmbeddedFileList files = {
      {U"index.html", "i"}, {U"doc/a.html", "aa"},   {U"doc/b/c.png", "ccc"},
      {U"doc", "shadowed"}, {U"Doc/x", "x"},         {U"doc/b/d/e", "eeee"},
      {U"z\u00e9", "z"},    {U"doc/b/c.png2", "c2"}, {U"/doc//a2.html", "a2"},
  };
  const Segments probes[] = {
      {},
      {"doc"},
      {"doc", ""},
      {"doc", "b"},
      {"doc", "b", "d"},
      {"doc", "b", "d", "e"},
      {"Doc"},
      {"Doc", "x"},
      {"z\u00e9"},
      {"doc", "a2.html"},
      {"doc", "b", "c.png"},
  };
  std::vector<std::string> forwards;
  const FolderTree tree = treeOf(files);
  for (const Segments& probe : probes) forwards.push_back(describe(tree.lookup(probe)));

  EmbeddedFileList reversed(files.rbegin(), files.rend());
  const FolderTree reversedTree = treeOf(reversed);
  for (std::size_t i = 0; i < std::size(probes); ++i) {
    EXPECT_EQ(describe(reversedTree.lookup(probes[i])), forwards[i])
        << testing::PrintToString(probes[i]);
  }
}

TEST(FolderTree, AsksForTheListOnlyAtTheFirstLookup) {
  int calls = 0;
  const FolderTree tree([&]() -> const EmbeddedFileList& {
    ++calls;
    return smallSite();
  });
  EXPECT_EQ(calls, 0);
  // The three lookups arrange the root, a and a/c between them, yet all work from the entries
  // split by the first.
  tree.lookup({"a", "b.html"});
  tree.lookup({});
  tree.lookup({"a", "c", "d.png"});
  EXPECT_EQ(calls, 1);
}

// The site's list is owned by nothing but the function that hands it out.
TEST(FolderTree, KeepsAListOwnedOnlyByItsSourceAlive) {
  // The shared pointer lives only in the lambda, so the list dies as soon as the tree lets go of
  // its function. The first lookup arranges the root, and the second reads bytes that must still
  // be there.
  const FolderTree tree(
      [files = std::make_shared<const EmbeddedFileList>(EmbeddedFileList{
           {U"a", std::string(40, 'x')}})]() -> const EmbeddedFileList& { return *files; });
  tree.lookup({});
  EXPECT_EQ(contentsOf(std::get<FileRecord>(tree.lookup({"a"}))), std::string(40, 'x'));
}

TEST(FolderTree, AFailingListFailsEveryLookupTheSameWayWithoutRetrying) {
  int calls = 0;
  const FolderTree tree([&]() -> const EmbeddedFileList& {
    ++calls;
    throw std::runtime_error("bad compressed stream");
  });
  // The root is fetched before any segment is examined, so even requests for the root itself meet
  // the failure.
  for (const Segments& segments : {Segments{}, Segments{"a"}, Segments{""}}) {
    try {
      tree.lookup(segments);
      ADD_FAILURE() << "lookup returned";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "bad compressed stream");
    }
  }
  EXPECT_EQ(calls, 1);
}

TEST(FolderTree, ConcurrentFirstLookupsShareOneArrangement) {
  EmbeddedFileList files;
  for (int i = 0; i < 200; ++i) {
    // Each i gives a different path, since its last digit picks the sub-folder and i / 10 the
    // file: 0 gives "fa/0/na" and 199 gives "fr/9/nt".
    files.push_back({U"f" + std::u32string(1, U'a' + i % 26) + U"/" +
                         std::u32string(1, U'0' + i % 10) + U"/n" +
                         std::u32string(1, U'a' + i / 10),
                     std::to_string(i)});
  }
  std::atomic<int> calls = 0;
  const FolderTree tree([&]() -> const EmbeddedFileList& {
    ++calls;
    return files;
  });

  constexpr int kThreads = 8;
  // Holds every thread until the eighth arrives, so that their first lookups compete for the
  // unarranged root.
  std::latch start(kThreads);
  // Sized before the threads start; each one appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (char folder = 'a'; folder <= 'z'; ++folder) {
        const std::string name = std::string("f") + folder;
        seen[t].push_back(describe(tree.lookup({name})));
        // The digit is shifted by t so that threads arrange different sub-folders at the same
        // time. Some do not exist and read "none": for 'a', which is 97, thread 0 asks for 7,
        // while thread 1 asks for 8 and finds it.
        seen[t].push_back(describe(tree.lookup({name, std::string(1, '0' + (folder + t) % 10)})));
      }
      seen[t].push_back(describe(tree.lookup({})));
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(calls, 1);
  // Each letter adds two pictures, the folder at an even index and the sub-folder at an odd one.
  // The root follows at index 52, so the even steps compare it too.
  for (int t = 1; t < kThreads; ++t) {
    // Each thread walks the sub-folders in its own order, so compare the folder pictures only.
    for (std::size_t i = 0; i < seen[0].size(); i += 2) EXPECT_EQ(seen[t][i], seen[0][i]);
  }
  EXPECT_EQ(seen[0].back(), describe(files, {}));
  // The same record twice from one arranged folder points at the same stored bytes.
  const auto first = std::get<FileRecord>(tree.lookup({"fa", "0", "na"}));
  const auto again = std::get<FileRecord>(tree.lookup({"fa", "0", "na"}));
  EXPECT_EQ(std::get<std::string_view>(first.makeResponse(200, "OK", {}).body).data(),
            std::get<std::string_view>(again.makeResponse(200, "OK", {}).body).data());
}

}  // namespace
}  // namespace helpsite
