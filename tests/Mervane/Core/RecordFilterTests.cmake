# The audio record filter and its reference-counted base, against a plain loopback UDP
# recorder (RecordReceiver).
set(record_filter_test_support
  ${CMAKE_CURRENT_LIST_DIR}/RecordReceiver.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/LoopbackPeer.cpp)

mervane_add_test(core_record_filter_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXAudioRecordFilterTest.cpp ${record_filter_test_support}
  LIBS mervane_core)

mervane_add_test(core_record_filter_thread_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXAudioRecordFilterThreadTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QXRefObjectTest.cpp
          ${record_filter_test_support}
  LIBS mervane_core)

# Replaces the global operator new, so it shares its binary with nothing else.
mervane_add_test(core_record_filter_alloc_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXAudioRecordFilterAllocTest.cpp ${record_filter_test_support}
  LIBS mervane_core)
