# vorn_add_test(NAME name LABEL unit|integration|e2e|ui|wayland|windows SOURCES ... LIBS ... [ENV k=v ...])
# Builds one GoogleTest program and registers its cases with CTest under a label.
include(GoogleTest)
function(vorn_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT VORN_BUILD_TESTS)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vorn_warnings)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Listing the cases of a Windows program starts Wine, which on a busy machine takes longer
  # than the default five seconds.
  set(discovery_timeout 5)
  if(CMAKE_CROSSCOMPILING)
    set(discovery_timeout 120)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  # Every test of the Windows build also carries "windows", the suite that runs under Wine. The
  # discovered cases are labelled by a script that runs after the discovery's own, because
  # gtest_discover_tests splits a list given as a property value.
  if(WIN32 AND NOT T_LABEL STREQUAL "windows")
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    file(WRITE "${labels_file}"
      "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABEL};windows\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()
