#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>

// Packages are cut into 128-byte blocks, so a package key has a 1024-bit modulus.
inline constexpr int kPackageKeyBits = 1024;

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
  // Returns the package key held by a DER RSAPrivateKey (PKCS #1), or a null key; a key
  // whose modulus is not kPackageKeyBits long is refused.
  static RsaKey fromPrivateDer(const uint8_t* der, size_t length);
  // Returns the package key held by a DER RSAPublicKey (PKCS #1), or a null key; a key
  // whose modulus is not kPackageKeyBits long is refused.
  static RsaKey fromPublicDer(const uint8_t* der, size_t length);
  // Returns true for an RSA key with a modulus of kPackageKeyBits.
  static bool isPackageKey(const EVP_PKEY* key) {
    return key != nullptr && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) == kPackageKeyBits;
  }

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
