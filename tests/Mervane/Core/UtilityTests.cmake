# Core utilities and the GBK/UTF-8 conversion.
mervane_add_test(core_utils_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreUtilsTest.cpp
  LIBS mervane_core)

mervane_add_test(core_gbk_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GbkConversionTest.cpp
  LIBS mervane_core)
