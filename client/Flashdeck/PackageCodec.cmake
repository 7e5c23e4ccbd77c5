# package_codec: the update package format and its RSA codec (no Qt). Shared by the
# update tool and the package tool; the package tool includes this file itself when the
# update tool's component is not built.
include_guard(GLOBAL)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

add_library(package_codec STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/PackageCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/RsaKey.cpp)
target_include_directories(package_codec PUBLIC ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr)
target_link_libraries(package_codec PUBLIC OpenSSL::Crypto)
