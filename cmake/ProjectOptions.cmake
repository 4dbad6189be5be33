# Warnings and sanitizers as per-target settings.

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

# A library of the project: sources given, headers found from the repository root.
function(upd_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  upd_warnings(${name})
endfunction()
