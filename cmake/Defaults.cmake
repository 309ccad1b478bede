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
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A GoogleTest program registered with ctest, one test per case. SERIAL names a gtest filter of cases
# that change something machine-wide; they run as one test that ctest runs alone. LABEL gives every
# case a ctest label. PREFIX goes before every case's name, for one suite built into several programs.
function(veltrane_test name)
    cmake_parse_arguments(ARG "" "SERIAL;LABEL;PREFIX" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    veltrane_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    include(GoogleTest)
    set(label)
    if(ARG_LABEL)
        set(label LABELS ${ARG_LABEL})
    endif()
    if(ARG_SERIAL)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}" TEST_FILTER "-${ARG_SERIAL}"
                             PROPERTIES TIMEOUT 120 ${label})
        add_test(NAME ${ARG_PREFIX}${name}.serial COMMAND ${name} --gtest_filter=${ARG_SERIAL})
        set_tests_properties(${ARG_PREFIX}${name}.serial PROPERTIES RUN_SERIAL TRUE TIMEOUT 120 ${label})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}" PROPERTIES TIMEOUT 120 ${label})
    endif()
endfunction()
