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
# that change something machine-wide; they run as one test that ctest runs alone.
function(veltrane_test name)
    cmake_parse_arguments(ARG "" "SERIAL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    veltrane_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    include(GoogleTest)
    if(ARG_SERIAL)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_SERIAL}" PROPERTIES TIMEOUT 120)
        add_test(NAME ${name}.serial COMMAND ${name} --gtest_filter=${ARG_SERIAL})
        set_tests_properties(${name}.serial PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
    endif()
endfunction()
