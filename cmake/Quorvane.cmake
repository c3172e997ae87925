# Build helpers shared by every folder: one static library per top folder,
# tests beside the code in <folder>/tests, warnings as errors for our code.

set(QV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(QV_SANITIZE AND QV_TSAN)
  message(FATAL_ERROR "QV_SANITIZE and QV_TSAN exclude each other: use two build folders")
endif()
set(QV_SANITIZE_FLAGS "")
if(QV_SANITIZE)
  set(QV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(QV_TSAN)
  set(QV_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(QV_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  # The AddressSanitizer build only runs the tests: lightly optimised, with
  # line tables for the reports' stacks and no further debug information, it
  # builds in about half the time.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
if(QV_SANITIZE_FLAGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis under the sanitizers reports uninitialised members
  # inside libstdc++ (std::regex, std::function) that are not.
  list(APPEND QV_WARNINGS -Wno-maybe-uninitialized)
endif()

function(qv_apply_flags target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  if(QV_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${QV_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${QV_SANITIZE_FLAGS})
    # Tests that measure memory or time skip themselves under a sanitizer.
    target_compile_definitions(${target} PRIVATE QV_UNDER_SANITIZER=1)
  endif()
endfunction()

# qv_library(<name> DEPS <libs...>)
# Sources: every *.cpp below the current folder except tests/, the folder's own main.cpp
# and program folders listed in EXCLUDE.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  # A program's main.cpp sits at the top of its folder; a unit may still be
  # called main (lettermill/main.cpp).
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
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
  # Labelled with the program's name, so that a run can pick programs (ctest -L).
  # Tests of the ChildProgramOnly suite are the bodies of child programs that
  # other tests start; they are not run on their own.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-ChildProgramOnly.*" PROPERTIES TIMEOUT 300
                       LABELS ${name})
endfunction()

# qv_program(<name> SOURCES <files> LIBS <libs>)
function(qv_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  qv_apply_flags(${name})
endfunction()

# qv_add_resources(<target>
#   TYPE <type> [UTF16] FILES <name>=<path> ...
#   [TYPE <type> [UTF16] FILES ...] ...)
# Program resources: an OBJECT library <target> whose one generated source
# holds the files' bytes and registers them (platform/resources.h) while the
# program starts. An OBJECT library, not a static one, because nothing refers
# to the registration by name: from a static archive the linker would drop it,
# while object files that are linked in always come with their initialisers.
# Link <target> into every program or test that looks the resources up.
# UTF16 stores UTF-8 text files as UTF-16LE with the byte-order mark FF FE.
# Relative paths are taken from the current source folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QV_EMBED_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resources.py)

function(qv_add_resources target)
  set(manifest "")
  set(depends "")
  set(type "")
  set(encoding raw)
  set(mode "")
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "TYPE")
      set(mode type)
      set(encoding raw)
    elseif(arg STREQUAL "UTF16")
      set(encoding utf16)
    elseif(arg STREQUAL "FILES")
      if(type STREQUAL "")
        message(FATAL_ERROR "qv_add_resources(${target}): FILES before TYPE")
      endif()
      set(mode files)
    elseif(mode STREQUAL "type")
      set(type ${arg})
      set(mode "")
    elseif(mode STREQUAL "files")
      if(NOT arg MATCHES "^([^=]+)=(.+)$")
        message(FATAL_ERROR "qv_add_resources(${target}): expected <name>=<path>, got '${arg}'")
      endif()
      set(name ${CMAKE_MATCH_1})
      set(path ${CMAKE_MATCH_2})
      if(NOT IS_ABSOLUTE ${path})
        set(path ${CMAKE_CURRENT_SOURCE_DIR}/${path})
      endif()
      string(APPEND manifest "${type}\t${name}\t${encoding}\t${path}\n")
      list(APPEND depends ${path})
    else()
      message(FATAL_ERROR "qv_add_resources(${target}): unexpected '${arg}'")
    endif()
  endforeach()

  set(manifest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.resources)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}" @ONLY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND Python3::Interpreter ${QV_EMBED_RESOURCES_SCRIPT} ${manifest_file} ${output}
    DEPENDS ${QV_EMBED_RESOURCES_SCRIPT} ${manifest_file} ${depends}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  add_library(${target} OBJECT ${output})
  target_link_libraries(${target} PUBLIC qv_platform)
  qv_apply_flags(${target})
endfunction()
