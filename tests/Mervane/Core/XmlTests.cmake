# XML reader and writer: parsing and formatting in memory, and files in a temporary
# directory. A test whose input reaches an assertion fails.
mervane_add_test(core_xml_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XMLTagTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/XMLParserTest.cpp
  LIBS mervane_core)

# The helpers, with two threads serialising at once.
mervane_add_test(core_xml_helper_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXXmlHelperTest.cpp
  LIBS mervane_core)
