# The product's fixes to JUCE (cmake/juce-patches/*.patch, docs/juce-7.0.5.md lists them): every
# target builds against one copy of the system's JUCE modules with these applied, in
# <build>/juce/modules. Include this right after find_package(JUCE): it points the module targets
# that find_package made at the copy, so everything linking them (tw_juce, the plug-in wrappers,
# the fuzz targets) compiles the patched files and no program holds two versions of a JUCE
# function.
#
# The copy is made again only when its inputs change (JUCE's version, the system's module files'
# names and times, the patches' bytes): a re-configure leaves the files and their times alone, so
# nothing recompiles, and the copy's path inside the build folder is the same in every build
# folder, so the compiler cache (with its base dir at the source root) finds objects that another
# checkout compiled. A patch that does not apply stops the configure.

find_program(TW_PATCH_PROGRAM patch)

function(_tw_juce_patches_fingerprint source patches result)
    # The system's files by name and time: a new package of JUCE changes them.
    file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${source} ${source}/*)
    list(SORT _files)
    set(_text "JUCE ${JUCE_VERSION} at ${source}\n")

    foreach(_file IN LISTS _files)
        file(TIMESTAMP ${source}/${_file} _time "%s" UTC)
        string(APPEND _text "${_file} ${_time}\n")
    endforeach()

    foreach(_patch IN LISTS patches)
        file(SHA256 ${_patch} _hash)
        get_filename_component(_name ${_patch} NAME)
        string(APPEND _text "patch ${_name} ${_hash}\n")
    endforeach()

    string(SHA256 _hash "${_text}")
    set(${result} ${_hash} PARENT_SCOPE)
endfunction()

function(_tw_make_patched_juce_copy source copy patches)
    if(NOT TW_PATCH_PROGRAM)
        message(FATAL_ERROR "The JUCE patches need the program 'patch': run scripts/setup")
    endif()

    # Built beside the copy and renamed into place only once every patch applied, so a failed
    # configure never leaves a half-patched copy that a later one would take for finished.
    set(_staging ${copy}.staging)
    file(REMOVE_RECURSE ${_staging})
    get_filename_component(_parent ${_staging} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    # file(COPY) keeps the files' times, so a remade copy recompiles only what a patch changed.
    file(COPY ${source}/ DESTINATION ${_staging})

    foreach(_patch IN LISTS patches)
        get_filename_component(_name ${_patch} NAME)
        execute_process(
            COMMAND ${TW_PATCH_PROGRAM} -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                    --reject-file=- -d ${_staging} -i ${_patch}
            RESULT_VARIABLE _status
            OUTPUT_VARIABLE _output
            ERROR_VARIABLE _output)

        if(NOT _status EQUAL 0)
            file(REMOVE_RECURSE ${_staging})
            message(FATAL_ERROR "The JUCE patch ${_name} does not apply to the JUCE ${JUCE_VERSION} modules "
                                "at ${source}:\n${_output}\n"
                                "Each patch mends a fault of that JUCE version (docs/juce-7.0.5.md): check "
                                "whether this JUCE still has the fault, then update the patch or remove it.")
        endif()
    endforeach()

    file(REMOVE_RECURSE ${copy})
    file(RENAME ${_staging} ${copy})
endfunction()

# Makes the patched copy if needed and points every JUCE module target at it.
function(tw_use_patched_juce_modules)
    set(_source ${JUCE_MODULES_DIR})
    set(_copy ${CMAKE_BINARY_DIR}/juce/modules)
    set(_stamp ${CMAKE_BINARY_DIR}/juce/modules.stamp)

    file(GLOB _patches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/juce-patches/*.patch)
    list(SORT _patches)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_patches})

    _tw_juce_patches_fingerprint(${_source} "${_patches}" _fingerprint)
    set(_made "")

    if(EXISTS ${_stamp})
        file(READ ${_stamp} _made)
    endif()

    if(NOT _made STREQUAL _fingerprint OR NOT IS_DIRECTORY ${_copy})
        list(LENGTH _patches _count)
        message(STATUS "JUCE ${JUCE_VERSION}: copying the modules to ${_copy} and applying ${_count} patches")
        file(REMOVE ${_stamp})
        _tw_make_patched_juce_copy(${_source} ${_copy} "${_patches}")
        file(WRITE ${_stamp} ${_fingerprint})
    endif()

    # find_package(JUCE) made its module targets from the system's folder; their sources, include
    # folders and JUCE's own module properties name it.
    get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    set(_properties INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_DIRECTORIES
                    INTERFACE_JUCE_MODULE_SOURCES INTERFACE_JUCE_MODULE_HEADERS INTERFACE_JUCE_MODULE_PATH)

    foreach(_target IN LISTS _targets)
        foreach(_property IN LISTS _properties)
            get_target_property(_value ${_target} ${_property})

            if(_value)
                string(REPLACE "${_source}" "${_copy}" _patched "${_value}")

                if(NOT _patched STREQUAL _value)
                    set_target_properties(${_target} PROPERTIES ${_property} "${_patched}")
                endif()
            endif()
        endforeach()
    endforeach()
endfunction()
