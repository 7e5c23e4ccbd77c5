#!/usr/bin/env bash
# make-package-key.sh <directory>
#
# Makes the update package key pair once: "rsa_private.key" (DER RSAPrivateKey, PKCS #1,
# for Sealsmith) and "rsa_public.key" (DER RSAPublicKey, PKCS #1, embedded into Flashdeck
# through FLASHDECK_PACKAGE_KEY): RSA, 1024-bit modulus, public exponent 3. An existing pair
# is kept, and a private half is never replaced. Prints where both halves are. Keep the directory out of version control.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <directory>" >&2
  exit 2
fi

dir=$1
private="$dir/rsa_private.key"
public="$dir/rsa_public.key"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_openssl <what it does> <openssl arguments...>: when openssl fails, says on standard
# error what could not be done, with openssl's own first line, and ends the script.
run_openssl() {
  local what=$1
  shift
  if ! openssl "$@" 2>"$work/openssl.log"; then
    echo "$(basename "$0"): $what (openssl: $(head -n 1 "$work/openssl.log"))" >&2
    exit 1
  fi
}

if [ -s "$private" ] && [ -s "$public" ]; then
  echo "Package key pair already present."
elif [ -s "$private" ]; then
  # Never replace a private key: packages may already have been made with it.
  run_openssl "cannot make the public half: the private key $private is not a DER RSA private key (damaged, or another kind of file); it is left as it is" \
    rsa -inform DER -in "$private" -RSAPublicKey_out -outform DER -out "$work/public.der"
  mv "$work/public.der" "$public"
  echo "Public half restored from the existing private key."
elif [ -s "$public" ]; then
  # A build machine may hold only the public half; the private half lives elsewhere.
  echo "Public half present without its private half; kept as it is."
  echo "Public half (FLASHDECK_PACKAGE_KEY):          $(cd "$dir" && pwd)/rsa_public.key"
  exit 0
else
  [ -d "$dir" ] || mkdir -p -m 700 "$dir"
  (
    umask 077
    run_openssl "cannot make a key pair" genpkey -algorithm RSA \
      -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3 -out "$work/key.pem"
    run_openssl "cannot write the private half" \
      rsa -in "$work/key.pem" -traditional -outform DER -out "$work/private.der"
  )
  run_openssl "cannot write the public half" \
    rsa -in "$work/key.pem" -RSAPublicKey_out -outform DER -out "$work/public.der"
  # The public half first: a pair is complete once the private half is in place.
  mv "$work/public.der" "$public"
  mv "$work/private.der" "$private"
  echo "Made a new package key pair."
fi

echo "Private half (for Sealsmith, keep it secret): $(cd "$dir" && pwd)/rsa_private.key"
echo "Public half (FLASHDECK_PACKAGE_KEY):          $(cd "$dir" && pwd)/rsa_public.key"
