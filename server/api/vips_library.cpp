#include "vips_library.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace orbia::api {

namespace {

std::string program_name = "orbia-server";

// The library's file as its headers name it: libvips.so.<ABI version>.
std::string library_file() { return "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE); }

VipsLibrary open_library() {
  void* handle = dlopen(library_file().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(std::string("libvips could not be opened: ") + dlerror());
  // Never closed: the library keeps threads and types of its own.
  VipsLibrary lib;
#define ORBIA_VIPS_LOAD(name)                                            \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name)); \
  if (!lib.name) throw std::runtime_error("libvips lacks " #name);
  ORBIA_VIPS_FUNCTIONS(ORBIA_VIPS_LOAD)
#undef ORBIA_VIPS_LOAD
  if (lib.vips_version(3) - lib.vips_version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE)
    throw std::runtime_error("libvips is not the version this program was built with");
  if (lib.vips_init(program_name.c_str()) != 0) throw std::runtime_error("libvips could not be initialised");
  // Requests already run in parallel; results are never reused.
  lib.vips_concurrency_set(2);
  lib.vips_cache_set_max(0);
  return lib;
}

}  // namespace

void set_vips_program_name(const char* argv0) {
  if (argv0) program_name = argv0;
}

const VipsLibrary& vips() {
  static std::once_flag once;
  static VipsLibrary lib;
  std::call_once(once, [] { lib = open_library(); });
  return lib;
}

}  // namespace orbia::api
