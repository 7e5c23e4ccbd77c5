#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>

// Owns one RSA key: a public key, or a private key together with its public half.
// A default-constructed key is null. Any thread may use its own RsaKey objects.
class RsaKey {
 public:
  RsaKey() = default;
  RsaKey(RsaKey&&) = default;
  RsaKey& operator=(RsaKey&&) = default;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  // Returns a new key pair with the given modulus size and public exponent, or a null key.
  static RsaKey generate(int bits, unsigned long exponent);
  // Returns the key held by a DER RSAPrivateKey (PKCS #1), or a null key.
  static RsaKey fromPrivateDer(const uint8_t* der, size_t length);
  // Returns the key held by a DER RSAPublicKey (PKCS #1), or a null key.
  static RsaKey fromPublicDer(const uint8_t* der, size_t length);

  // Returns false when the key is null or has no private half.
  bool toPrivateDer(std::vector<uint8_t>* der) const;
  // Returns false when the key is null.
  bool toPublicDer(std::vector<uint8_t>* der) const;

  // Returns the key for the crypto library; still owned by this object.
  EVP_PKEY* get() const { return key_.get(); }
  bool isNull() const { return key_ == nullptr; }

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  explicit RsaKey(EVP_PKEY* key) : key_(key) {}
  // Encodes the key with one of OpenSSL's i2d functions; false when there is none.
  bool toDer(int (*encode)(const EVP_PKEY*, unsigned char**), std::vector<uint8_t>* der) const;

  std::unique_ptr<EVP_PKEY, Free> key_;
};
