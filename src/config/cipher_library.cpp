#include "config/cipher_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <string>

#include "platform/exception.h"

#define ZARVIC_STRINGIFY_VALUE(x) #x
#define ZARVIC_STRINGIFY(x) ZARVIC_STRINGIFY_VALUE(x)

#ifndef ZARVIC_LIBCRYPTO_NAME
#define ZARVIC_LIBCRYPTO_NAME "libcrypto.so." ZARVIC_STRINGIFY(OPENSSL_SHLIB_VERSION)
#endif

namespace zarvic {

namespace {

bool gLoaded = false;

template <typename T>
void Bind(T& slot, void* library, const char* name) {
  void* entry = ::dlsym(library, name);
  if (entry == nullptr) {
    throw Exception(std::string("Zarvic: the cipher library \"") + ZARVIC_LIBCRYPTO_NAME +
                    "\" has no entry point " + name + ".");
  }
  slot = reinterpret_cast<T>(entry);
}

TCipherApi Load() {
  void* library = ::dlopen(ZARVIC_LIBCRYPTO_NAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    throw Exception(std::string("Zarvic: the cipher library \"") + ZARVIC_LIBCRYPTO_NAME +
                    "\" could not be loaded: " + (reason ? reason : "unknown reason"));
  }
  TCipherApi api{};
  Bind(api.sha1_init, library, "SHA1_Init");
  Bind(api.sha1_update, library, "SHA1_Update");
  Bind(api.sha1_final, library, "SHA1_Final");
  Bind(api.des_set_key_unchecked, library, "DES_set_key_unchecked");
  Bind(api.des_ecb3_encrypt, library, "DES_ecb3_encrypt");
  Bind(api.des_ede3_cfb_encrypt, library, "DES_ede3_cfb_encrypt");
  Bind(api.cleanse, library, "OPENSSL_cleanse");
  gLoaded = true;
  return api;
}

}  // namespace

const TCipherApi& CipherApi() {
  // A failed load raises from the initialiser and is tried again by the next call.
  static const TCipherApi api = Load();
  return api;
}

bool CipherLibraryLoaded() { return gLoaded; }

}  // namespace zarvic
