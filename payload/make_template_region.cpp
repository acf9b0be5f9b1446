// make_template_region OUTPUT: writes the never-packaged payload region that the executables
// carry. Runs on the build machine, also when the executables are for another system.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "payload/region_format.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_template_region OUTPUT\n";
    return 2;
  }
  const std::string region = helpsite::makeTemplateRegion(helpsite::kPayloadCapacity);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(region.data(), static_cast<std::streamsize>(region.size()));
  out.close();
  if (!out) {
    std::cerr << "make_template_region: cannot write " << argv[1] << "\n";
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
