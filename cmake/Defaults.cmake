# Compile options for the project's own targets: warnings are errors here, never in third-party code.
function(veltrane_defaults target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion -Werror)
    # Windows structures are laid out with anonymous members inside anonymous unions, as the SDK has them;
    # GCC accepts that silently, clang (the fuzz build) calls it an extension.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE -Wno-nested-anon-types -Wno-gnu-anonymous-struct)
    endif()
    # Its own room, and the rooms of the sources it is built from (a Windows test program compiles
    # another room's tests).
    set(folders ${CMAKE_CURRENT_SOURCE_DIR})
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${source} generated)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} ours)
        if(source MATCHES "^\\$<" OR generated OR NOT ours)
            continue()
        endif()
        cmake_path(GET source PARENT_PATH folder)
        while(NOT EXISTS ${folder}/CMakeLists.txt)
            cmake_path(GET folder PARENT_PATH folder)
        endwhile()
        # The root is no room: a source of a folder without targets (cmake/) gives none.
        if(NOT folder STREQUAL PROJECT_SOURCE_DIR)
            list(APPEND folders ${folder})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    veltrane_rooms(${target} ${folders})
endfunction()

# What a target may include of the tree: its own room, the folder of the CMakeLists.txt that makes it
# (without the subfolders that make targets of their own), and the rooms of the libraries it links, which
# come with them as usage requirements. A room is offered as a folder of links in the build tree that
# keeps the repository's paths, so every include is written from the root ("platform/owners.h") and one of
# a room the target does not link is not found: the build fails there. Libraries give their room to what
# links them; a program keeps its own.
function(veltrane_room_folder folder result)
    file(RELATIVE_PATH room ${PROJECT_SOURCE_DIR} ${folder})
    if(room STREQUAL "" OR room MATCHES "^\\.\\.")
        message(FATAL_ERROR "${folder} is not a room of the project")
    endif()
    string(REPLACE "/" "." name "${room}")
    set(links ${PROJECT_BINARY_DIR}/rooms/${name})
    get_property(made GLOBAL PROPERTY veltrane_room_${name})
    if(NOT made)
        set_property(GLOBAL PROPERTY veltrane_room_${name} TRUE)
        file(REMOVE_RECURSE ${links})
        file(MAKE_DIRECTORY ${links}/${room})
        # Listed again when the folder's entries change, so a new file is offered at once.
        file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${folder} ${folder}/*)
        foreach(entry ${entries})
            if(entry STREQUAL "CMakeLists.txt" OR EXISTS ${folder}/${entry}/CMakeLists.txt)
                continue()
            endif()
            file(CREATE_LINK ${folder}/${entry} ${links}/${room}/${entry} SYMBOLIC)
        endforeach()
    endif()
    set(${result} ${links} PARENT_SCOPE)
endfunction()

# veltrane_rooms(TARGET FOLDER...): TARGET may include the rooms of these folders (absolute, or relative to
# the project's root) besides those of what it links: for a program built from another room's sources.
function(veltrane_rooms target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(scope PRIVATE)
    elseif(type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
    else()
        set(scope PUBLIC)
    endif()
    foreach(folder ${ARGN})
        cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
        veltrane_room_folder(${folder} links)
        target_include_directories(${target} ${scope} ${links})
    endforeach()
endfunction()

# The test programs' own sources are not optimised and carry line tables only: enough for the reports of
# the sanitizers and the trace decoder, at two thirds of the compile time of -O1 under the sanitizers. What
# they test is built with the preset's options.
set(VELTRANE_TEST_OPTIONS -O0 -g1 CACHE STRING "Optimisation and debug information of the test programs' sources")

# veltrane_test_options(TARGET): the compile options of a test program. All test programs share one
# precompiled GoogleTest header, which the compiler takes only with the very options it was made with, so
# a test program adds none of its own, nor a definition that the C++ library reads. All take -fPIC, which
# the Qt ones must have, and _REENTRANT, which libpulse's define (glibc ignores it).
function(veltrane_test_options target)
    veltrane_defaults(${target})
    target_compile_options(${target} PRIVATE ${VELTRANE_TEST_OPTIONS} -fPIC)
    target_compile_definitions(${target} PRIVATE _REENTRANT)
    if(NOT TARGET veltrane_test_pch)
        add_library(veltrane_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
        veltrane_defaults(veltrane_test_pch)
        target_compile_options(veltrane_test_pch PRIVATE ${VELTRANE_TEST_OPTIONS} -fPIC)
        target_compile_definitions(veltrane_test_pch PRIVATE _REENTRANT)
        target_link_libraries(veltrane_test_pch PRIVATE GTest::gmock GTest::gtest)
        target_precompile_headers(veltrane_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
    endif()
endfunction()

# A GoogleTest program registered with ctest, one test per case. SERIAL names a gtest filter of cases
# that change something machine-wide; they run as one test that ctest runs alone. LABEL gives every
# case a ctest label. PREFIX goes before every case's name, for one suite built into several programs.
# PROCESSORS is how many cores one case keeps busy (a case that runs its own audio server keeps more
# than one), so that ctest does not start more at once than the machine can run.
function(veltrane_test name)
    cmake_parse_arguments(ARG "" "SERIAL;LABEL;PREFIX;PROCESSORS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    veltrane_test_options(${name})
    target_precompile_headers(${name} REUSE_FROM veltrane_test_pch)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    include(GoogleTest)
    set(properties)
    if(ARG_LABEL)
        set(properties LABELS ${ARG_LABEL})
    endif()
    if(ARG_PROCESSORS)
        list(APPEND properties PROCESSORS ${ARG_PROCESSORS})
    endif()
    if(ARG_SERIAL)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}" TEST_FILTER "-${ARG_SERIAL}"
                             PROPERTIES TIMEOUT 120 ${properties})
        add_test(NAME ${ARG_PREFIX}${name}.serial COMMAND ${name} --gtest_filter=${ARG_SERIAL})
        set_tests_properties(${ARG_PREFIX}${name}.serial PROPERTIES RUN_SERIAL TRUE TIMEOUT 120 ${properties})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}" PROPERTIES TIMEOUT 120 ${properties})
    endif()
endfunction()

# veltrane_trace_messages(TARGET PATH...): after TARGET is built, describes the trace points of the
# sources named (files, or directories for their .cpp and .h files; relative to the project's root) in
# TARGET's file name + .tracemsg, where the trace decoder looks for it. Linux only, as the decoder is.
function(veltrane_trace_messages target)
    if(VELTRANE_WINDOWS)
        return()
    endif()
    set(sources)
    foreach(path ${ARGN})
        if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${path})
            file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
                 ${PROJECT_SOURCE_DIR}/${path}/*.cpp ${PROJECT_SOURCE_DIR}/${path}/*.h)
            list(APPEND sources ${found})
        else()
            list(APPEND sources ${path})
        endif()
    endforeach()
    list(SORT sources)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND veltrane_trace_messages $<TARGET_FILE:${target}>.tracemsg ${PROJECT_SOURCE_DIR} ${sources}
        COMMENT "Describing the trace points of ${target}" VERBATIM)
    add_dependencies(${target} veltrane_trace_messages)
endfunction()
