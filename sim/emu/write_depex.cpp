// write_depex HOST_IMAGE.so OUT.depex: writes the dependency expression a host image
// exports (DriverDepex) to the file that sits beside the firmware image, as the
// firmware volume's DEPEX section of that driver would carry it.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>

#include "support/uefi/base.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_depex HOST_IMAGE.so OUT.depex\n");
    return 2;
  }
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "write_depex: %s\n", dlerror());
    return 1;
  }
  auto depex = reinterpret_cast<const UINT8* (*)(UINTN*)>(dlsym(handle, "DriverDepex"));
  if (depex == nullptr) {
    std::fprintf(stderr, "write_depex: %s exports no DriverDepex\n", argv[1]);
    return 1;
  }
  UINTN size = 0;
  const UINT8* bytes = depex(&size);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return out ? 0 : 1;
}
