# lk_library(<name> SOURCES ... [DEPS ...]): one static library per module.
# Headers are included by their path below src/, e.g. "core/chan.h".
function(lk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY LK_ALL_LIBS ${name})
endfunction()

# lk_test(<name> SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest executable
# whose cases CTest discovers when it runs. The label "concurrency" marks the
# suites that also run under ThreadSanitizer; LOCKS names resources (such as
# a fixed port) that the suite's cases never share with another running case.
function(lk_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS;LOCKS" ${ARGN})
  if(LK_SANITIZE STREQUAL "thread" AND NOT "concurrency" IN_LIST A_LABELS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} lk_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set(props TIMEOUT 120)
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_LOCKS)
    list(APPEND props RESOURCE_LOCK "${A_LOCKS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ${props})
endfunction()
