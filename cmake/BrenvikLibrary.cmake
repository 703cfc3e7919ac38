# brenvik_library(<dir> DEPS ...): the static library of src/<dir>, built from every
# .cpp below it, with src/<dir>/include as its public include root and src/<dir> for its
# private headers. The target is brenvik_<last part of dir> (dashes as underscores):
# src/graph-model is brenvik_graph_model, src/platform/json is brenvik_json.
function(brenvik_library dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(leaf "${dir}" NAME)
  string(REPLACE "-" "_" name "${leaf}")
  set(target brenvik_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
  if(NOT sources)
    set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src/${dir}/include"
                                        PRIVATE "${PROJECT_SOURCE_DIR}/src/${dir}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(EXISTS "${PROJECT_SOURCE_DIR}/src/${dir}/extra.cmake")
    include("${PROJECT_SOURCE_DIR}/src/${dir}/extra.cmake")
  endif()
endfunction()

# brenvik_test(<dir> DEPS ...): one GoogleTest binary per tests/cpp/<dir>.
function(brenvik_test dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "-" "_" name "${dir}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/cpp/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/cpp")
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Run where the sources were compiled: with ccache's base directory the compiler sees paths
  # relative to the build directory, so a __FILE__ that locates a test's data file is one.
  add_test(NAME ${name} COMMAND test_${name} --gtest_brief=1 WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
endfunction()
