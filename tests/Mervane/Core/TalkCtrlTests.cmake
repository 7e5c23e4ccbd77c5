# The talk build's control plane: the terminal-control families' event numbers and login
# rule, the microphone's BROADCAST, the family entries, the manager, the record service and
# the record-server link, end to end over loopback TCP against the simulated peers.

if(NOT MERVANE_WITHOUT_TALK)
  mervane_add_test(core_talk_ctrl_test LABEL e2e TALK_ONLY
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkCtrlTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TalkRecordServiceTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TalkRecordServerTest.cpp ${ctrl_host_test_support}
    LIBS mervane_core sim_tlx)

  # Nothing of the telephone gateway or the broadcast interface is in the talk core.
  add_test(NAME talk.CoreHasNoPhoneOrBroadcastInterface
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:mervane_core_talk>
            -P ${CMAKE_CURRENT_LIST_DIR}/CheckTalkCoreSymbols.cmake)
  set_tests_properties(talk.CoreHasNoPhoneOrBroadcastInterface PROPERTIES LABELS "unit;talk")
endif()
