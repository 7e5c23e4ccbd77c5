#pragma once

#include <cstdint>
#include <span>

// Returns the public half of the update package key pair, a DER RSAPublicKey (PKCS #1),
// embedded at build time from the file named by FLASHDECK_PACKAGE_KEY and checked there.
std::span<const uint8_t> packagePublicKeyDer();
