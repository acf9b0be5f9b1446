#pragma once
// The program's command-line rule and the composition of the site application: the chain
// payload -> file list -> folder tree -> request handler, each computed on first use.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace helpsite {

inline constexpr int kPort = 4587;

// The program's arguments, without its own path.
std::vector<std::u32string> programArguments();

// The one argument when there is exactly one, else the empty text; never altered.
std::u32string chooseStartPath(const std::vector<std::u32string>& arguments);

// The site application over a payload region. Nothing is read at composition: the payload,
// the file list, the tree and the handler are each computed once, by the first request that
// needs them, and their value or failure is shared by every later request.
Handler composeSiteApplication(std::string_view region);

}  // namespace helpsite
