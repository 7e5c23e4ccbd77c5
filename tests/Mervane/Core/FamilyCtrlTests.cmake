# The further terminal-control families (capture, fire alarm, switch power, talkback manager,
# microphone, broadcast console, telephone gateway) and their C entries, end to end over
# loopback TCP against the simulated peers (sim_tlx); logins racing for one console id and a
# host hand-off racing a ringing gateway; the passwords a console sends.

core_ctrl_host_test(core_family_ctrl_test FamilyCtrlTest.cpp)

# Races; run in the ASan and the TSan builds.
mervane_add_test(core_family_ctrl_concurrency_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FamilyCtrlConcurrencyTest.cpp ${ctrl_host_test_support}
  LIBS mervane_core sim_tlx)

# Replaces the global operator new and delete: a binary of its own.
core_ctrl_host_test(core_password_wipe_test PasswordWipeTest.cpp)
