set(_codec_tests ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr)

mervane_add_test(package_codec_tests LABEL unit
  SOURCES ${_codec_tests}/PackageCodecTest.cpp
          ${_codec_tests}/RsaKeyTest.cpp
          ${_codec_tests}/TestPackageWriter.cpp
  LIBS package_codec)

# Builds packages with the openssl command-line tool and compares them with ours; runs the
# script that makes the package key pair with it.
mervane_add_test(package_codec_openssl_tests LABEL e2e
  SOURCES ${_codec_tests}/PackageCodecOpensslTest.cpp
          ${_codec_tests}/OpensslTool.cpp
          ${_codec_tests}/MakePackageKeyScriptTest.cpp
  LIBS package_codec)
if(TARGET package_codec_openssl_tests)
  target_compile_definitions(package_codec_openssl_tests
    PRIVATE MAKE_PACKAGE_KEY_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/make-package-key.sh")
endif()

# The build-time tool that embeds Flashdeck's public key, where the update tool is built.
if(TARGET flashdeck_embed_key)
  mervane_add_test(package_codec_embed_key_test LABEL unit
    SOURCES ${_codec_tests}/PackageCodecEmbedKeyTest.cpp
    LIBS package_codec)
  if(TARGET package_codec_embed_key_test)
    add_dependencies(package_codec_embed_key_test flashdeck_embed_key)
    target_compile_definitions(package_codec_embed_key_test
      PRIVATE EMBED_KEY_TOOL="$<TARGET_FILE:flashdeck_embed_key>")
  endif()
endif()
