#pragma once
// The one failure of the payload chain and of packaging: a damaged region, a bad compressed
// stream, a malformed file list or a template that cannot take the payload.

#include <stdexcept>
#include <string>

namespace helpsite {

class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace helpsite
