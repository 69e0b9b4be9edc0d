// OpenSSL's libcrypto, loaded at run time when a settings value is first deciphered, so that
// runs which never decipher anything (no phase, nothing but command-line settings) start without
// it: loading and relocating the library costs milliseconds at every start of an installer's
// call.
#pragma once

// The block-level DES and SHA-1 functions are marked deprecated in OpenSSL 3 in favour of EVP;
// they stay part of libcrypto 3 and are what the settings cipher needs.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/sha.h>

namespace zarvic {

// The entry points the settings cipher calls.
struct TCipherApi {
  decltype(&SHA1_Init) sha1_init;
  decltype(&SHA1_Update) sha1_update;
  decltype(&SHA1_Final) sha1_final;
  decltype(&DES_set_key_unchecked) des_set_key_unchecked;
  decltype(&DES_ecb3_encrypt) des_ecb3_encrypt;
  decltype(&DES_ede3_cfb_encrypt) des_ede3_cfb_encrypt;
  decltype(&OPENSSL_cleanse) cleanse;
};

// Loads the library on first use (its name is the build setting ZARVIC_LIBCRYPTO_NAME, by
// default the one the OpenSSL headers were made for). Raises Exception naming the file and the
// loader's reason when it cannot be loaded or lacks an entry point; the next call tries again.
const TCipherApi& CipherApi();

}  // namespace zarvic
