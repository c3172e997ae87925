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
if((QV_SANITIZE OR QV_TSAN) AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  # The sanitizer builds only run the tests: lightly optimised, with line
  # tables for the reports' stacks and no further debug information, they
  # build in about half the time.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
elseif(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT QV_FULL_DEBUG_INFO)
  # Line tables only: the programs' crash reports name functions from the
  # symbol table (dladdr) and unwind through .eh_frame, and a debugger still
  # shows functions and lines; full debug information (the variables'
  # locations) costs a third of the compile time and four times the object
  # size. -DQV_FULL_DEBUG_INFO=ON brings it back for a debugging session.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
endif()

# Linking with lld when the compiler takes it: GNU ld spends three to six
# times as long on each program, and every test program is linked in each of
# the three builds.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)
if(QV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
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

# Build speed. A build from nothing spends most of its time parsing the same
# headers: the standard library (about 110,000 lines behind the usual
# includes, against a few hundred more for any of the foundation's headers),
# GoogleTest and Qt. With QV_PCH four small host targets precompile them once
# per build folder and every library and test program reuses the host's
# header (REUSE_FROM): GCC takes a precompiled header only with the same
# -fPIC or -fPIE, so libraries (PIC), programs (PIE) and programs on Qt (PIE
# and the PIC Qt asks for) each have their own; -Winvalid-pch with -Werror
# fails a build that could not use one. QV_PCH is off: GCC 12 forgets, for
# libstdc++'s code that came from a precompiled header and is inlined into
# ours, that it is a system header's, and its false -Warray-bounds and
# -Wrestrict reports there (std::string's replace and move) fail the build.
# scripts/build.sh sets ccache's sloppiness so that it caches either way.
# Besides that, with QV_UNITY the libraries are compiled in batches of eight
# sources (CMake's UNITY_BUILD). In a batch every helper of an anonymous
# namespace meets those of the neighbours: the units' start-up registration
# (gRegistration) is renamed per source, any other clash takes the source out
# of the batches with qv_unity_exclude(<target> <file.cpp or folder/>...) in the
# CMakeLists.txt of its folder, after the target. The test programs are
# batched on their own switch, QV_UNITY_TESTS (on), with the naming rule for
# test sources described at qv_speed_up.
set(QV_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(QV_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
# Qt Core and Gui only: the client layer builds without widgets.
set(QV_PCH_QT
  <QByteArray> <QCoreApplication> <QElapsedTimer> <QGuiApplication> <QImage> <QObject> <QPainter>
  <QString> <QTimer>)

# The host of one precompiled header: <kind> is lib (static libraries),
# tests (test programs), qtlib or qttests (the same on Qt Core and Gui).
function(_qv_pch_host kind out)
  set(host qv_pch_${kind})
  set(${out} ${host} PARENT_SCOPE)
  if(TARGET ${host})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${host}.cpp)
  if(kind MATCHES "lib$")
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// the host of a precompiled header\n")
    endif()
    add_library(${host} STATIC EXCLUDE_FROM_ALL ${source})
  else()
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// the host of a precompiled header\nint main() { return 0; }\n")
    endif()
    add_executable(${host} EXCLUDE_FROM_ALL ${source})
  endif()
  set(headers ${QV_PCH_STD})
  if(kind MATCHES "^qt")
    find_package(Qt6 REQUIRED COMPONENTS Core Gui)
    target_link_libraries(${host} PRIVATE Qt6::Gui)
    list(APPEND headers ${QV_PCH_QT})
  endif()
  if(kind MATCHES "tests$")
    target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
    list(APPEND headers ${QV_PCH_GTEST})
  endif()
  target_precompile_headers(${host} PRIVATE ${headers})
  qv_apply_flags(${host})
endfunction()

# qv_speed_up(<target> [UNITY]): the target reuses the precompiled header of
# its kind and, with UNITY, is compiled in batches; a test program (an
# executable) is compiled lightly optimised. Call it after the target's
# libraries are linked (whether it is on Qt decides its header).
function(qv_speed_up target)
  cmake_parse_arguments(ARG "UNITY" "" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    if(NOT QV_SANITIZE_FLAGS)
      # A test program's own code only drives the libraries, which keep -O2:
      # lightly optimised with line tables it compiles in about 60 % of the
      # time, and the optimiser's flow warnings still see it.
      target_compile_options(${target} PRIVATE -O1 -g1)
    else()
      # Under the sanitizers the checks inlined into the assertion macros'
      # code make every test source three times as slow to optimise, for code
      # that only drives the libraries (which keep -O1): unoptimised, every
      # access of it is still checked, and the normal build's -O1 compile
      # gives the same sources the optimiser's warnings.
      target_compile_options(${target} PRIVATE -O0)
    endif()
  endif()
  if(type STREQUAL "EXECUTABLE" AND QV_UNITY_TESTS)
    # Test programs are compiled in batches: each of their sources spends
    # most of its time on GoogleTest's, the standard library's and our
    # headers and on the same inline code, which a batch parses and emits
    # once. So that nothing of a test source meets a neighbour's names:
    # - all of its own code (helpers, fixtures and tests) lives in a
    #   namespace named after the file inside an anonymous one (within the
    #   project's namespaces when the file opens them):
    #       namespace {
    #       namespace tables_test {
    #       ...
    #       } // namespace tables_test
    #       } // namespace
    #   a test whose checks read its own symbols from the program, as a stack
    #   report does, leaves out the anonymous one;
    # - its using-directives and namespace aliases stay inside that namespace,
    #   and its macros are #undef'd at its end;
    # - a name it takes from a header is written so that a neighbour's
    #   namespace of the same name cannot hide it (::qv::testing::X, not
    #   testing::X inside qv::desktop, where qv::desktop::testing may exist);
    # - two headers never define the same inline function.
    # A source that cannot follow this is compiled alone:
    # qv_unity_exclude(<program> <file>) after the program in its folder's
    # CMakeLists.txt.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_TESTS_BATCH})
  endif()
  if(QV_UNITY AND ARG_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8
      UNITY_BUILD_UNIQUE_ID QV_UNITY_ID
      UNITY_BUILD_CODE_BEFORE_INCLUDE
        "#define QV_UNITY_CAT2(a, b) a##b\n#define QV_UNITY_CAT(a, b) QV_UNITY_CAT2(a, b)\n#define gRegistration QV_UNITY_CAT(gRegistration_, QV_UNITY_ID)"
      UNITY_BUILD_CODE_AFTER_INCLUDE "#undef gRegistration")
  endif()
  if(NOT QV_PCH)
    return()
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(kind tests)
  else()
    set(kind lib)
  endif()
  # On Qt when any library it links, directly or through ours, is Qt's.
  set(pending ${target})
  set(seen "")
  set(on_qt OFF)
  while(pending)
    list(POP_FRONT pending t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6::")
      set(on_qt ON)
      break()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS libs ilibs)
      if(l AND NOT l MATCHES "NOTFOUND$" AND NOT l MATCHES "^\\$<")
        list(APPEND pending ${l})
      endif()
    endforeach()
  endwhile()
  if(on_qt)
    set(kind qt${kind})
  endif()
  _qv_pch_host(${kind} host)
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# qv_library(<name> DEPS <libs...>)
# Sources: every *.cpp below the current folder except tests/, the folder's own main.cpp
# and program folders listed in EXCLUDE.
function(qv_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  # A program's main.cpp sits at the top of its folder; a unit may still be
  # called main (lettermill/main.cpp).
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  # A folder name leaves out that folder; a path ending in .cpp (relative
  # to the library's folder) leaves out that one source.
  foreach(ex IN LISTS ARG_EXCLUDE)
    if(ex MATCHES "\\.cpp$")
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    else()
      list(FILTER sources EXCLUDE REGEX "/${ex}/")
    endif()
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
  if(ARG_NO_UNITY)
    qv_speed_up(${name})
  else()
    qv_speed_up(${name} UNITY)
  endif()
endfunction()

# qv_unity_exclude(<target> <source or folder/>...): sources (relative to the
# current folder; a folder ends in /) compiled on their own in a batched target.
function(qv_unity_exclude target)
  foreach(item IN LISTS ARGN)
    if(item MATCHES "/$")
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${item}*.cpp)
    else()
      set(files ${CMAKE_CURRENT_SOURCE_DIR}/${item})
    endif()
    set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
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
  qv_speed_up(${name})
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
