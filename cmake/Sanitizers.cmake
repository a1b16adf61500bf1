# YELK_SANITIZE builds everything with the named sanitizers, e.g. "address,undefined" or "thread".
# Undefined behaviour stops the program instead of only printing, so tests fail on it.
set(YELK_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")

if(YELK_SANITIZE)
    add_compile_options(-fsanitize=${YELK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${YELK_SANITIZE})
    # GCC warns that ThreadSanitizer does not see fences; the only ones are inside the standard
    # library and Asio, and the build must stay clean under warnings-as-errors.
    if(YELK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-tsan)
    endif()
endif()

# YELK_BUILD_FUZZERS builds the libFuzzer harnesses of fuzz/ (clang only); the code they reach is
# instrumented for coverage.
option(YELK_BUILD_FUZZERS "Build the libFuzzer harnesses (clang)" OFF)
if(YELK_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "YELK_BUILD_FUZZERS needs clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
