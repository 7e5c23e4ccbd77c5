# cmake -DLIBRARY=<libmervane_core_talk.a> -P CheckTalkCoreSymbols.cmake
# Fails when the talk core defines anything of the telephone gateway or the broadcast
# interface: their sessions, listeners, tables or flat entries.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL
  "[^\n]*(QXPhone|tlx_phoneCtrl|tlx_startPhoneCtrlService|tlx_stopPhoneCtrlService|PhoneEvent|QXBroadcastInterface|tlx_broadcastIf|tlx_startBroadcastInterface|tlx_stopBroadcastInterface|BroadcastClient)[^\n]*"
  found "${symbols}")
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "the talk core defines:\n${lines}")
endif()
string(REGEX MATCH "tlx_startTermCtrlService" control "${symbols}")
if(NOT control)
  message(FATAL_ERROR "no symbols read from ${LIBRARY}")
endif()
message(STATUS "no telephone-gateway or broadcast-interface symbol in the talk core")
