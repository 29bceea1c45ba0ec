# Every core component adds an object library here; the static and the shared
# core library are assembled from all of them at the end of core/.
define_property(GLOBAL PROPERTY ZV_CORE_COMPONENTS
  BRIEF_DOCS "object libraries of the core" FULL_DOCS "object libraries of the core")

function(zv_core_component name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${name} PUBLIC OpenSSL::Crypto)
  target_compile_definitions(${name} PRIVATE ZV_BUILDING_CORE=1)
  set_property(GLOBAL APPEND PROPERTY ZV_CORE_COMPONENTS ${name})
endfunction()

# The transport components run on standalone asio (header-only) with C++20
# coroutines and speak TLS through the core's own libssl. clang does not find
# coroutines through asio's own probe with libstdc++, so it is told.
add_library(zv_asio INTERFACE)
target_compile_definitions(zv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_HAS_CO_AWAIT=1)
# clang 14 cannot emit the function-type check into split coroutine frames.
target_compile_options(zv_asio INTERFACE $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
function(zv_transport_component name)
  zv_core_component(${name} ${ARGN})
  target_link_libraries(${name} PUBLIC zv_asio OpenSSL::SSL)
endfunction()

# One test executable per component, each case a CTest test. LABELS "tsan"
# puts a concurrent suite into the thread-sanitizer run.
# ENVIRONMENT sets variables for each case (for example a sanitizer's options).
function(zv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZV_VECTORS_DIR="${PROJECT_SOURCE_DIR}/tests/vectors"
    ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(_props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
