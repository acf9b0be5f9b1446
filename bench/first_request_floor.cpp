// first_request_floor EXECUTABLE [ROUNDS]: the least work a first request can do with a packed
// executable's payload, timed in-process: one zlib uncompress() call into a buffer of the
// known inflated size, then one pass that decodes the file list and copies every contents out.
//
// Every round is a fresh process that maps the executable, so that the timed work, like the
// server's first request, pays for bringing the payload's pages in and for fresh heap memory.
// Finding the region is not timed: the server has it as a symbol. Prints one line of figures
// per round and a summary line of medians for the script.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLengthFieldWidth = 20;

struct File {
  std::string path;  // UTF-8 bytes as stored
  std::string contents;
};

std::uint64_t readBigEndian(const unsigned char*& at, const unsigned char* end) {
  if (end - at < 8) {
    std::fprintf(stderr, "file list: too few bytes\n");
    std::exit(1);
  }
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | *at++;
  return value;
}

// Bytes of one UTF-8 character from its first byte, read the way the program reads them.
std::size_t characterBytes(unsigned char first) {
  if (first < 0x80) return 1;
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  return 4;
}

std::vector<File> decode(const unsigned char* at, const unsigned char* end) {
  std::vector<File> files;
  for (std::uint64_t entries = readBigEndian(at, end); entries != 0; --entries) {
    File file;
    const unsigned char* const pathStart = at;
    for (std::uint64_t characters = readBigEndian(at, end); characters != 0; --characters) {
      if (at >= end) std::exit(1);
      at += characterBytes(*at);
    }
    if (at > end) std::exit(1);
    file.path.assign(reinterpret_cast<const char*>(pathStart + 8), at - pathStart - 8);
    const std::uint64_t length = readBigEndian(at, end) & 0xFFFFFFFFu;
    if (length > static_cast<std::uint64_t>(end - at)) std::exit(1);
    file.contents.assign(reinterpret_cast<const char*>(at), length);
    at += length;
    files.push_back(std::move(file));
  }
  return files;
}

// The inflated size, found by a first untimed pass that throws the output away.
std::size_t inflatedSize(const unsigned char* payload, std::size_t size) {
  z_stream stream{};
  inflateInit(&stream);
  stream.next_in = const_cast<unsigned char*>(payload);
  stream.avail_in = static_cast<uInt>(size);
  // Static, so that no large block passes through malloc before the timed rounds and
  // moves its threshold for using mmap.
  static unsigned char scratch[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = scratch;
    stream.avail_out = sizeof scratch;
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const std::size_t total = stream.total_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    std::fprintf(stderr, "payload: not one whole zlib stream (%d)\n", status);
    std::exit(1);
  }
  return total;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: first_request_floor EXECUTABLE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int fd = open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t fileSize = static_cast<std::size_t>(info.st_size);

  // The marker is written in halves so that this program never holds it in one piece.
  const std::string marker = std::string("fe") + "MS";
  const auto mapImage = [&]() -> std::string_view {
    void* mapped = mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    return {static_cast<const char*>(mapped), fileSize};
  };
  const auto unmapImage = [&](std::string_view image) {
    munmap(const_cast<char*>(image.data()), fileSize);
  };

  std::string_view image = mapImage();
  const std::size_t found = image.find(marker);
  if (found == std::string_view::npos || fileSize - found < marker.size() + kLengthFieldWidth) {
    std::fprintf(stderr, "%s: no payload region\n", argv[1]);
    return 1;
  }
  const std::size_t payloadOffset = found + marker.size() + kLengthFieldWidth;
  const std::size_t payloadSize = std::strtoull(
      std::string(image.substr(found + marker.size(), kLengthFieldWidth)).c_str(), nullptr, 10);
  if (payloadSize > fileSize - payloadOffset) {
    std::fprintf(stderr, "%s: length field beyond the file\n", argv[1]);
    return 1;
  }
  const std::size_t inflated = inflatedSize(
      reinterpret_cast<const unsigned char*>(image.data() + payloadOffset), payloadSize);
  unmapImage(image);

  std::vector<double> inflateTimes, decodeTimes, totalTimes;
  std::size_t entries = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round runs in a fresh process, as the server's first request does: nothing of the
    // heap is warm and malloc has not yet raised its threshold for using mmap.
    int channel[2];
    if (pipe(channel) != 0) {
      std::perror("pipe");
      return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      close(channel[0]);
      image = mapImage();
      const auto* payload = reinterpret_cast<const unsigned char*>(image.data() + payloadOffset);
      const Clock::time_point start = Clock::now();
      auto* buffer = static_cast<unsigned char*>(std::malloc(inflated));
      uLongf outSize = inflated;
      const int status = uncompress(buffer, &outSize, payload, payloadSize);
      const double inflateMs = millisecondsSince(start);
      if (status != Z_OK || outSize != inflated) {
        std::fprintf(stderr, "uncompress failed: %d\n", status);
        _exit(1);
      }
      const Clock::time_point decodeStart = Clock::now();
      std::vector<File> files = decode(buffer, buffer + inflated);
      std::free(buffer);
      const double figures[4] = {inflateMs, millisecondsSince(decodeStart),
                                 millisecondsSince(start), static_cast<double>(files.size())};
      _exit(write(channel[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    close(channel[1]);
    double figures[4];
    const bool got = read(channel[0], figures, sizeof figures) == sizeof figures;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || status != 0) return 1;
    inflateTimes.push_back(figures[0]);
    decodeTimes.push_back(figures[1]);
    totalTimes.push_back(figures[2]);
    entries = static_cast<std::size_t>(figures[3]);
    std::printf("round %d: uncompress %.2f ms, decode %.2f ms, total %.2f ms\n", round + 1,
                figures[0], figures[1], figures[2]);
  }
  std::printf("payload %zu bytes, inflated %zu bytes, %zu files\n", payloadSize, inflated, entries);
  std::printf(
      "FLOOR uncompress_ms=%.3f decode_ms=%.3f total_ms=%.3f inflated_bytes=%zu files=%zu\n",
      median(inflateTimes), median(decodeTimes), median(totalTimes), inflated, entries);
  close(fd);
  return 0;
}
