# ov_warnings(<target>): the warning set every target of ours compiles with; OV_WERROR turns
# them into errors (CI sets it).
function(ov_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion)
  if(OV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# ov_library(<target> [DIRS dir...] [DEPS target...] [PRIVATE_DEPS target...]
#            [TEST_DEPS target...])
#
# A library is the sources under <dir>/src of each listed folder (recursively), its public
# headers under <dir>/include, and one test program per <dir>/tests/*_test.cpp file, so that a
# broken test file never stops the others from building. DEPS are what its public headers
# include (linked PUBLIC); PRIVATE_DEPS what only its sources include.
function(ov_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(srcs)
  set(incs)
  set(tests)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE dir_srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    file(GLOB_RECURSE dir_tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
    list(APPEND srcs ${dir_srcs})
    list(APPEND tests ${dir_tests})
    list(APPEND incs ${dir}/include)
  endforeach()
  if(NOT srcs)
    # A library whose first sources have not landed yet still links.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_placeholder.cpp)
    file(WRITE ${placeholder} "// no sources yet\n")
    list(APPEND srcs ${placeholder})
  endif()
  add_library(${name} STATIC ${srcs})
  ov_warnings(${name})
  target_include_directories(${name} PUBLIC ${incs})
  foreach(dir IN LISTS ARG_DIRS)
    target_include_directories(${name} PRIVATE ${dir}/src)
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(OV_BUILD_TESTS)
    foreach(test_src IN LISTS tests)
      get_filename_component(test_name ${test_src} NAME_WE)
      set(test_target ${name}_${test_name})
      add_executable(${test_target} ${test_src})
      ov_warnings(${test_target})
      foreach(dir IN LISTS ARG_DIRS)
        target_include_directories(${test_target} PRIVATE ${dir}/src ${dir}/tests)
      endforeach()
      target_link_libraries(${test_target} PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                            GTest::gtest_main GTest::gmock)
      # OV_TEST_ENVIRONMENT_<test target>: environment entries its tests run with.
      set(test_properties LABELS ${name})
      if(DEFINED OV_TEST_ENVIRONMENT_${test_target})
        list(APPEND test_properties ENVIRONMENT "${OV_TEST_ENVIRONMENT_${test_target}}")
      endif()
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 120 PROPERTIES ${test_properties})
    endforeach()
  endif()
endfunction()

# ov_program(<target> SOURCES file... [DEPS target...]): a program of ours (an installed
# deliverable or a tool), with the project's warnings.
function(ov_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ov_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
