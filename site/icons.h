#pragma once
// The two pictures of the folder listing page, served from fixed addresses under "/.hidden/":
// the folder icon as "folder.png" and the header icon as kHeaderIconStem + ".png".

#include <string_view>

namespace helpsite {

// File-name stem of the header icon, shared by the page that refers to it and the handler
// that serves it.
inline constexpr std::string_view kHeaderIconStem = "header";

// PNG bytes of the folder icon (20 x 17 pixels, RGBA); they live as long as the process.
std::string_view folderIconPng();

// PNG bytes of the header icon (16 x 12 pixels, RGBA); they live as long as the process.
std::string_view headerIconPng();

}  // namespace helpsite
