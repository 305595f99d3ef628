# Third-party libraries of the Windows build: static libraries that scripts/setup-windows
# built from Debian's sources into VEL_WINDOWS_PREFIX, under the target names the Linux
# build uses, so the package CMake files need no Windows branch to find them.
if(NOT VEL_WINDOWS_PREFIX OR NOT EXISTS "${VEL_WINDOWS_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "No Windows libraries in '${VEL_WINDOWS_PREFIX}': run scripts/setup-windows "
    "and configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
endif()

# Static archives only: an import library (.dll.a) would make vel.exe need that DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(VEL_WINDOWS_INCLUDE "${VEL_WINDOWS_PREFIX}/include")

# curl with Schannel; its package file carries CURL_STATICLIB and the system libraries.
find_package(CURL REQUIRED CONFIG)
get_target_property(CURL_INCLUDE_DIRS CURL::libcurl INTERFACE_INCLUDE_DIRECTORIES)

# Header-only: nlohmann-json from Debian's headers, linked into the prefix.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${VEL_WINDOWS_INCLUDE}")

find_package(yaml-cpp REQUIRED CONFIG)

find_package(re2 REQUIRED CONFIG)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)

find_library(VEL_SPNG_LIBRARY NAMES spng_static REQUIRED)
find_library(VEL_ZLIB_LIBRARY NAMES z REQUIRED)
add_library(PkgConfig::SPNG INTERFACE IMPORTED)
target_include_directories(PkgConfig::SPNG INTERFACE "${VEL_WINDOWS_INCLUDE}")
target_compile_definitions(PkgConfig::SPNG INTERFACE SPNG_STATIC)
target_link_libraries(PkgConfig::SPNG INTERFACE "${VEL_SPNG_LIBRARY}" "${VEL_ZLIB_LIBRARY}")

# cpp-httplib for the tests' fake servers: the single header from Debian's source package,
# plain HTTP only. Without OpenSSL on Windows there is no httplib::SSLServer: the HTTPS
# fakes are Linux-only.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE "${VEL_WINDOWS_INCLUDE}")
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

# No OpenSSL for Windows: digests and random bytes go through BCrypt.
set(OPENSSL_INCLUDE_DIR "")

# The Wine prefix the cross-built tests run in (made by scripts/setup-windows).
set(VEL_WINEPREFIX "${PROJECT_BINARY_DIR}/wine" CACHE PATH "Wine prefix for the Windows tests")
