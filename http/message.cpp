/*
 * Compares header names byte by byte, folding A to Z only on the header's side and without the
 * locale, so an upper-case letter in lowerName can never match.
 */
#include "http/message.h"

namespace helpsite {

bool headerNameIs(std::string_view name, std::string_view lowerName) {
  if (name.size() != lowerName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerName[i]) return false;
  }
  return true;
}

bool hasHeader(const Headers& headers, std::string_view lowerName) {
  for (const Header& header : headers) {
    if (headerNameIs(header.name, lowerName)) return true;
  }
  return false;
}

}  // namespace helpsite
