/*
 * Creates, decodes and encodes RsaKey values through OpenSSL's EVP interface; every failure clears
 * OpenSSL's error queue and gives a null key or false. Decoded keys pass through keepIfPackageKey,
 * which frees any key whose modulus is not kPackageKeyBits; generated keys are not checked.
 */
#include "RsaKey.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};

// A key of another size would write blocks that no update tool can open.
EVP_PKEY* keepIfPackageKey(EVP_PKEY* key) {
  if (RsaKey::isPackageKey(key)) return key;
  EVP_PKEY_free(key);
  return nullptr;
}

}  // namespace

RsaKey RsaKey::generate(int bits, unsigned long exponent) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  std::unique_ptr<BIGNUM, BnFree> e(BN_new());
  EVP_PKEY* key = nullptr;
  // Each step runs only when the one before succeeded; a failed BN_new, for example, leaves ok
  // false and key null without reaching keygen.
  bool ok = ctx && e && BN_set_word(e.get(), exponent) == 1 &&
            EVP_PKEY_keygen_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) == 1 &&
            EVP_PKEY_keygen(ctx.get(), &key) == 1;
  if (!ok) {
    ERR_clear_error();
    // Freeing a null key does nothing, so this covers failures both before and after keygen.
    EVP_PKEY_free(key);
    return RsaKey();
  }
  return RsaKey(key);
}

RsaKey RsaKey::fromPrivateDer(const uint8_t* der, size_t length) {
  const unsigned char* p = der;
  // d2i advances the pointer it is given, so a copy of der is passed.
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(length));
  if (key == nullptr) ERR_clear_error();
  return RsaKey(keepIfPackageKey(key));
}

RsaKey RsaKey::fromPublicDer(const uint8_t* der, size_t length) {
  const unsigned char* p = der;
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(length));
  if (key == nullptr) ERR_clear_error();
  return RsaKey(keepIfPackageKey(key));
}

bool RsaKey::toPrivateDer(std::vector<uint8_t>* der) const { return toDer(i2d_PrivateKey, der); }

bool RsaKey::toPublicDer(std::vector<uint8_t>* der) const { return toDer(i2d_PublicKey, der); }

bool RsaKey::toDer(int (*encode)(const EVP_PKEY*, unsigned char**), std::vector<uint8_t>* der) const {
  unsigned char* out = nullptr;
  // With out null, encode allocates the buffer itself; a null key counts as -1 so nothing is
  // allocated.
  int n = key_ ? encode(key_.get(), &out) : -1;
  if (n <= 0) {
    ERR_clear_error();
    return false;
  }
  der->assign(out, out + n);
  OPENSSL_free(out);
  return true;
}
