# Compiler cache and sanitizers; included before JUCE so every target picks them up.

find_program(TW_CCACHE ccache)
if(TW_CCACHE)
    # juce_core stamps __DATE__/__TIME__, so without time_macros sloppiness nothing is ever a hit;
    # the base dir lets several checkouts (worktrees, CI clones) share one cache, and so does
    # leaving the build folder out of the hash (ccache adds it for builds with debug information).
    set(_tw_launcher ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        ${TW_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_tw_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_tw_launcher})
endif()

if(TW_SANITIZE STREQUAL "address")
    set(_tw_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(TW_SANITIZE STREQUAL "thread")
    set(_tw_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TW_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TW_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(_tw_san_flags)
    add_compile_options(${_tw_san_flags})
    add_link_options(${_tw_san_flags})
endif()
