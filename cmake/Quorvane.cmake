# Build helpers shared by every folder: one static library per top folder,
# tests beside the code in <folder>/tests, warnings as errors for our code.

set(QV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
set(QV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)

function(qv_apply_flags target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  if(QV_SANITIZE)
    target_compile_options(${target} PRIVATE ${QV_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${QV_SANITIZE_FLAGS})
  endif()
endfunction()

# qv_library(<name> DEPS <libs...>)
# Sources: every *.cpp below the current folder except tests/, main.cpp files
# and program folders listed in EXCLUDE.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}/")
  endforeach()
  if(NOT sources)
    # A folder whose units are still to come: keep the library target valid.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_stub.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// no units yet\n")
    endif()
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  qv_apply_flags(${name})
endfunction()

# qv_tests(<name> LIBS <libs...>): one GoogleTest program from tests/*.cpp,
# each test run by ctest as its own process so that tests run in parallel,
# each under its own temporary QUORVANE_ROOT (see testing/).
function(qv_tests name)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_testing GTest::gtest GTest::gmock)
  qv_apply_flags(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# qv_program(<name> SOURCES <files> LIBS <libs>)
function(qv_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  qv_apply_flags(${name})
endfunction()
