# OpenSSL 3.5: the system's when new enough (linked shared), else the private
# static build that scripts/bootstrap leaves in its cache (linked privately).
set(ZV_OPENSSL_MIN 3.5)

find_package(OpenSSL ${ZV_OPENSSL_MIN} QUIET COMPONENTS Crypto SSL)
set(ZV_OPENSSL_STATIC OFF)
if(NOT OpenSSL_FOUND)
  unset(OPENSSL_CRYPTO_LIBRARY CACHE)
  unset(OPENSSL_INCLUDE_DIR CACHE)
  unset(OPENSSL_SSL_LIBRARY CACHE)
  if(DEFINED ENV{ZAVRONA_CACHE_DIR})
    set(_zv_cache "$ENV{ZAVRONA_CACHE_DIR}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_zv_cache "$ENV{XDG_CACHE_HOME}/zavrona")
  else()
    set(_zv_cache "$ENV{HOME}/.cache/zavrona")
  endif()
  file(GLOB _zv_candidates LIST_DIRECTORIES true "${_zv_cache}/openssl-3.*")
  list(SORT _zv_candidates COMPARE NATURAL ORDER DESCENDING)
  foreach(_dir IN LISTS _zv_candidates)
    if(EXISTS "${_dir}/.complete")
      set(OPENSSL_ROOT_DIR "${_dir}")
      break()
    endif()
  endforeach()
  if(NOT OPENSSL_ROOT_DIR)
    message(FATAL_ERROR "OpenSSL ${ZV_OPENSSL_MIN} or newer was not found: run scripts/bootstrap")
  endif()
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL ${ZV_OPENSSL_MIN} QUIET COMPONENTS Crypto SSL)
  if(NOT OpenSSL_FOUND)
    message(FATAL_ERROR "The OpenSSL build in ${OPENSSL_ROOT_DIR} is unusable: run scripts/bootstrap")
  endif()
endif()
# Judge by the library itself: a re-run may find the cached static build first.
if(OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$")
  set(ZV_OPENSSL_STATIC ON)
endif()
message(STATUS "OpenSSL ${OPENSSL_VERSION} (${OPENSSL_CRYPTO_LIBRARY}), static: ${ZV_OPENSSL_STATIC}")

if(ZV_OPENSSL_STATIC)
  # No OpenSSL symbol of our private copy may leave a binary of ours, so
  # system libraries (libcurl) keep binding to the system's OpenSSL. Executables
  # name the OpenSSL archives: hiding every archive would also hide a sanitiser
  # runtime's allocator from the shared libraries it must serve.
  add_link_options(
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl$<COMMA>--exclude-libs$<COMMA>libcrypto.a:libssl.a>"
    "$<$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>:-Wl$<COMMA>--exclude-libs$<COMMA>ALL>")
endif()

# The post-quantum algorithms must be there, not merely the version number.
set(_zv_probe_dir "${CMAKE_BINARY_DIR}/openssl-probe")
file(WRITE "${_zv_probe_dir}/probe.c" [=[
#include <openssl/evp.h>
int main(void) {
  const char *names[] = {"ML-KEM-768", "ML-DSA-65"};
  for (int i = 0; i < 2; i++) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(NULL, names[i], NULL);
    if (ctx == NULL || EVP_PKEY_keygen_init(ctx) <= 0) return 1;
    EVP_PKEY_CTX_free(ctx);
  }
  return 0;
}
]=])
try_run(_zv_probe_run _zv_probe_compile
  SOURCES "${_zv_probe_dir}/probe.c"
  LINK_LIBRARIES OpenSSL::Crypto
  COMPILE_OUTPUT_VARIABLE _zv_probe_out)
if(NOT _zv_probe_compile OR NOT _zv_probe_run EQUAL 0)
  message(FATAL_ERROR "OpenSSL at ${OPENSSL_CRYPTO_LIBRARY} cannot provide ML-KEM-768 and ML-DSA-65: run scripts/bootstrap\n${_zv_probe_out}")
endif()
