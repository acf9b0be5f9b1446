// payload_bench: how fast the first request turns the payload into the file list, beside the
// fastest zlib can inflate the same stream, and how much memory that takes at its peak.
//
// The payload is made first and handed to a fresh run of this program, so the peak resident
// size it reports belongs to the measured work alone and not to building the test site.

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "payload/file_list.h"
#include "payload/inflate.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 10;

// Documentation-like text: HTML pages of words with a skewed frequency, style sheets, and a
// share of incompressible files standing in for pictures and fonts.
helpsite::EmbeddedFileList makeSite() {
  std::mt19937 random(20240521);
  std::vector<std::string> words;
  for (int i = 0; i < 4000; ++i) {
    std::string word;
    const int length = 2 + static_cast<int>(random() % 10);
    for (int j = 0; j < length; ++j) word += static_cast<char>('a' + random() % 26);
    words.push_back(word);
  }
  std::geometric_distribution<int> pick(0.004);
  const auto text = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += words[static_cast<std::size_t>(pick(random)) % words.size()];
      out += (i % 17 == 16) ? ".\n" : " ";
    }
    return out;
  };
  helpsite::EmbeddedFileList site;
  for (int page = 0; page < 1200; ++page) {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + text(5) +
        "</title><link rel=\"stylesheet\" href=\"../style.css\"></head>\n<body><nav>";
    for (int link = 0; link < 20; ++link) {
      html += "<a href=\"page" + std::to_string(random() % 1200) + ".html\">" + text(2) + "</a>\n";
    }
    html += "</nav><main>";
    for (int paragraph = 0, n = 3 + static_cast<int>(random() % 12); paragraph < n; ++paragraph) {
      html += "<h2 id=\"s" + std::to_string(paragraph) + "\">" + text(4) + "</h2>\n<p>" +
              text(120) + "</p>\n";
      if (paragraph % 3 == 0) html += "<pre><code>" + text(40) + "</code></pre>\n";
    }
    html += "</main></body></html>\n";
    site.push_back({U"docs/section" + std::u32string(1, U'0' + page % 10) + U"/page" +
                        std::u32string(1, U'a' + page % 26) + U".html",
                    std::move(html)});
  }
  for (int image = 0; image < 40; ++image) {
    std::string bytes(20000 + random() % 40000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    site.push_back(
        {U"images/picture" + std::u32string(1, U'A' + image % 26) + U".png", std::move(bytes)});
  }
  site.push_back({U"style.css", text(3000)});
  return site;
}

double megabytesPerSecond(std::size_t bytes, Clock::duration best) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(best).count();
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int measure(const char* payloadFile, std::size_t inflatedSize) {
  std::ifstream in(payloadFile, std::ios::binary);
  const std::string payload{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const long baselineKiB = peakResidentKiB();

  // The first round alone decides the peak: it is the one the program runs.
  Clock::duration loadBest = Clock::duration::max();
  std::size_t files = 0;
  long loadPeakKiB = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    const helpsite::EmbeddedFileList list = helpsite::loadFileList(payload);
    loadBest = std::min(loadBest, Clock::now() - start);
    files = list.size();
    if (round == 0) loadPeakKiB = peakResidentKiB();
  }

  // The parts of the load, to show where the time beyond the floor goes.
  Clock::duration inflateBest = Clock::duration::max();
  Clock::duration decodeBest = Clock::duration::max();
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    const helpsite::InflatedBuffer inflated = helpsite::inflatePayload(payload);
    const auto inflatedAt = Clock::now();
    const helpsite::EmbeddedFileList list = helpsite::decodeFileList(inflated.view());
    inflateBest = std::min(inflateBest, inflatedAt - start);
    decodeBest = std::min(decodeBest, Clock::now() - inflatedAt);
  }

  Clock::duration floorBest = Clock::duration::max();
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    std::string out(inflatedSize, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(payload.data()),
                   static_cast<uLong>(payload.size())) != Z_OK) {
      std::fprintf(stderr, "uncompress failed\n");
      return 1;
    }
    floorBest = std::min(floorBest, Clock::now() - start);
  }

  const double load = megabytesPerSecond(inflatedSize, loadBest);
  const double floor = megabytesPerSecond(inflatedSize, floorBest);
  const double inflatedMiB = static_cast<double>(inflatedSize) / (1 << 20);
  std::printf("payload: %zu bytes compressed, %zu bytes inflated, %zu files\n", payload.size(),
              inflatedSize, files);
  std::printf("inflate + decode:   %8.1f MB/s (best of %d)\n", load, kRounds);
  std::printf("  inflate alone:    %8.1f MB/s\n", megabytesPerSecond(inflatedSize, inflateBest));
  std::printf("  decode alone:     %8.1f MB/s\n", megabytesPerSecond(inflatedSize, decodeBest));
  std::printf("uncompress (floor): %8.1f MB/s (best of %d)\n", floor, kRounds);
  std::printf("speed ratio, inflate + decode over uncompress: %.3f\n", load / floor);
  // The program loads once, in a fresh process, where every page it writes is new to it;
  // rounds repeated here reuse a warm heap instead. http_bench.sh times that first load.
  std::printf(
      "(best of repeated rounds in one process; the first request in a fresh process: "
      "bench/http_bench.sh)\n");
  std::printf(
      "peak resident: %.1f MiB (%.1f MiB before loading, %.1f MiB of it the payload); "
      "%.2fx the inflated size of %.1f MiB\n",
      loadPeakKiB / 1024.0, baselineKiB / 1024.0, static_cast<double>(payload.size()) / (1 << 20),
      loadPeakKiB / 1024.0 / inflatedMiB, inflatedMiB);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--measure") {
    return measure(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  const std::string inflated = helpsite::encodeFileList(makeSite());
  const std::string payload = helpsite::compressPayload(inflated);
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("payload_bench_" + std::to_string(::getpid()) + ".z");
  std::ofstream(file, std::ios::binary) << payload;
  const std::string command = "'" + std::filesystem::canonical("/proc/self/exe").string() +
                              "' --measure '" + file.string() + "' " +
                              std::to_string(inflated.size());
  const int status = std::system(command.c_str());
  std::filesystem::remove(file);
  return status == 0 ? 0 : 1;
}
