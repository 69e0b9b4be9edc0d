#include "config/cipher_library.h"

#include <openssl/opensslv.h>

#include <string>

#include "platform/shared_library.h"

#define ZARVIC_STRINGIFY_VALUE(x) #x
#define ZARVIC_STRINGIFY(x) ZARVIC_STRINGIFY_VALUE(x)

#ifndef ZARVIC_LIBCRYPTO_NAME
#define ZARVIC_LIBCRYPTO_NAME "libcrypto.so." ZARVIC_STRINGIFY(OPENSSL_SHLIB_VERSION)
#endif

namespace zarvic {

namespace {

// One name is tried: `tried` is that name in double quotes.
std::string LoadFailureText(const std::string& tried, const std::string& reasons) {
  return "Zarvic: the cipher library " + tried + " could not be loaded: " + reasons;
}

TCipherApi Load() {
  const TSharedLibrary library(ZARVIC_LIBCRYPTO_NAME, "cipher library", LoadFailureText);
  TCipherApi api{};
  library.Bind(api.sha1_init, "SHA1_Init");
  library.Bind(api.sha1_update, "SHA1_Update");
  library.Bind(api.sha1_final, "SHA1_Final");
  library.Bind(api.des_set_key_unchecked, "DES_set_key_unchecked");
  library.Bind(api.des_ecb3_encrypt, "DES_ecb3_encrypt");
  library.Bind(api.des_ede3_cfb_encrypt, "DES_ede3_cfb_encrypt");
  library.Bind(api.cleanse, "OPENSSL_cleanse");
  return api;
}

}  // namespace

const TCipherApi& CipherApi() {
  // A failed load raises from the initialiser and is tried again by the next call.
  static const TCipherApi api = Load();
  return api;
}

}  // namespace zarvic
