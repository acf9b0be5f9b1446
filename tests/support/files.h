#pragma once
// Whole files for tests: read at once, written at once.

#include <filesystem>
#include <string>

namespace helpsite::support {

// The bytes of the file at path; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes bytes as the whole file at path, making its folders first.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace helpsite::support
