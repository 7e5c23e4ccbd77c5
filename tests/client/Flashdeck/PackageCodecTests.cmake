set(_codec_tests ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr)

mervane_add_test(package_codec_tests LABEL unit
  SOURCES ${_codec_tests}/PackageCodecTest.cpp
          ${_codec_tests}/RsaKeyTest.cpp
          ${_codec_tests}/TestPackageWriter.cpp
  LIBS package_codec)

# Builds packages with the openssl command-line tool and compares them with ours.
mervane_add_test(package_codec_openssl_tests LABEL e2e
  SOURCES ${_codec_tests}/PackageCodecOpensslTest.cpp
          ${_codec_tests}/OpensslTool.cpp
  LIBS package_codec)
