# Warnings and sanitizers as per-target settings.

# The system this build is for, by the name of its backend's folder under
# platform/: what a Backend.cmake and a test's SYSTEMS (cmake/Tests.cmake) name.
if(WIN32)
  set(UPD_SYSTEM windows)
else()
  set(UPD_SYSTEM linux)
endif()

function(upd_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough)
  # GCC 12 reports false -Wrestrict overlaps inside std::string at -O2.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(UPD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(UPD_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(UPD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT UPD_SANITIZE STREQUAL "")
  message(FATAL_ERROR "UPD_SANITIZE must be '', 'address' or 'thread'")
endif()

# libFuzzer steers by coverage: the libraries under test need the coverage
# instrumentation too, not only the fuzz targets that link them.
if(UPD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The include root of a folder of the repository: a folder in the build tree
# that holds only a link to it, so that `#include "<folder>/..."` works and
# nothing else of the repository can be reached through it (a backend's own
# headers above all). The repository root itself is no include folder.
function(upd_include_root folder out)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  set(target ${PROJECT_SOURCE_DIR}/${folder})
  set(current "")
  if(IS_SYMLINK ${root}/${folder})
    file(READ_SYMLINK ${root}/${folder} current)
  endif()
  if(NOT current STREQUAL target)
    file(MAKE_DIRECTORY ${root})
    file(REMOVE ${root}/${folder})
    file(CREATE_LINK ${target} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# A library of the project: sources given; its headers are found as
# "<folder>/..." by it and by what links it, <folder> being the folder of its
# CMakeLists.txt. The platform's interfaces come with the platform target.
function(upd_library name)
  add_library(${name} STATIC ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  upd_include_root(${folder} root)
  # Installed, the headers sit under one include folder (cmake/Package.cmake).
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${root}>)
  upd_warnings(${name})
endfunction()

# Images that anyone can rebuild byte for byte from the same commit with the
# same tools: the source and build folders get fixed names wherever the
# compiler would write them, the symbol tables are stripped, and a Windows
# image's time stamp is UPD_SOURCE_DATE_EPOCH (the linker takes it from
# SOURCE_DATE_EPOCH, so every link is given it) or none.
if(UPD_REPRODUCIBLE)
  # Of two matching maps the later wins: the build folder may lie inside the sources.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
  add_link_options(-s)
  if(WIN32)
    if(UPD_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${UPD_SOURCE_DATE_EPOCH})
      set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_CXX_LINKER_LAUNCHER})
    elseif(UPD_SOURCE_DATE_EPOCH STREQUAL "")
      add_link_options(-Wl,--no-insert-timestamp)
    else()
      message(FATAL_ERROR "UPD_SOURCE_DATE_EPOCH must be a number of seconds: ${UPD_SOURCE_DATE_EPOCH}")
    endif()
  endif()
endif()
