# zevra_package(<name> [DEPS <targets>...])
#
# Declares the static library zevra_<name> from packages/<name>/src (all .cpp
# files, recursively), with packages/<name>/include as its public include
# directory, and, when tests are enabled, the GoogleTest program
# zevra_<name>_tests from packages/<name>/tests/*.cpp.
function(zevra_package name)
  cmake_parse_arguments(ZP "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  set(target zevra_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${dir}/include" PRIVATE "${dir}/src")
    target_link_libraries(${target} PUBLIC ${ZP_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${dir}/include")
    target_link_libraries(${target} INTERFACE ${ZP_DEPS})
  endif()
  add_library(zevra::${name} ALIAS ${target})

  if(ZEVRA_BUILD_TESTS)
    file(GLOB test_srcs CONFIGURE_DEPENDS "${dir}/tests/*.cpp")
    if(test_srcs)
      add_executable(${target}_tests ${test_srcs})
      target_include_directories(${target}_tests PRIVATE "${dir}/src" "${dir}/tests")
      target_link_libraries(${target}_tests PRIVATE ${target} ${ZP_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      # gcc 12 reports impossible overlaps in inlined string concatenation and
      # uninitialised members in tables of test cases (known false positives
      # of -Wrestrict and -Wmaybe-uninitialized at -O2).
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target}_tests PRIVATE -Wno-restrict -Wno-maybe-uninitialized)
      endif()
      gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()
