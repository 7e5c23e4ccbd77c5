# MPEG audio frame information: headers, VBR headers, ID3v1 tags and MP3 file facts.
mervane_add_test(core_mpeg_test LABEL unit TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Id3v1TagTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Mp3FileInfoTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MpegFrameHeaderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VbrHeaderTest.cpp
  LIBS mervane_mpeg)
