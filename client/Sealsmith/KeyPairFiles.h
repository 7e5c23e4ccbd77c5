#pragma once

#include <string>

#include "RsaKey.h"

// The package key pair's files: DER PKCS #1 keys, written into and read from a directory
// (the current one unless told otherwise). Used on the GUI thread of the package tool.

inline constexpr char kPrivateKeyFileName[] = "rsa_private.key";
inline constexpr char kPublicKeyFileName[] = "rsa_public.key";

// Generates an RSA pair (exponent 3) and replaces both key files; the private one is
// readable by its owner only. Returns false, with neither file touched when generation
// fails. Packages need 1024 bits; other sizes serve tests.
bool generateKeyPair(const std::string& directory = ".", int bits = 1024);

// Returns the key of the directory's private-key file, or a null key.
RsaKey loadPrivateKeyFile(const std::string& directory = ".");
// Returns the key of the directory's public-key file, or a null key.
RsaKey loadPublicKeyFile(const std::string& directory = ".");

// Why a chosen private-key file gave no key.
enum class KeyFileProblem {
  kNone,
  kUnreadable,     // missing, a folder, or reading it failed
  kNotAKey,        // no DER RSA key at all
  kNotPackageKey,  // an RSA key, but not a 1024-bit private one
};

// Returns the private key held by the file at path, or a null key when the file is
// missing or holds no DER RSA private key of a package key's size (1024 bits); then
// `problem`, when given, says why.
RsaKey readPrivateKeyFile(const std::string& path, KeyFileProblem* problem = nullptr);
