# One static library per folder, made of every .cpp directly in it.
function(pelisk_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _src)
    set(_src ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
endfunction()

# Every test source of a folder becomes its own executable, so that one unfinished test file
# never stops the others from building.
function(pelisk_folder_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${prefix}_${_n})
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE ${ARG_DEPS} pelisk_testsupport GTest::gtest_main GTest::gmock)
    target_compile_definitions(${_target} PRIVATE
      PELISK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PELISK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # A test file named *_threaded_test.cpp runs code on several threads: label "threaded" lets a
    # ThreadSanitizer build pick these out. (The label goes first: the environment list that follows is
    # split into separate arguments.)
    set(_labels "")
    if(_n MATCHES "_threaded_test$")
      set(_labels LABELS threaded)
    endif()
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST
      PROPERTIES ${_labels}
                 ENVIRONMENT "PELISK_SOURCE_DIR=${PROJECT_SOURCE_DIR};PELISK_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()
