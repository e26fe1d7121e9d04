# Libraries the Windows program needs that Debian ships no MinGW build of,
# built here from Debian's own source packages (scripts/debian-source.sh) with
# the cross toolchain. The versions are pinned here and nowhere else: the same
# releases the Linux host links as Debian 12 packages.
#   orbia_brotlidec  Brotli decoder (the embedded page files)
#   orbia_sodium     libsodium (bridge token, update signatures)
#   orbia_zip        libzip over Debian's MinGW zlib (update packages)
set(ORBIA_DEBIAN_SOURCES
  "brotli=1.0.9-2"
  "libsodium=1.0.18-1+deb12u1"
  "libzip=1.7.3-1")
set(ORBIA_DEPS_SOURCE_DIR ${CMAKE_BINARY_DIR}/debian-src)
message(STATUS "Debian sources for the Windows build: ${ORBIA_DEBIAN_SOURCES}")
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh ${ORBIA_DEPS_SOURCE_DIR} ${ORBIA_DEBIAN_SOURCES}
  RESULT_VARIABLE fetch_result
  ERROR_VARIABLE fetch_output)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "Fetching Debian source packages failed:\n${fetch_output}")
endif()

include(ExternalProject)
set(ORBIA_DEPS_PREFIX ${CMAKE_BINARY_DIR}/deps)
file(MAKE_DIRECTORY ${ORBIA_DEPS_PREFIX}/include)

# Brotli's decoder is plain C without configuration: compiled as our own
# static library.
set(ORBIA_BROTLI_DIR ${ORBIA_DEPS_SOURCE_DIR}/brotli/c)
file(GLOB ORBIA_BROTLI_SOURCES ${ORBIA_BROTLI_DIR}/common/*.c ${ORBIA_BROTLI_DIR}/dec/*.c)
add_library(orbia_brotlidec STATIC ${ORBIA_BROTLI_SOURCES})
target_include_directories(orbia_brotlidec SYSTEM PUBLIC ${ORBIA_BROTLI_DIR}/include)
target_compile_options(orbia_brotlidec PRIVATE -w)

# libsodium: its own autotools build, static (Debian's source package carries
# no generated configure script).
ExternalProject_Add(orbia_sodium_build
  SOURCE_DIR ${ORBIA_DEPS_SOURCE_DIR}/libsodium
  PREFIX ${CMAKE_BINARY_DIR}/deps-build/sodium
  INSTALL_DIR ${ORBIA_DEPS_PREFIX}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E chdir <SOURCE_DIR> autoreconf -fi
            COMMAND <SOURCE_DIR>/configure --host=${ORBIA_MINGW_TRIPLET} --prefix=<INSTALL_DIR>
                    --disable-shared --enable-static --disable-pie --disable-ssp
                    CC=${CMAKE_C_COMPILER} CFLAGS=-O2
  BUILD_COMMAND make -j2
  INSTALL_COMMAND make install
  BUILD_BYPRODUCTS ${ORBIA_DEPS_PREFIX}/lib/libsodium.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
add_library(orbia_sodium STATIC IMPORTED GLOBAL)
set_target_properties(orbia_sodium PROPERTIES IMPORTED_LOCATION ${ORBIA_DEPS_PREFIX}/lib/libsodium.a)
target_include_directories(orbia_sodium INTERFACE ${ORBIA_DEPS_PREFIX}/include)
target_compile_definitions(orbia_sodium INTERFACE SODIUM_STATIC)
target_link_libraries(orbia_sodium INTERFACE advapi32)
add_dependencies(orbia_sodium orbia_sodium_build)

# libzip: its own CMake build with this toolchain, against Debian's MinGW zlib
# (libz-mingw-w64-dev); no encryption, bzip2 or xz.
ExternalProject_Add(orbia_zip_build
  SOURCE_DIR ${ORBIA_DEPS_SOURCE_DIR}/libzip
  PREFIX ${CMAKE_BINARY_DIR}/deps-build/zip
  INSTALL_DIR ${ORBIA_DEPS_PREFIX}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DBUILD_SHARED_LIBS=OFF
             -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
             -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
             -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  BUILD_BYPRODUCTS ${ORBIA_DEPS_PREFIX}/lib/libzip.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
add_library(orbia_zip STATIC IMPORTED GLOBAL)
set_target_properties(orbia_zip PROPERTIES IMPORTED_LOCATION ${ORBIA_DEPS_PREFIX}/lib/libzip.a)
target_include_directories(orbia_zip INTERFACE ${ORBIA_DEPS_PREFIX}/include)
target_compile_definitions(orbia_zip INTERFACE ZIP_STATIC)
target_link_libraries(orbia_zip INTERFACE ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
add_dependencies(orbia_zip orbia_zip_build)
