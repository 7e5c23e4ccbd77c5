# The port pool and the media UDP socket.
mervane_add_test(core_udp_socket_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXPortGenerateTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXUdpSocketTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PortPoolTestSupport.cpp
  LIBS mervane_core)
