# The Windows tree: type libraries, the COM shell, the product DLL and the tests under wine.

set(TRANSPOS_WINE "" CACHE FILEPATH "wine64 loader that runs the Windows tests")
if(NOT TRANSPOS_WINE)
  find_program(TRANSPOS_WINE_FOUND NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  set(TRANSPOS_WINE ${TRANSPOS_WINE_FOUND})
endif()

set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} -municode")
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# No mingw runtime DLL has to travel with ours.
set(TRANSPOS_STATIC_LINK -static -static-libgcc -static-libstdc++)

# ---- type libraries and headers from our IDL files ----
execute_process(COMMAND dpkg -L libwine-dev OUTPUT_VARIABLE _wine_dev_files ERROR_QUIET)
string(REGEX MATCH "[^\n]*/oaidl\\.idl" _oaidl "${_wine_dev_files}")
get_filename_component(WINE_IDL_DIR "${_oaidl}" DIRECTORY)
execute_process(COMMAND dpkg -L libwine OUTPUT_VARIABLE _wine_files ERROR_QUIET)
string(REGEX MATCH "[^\n]*x86_64-windows/stdole2\\.tlb" _stdole "${_wine_files}")
get_filename_component(WINE_TLB_DIR "${_stdole}" DIRECTORY)
if(NOT WINE_IDL_DIR OR NOT WINE_TLB_DIR)
  message(FATAL_ERROR "libwine-dev and libwine are needed for the type libraries (./transpos setup)")
endif()

set(TRANSPOS_IDL_OUT ${CMAKE_BINARY_DIR}/idl)
file(MAKE_DIRECTORY ${TRANSPOS_IDL_OUT})
set(TRANSPOS_IDL_SOURCES)
foreach(name MVTradeTransPositionManager MorvexManager MVData)
  add_custom_command(
    OUTPUT ${TRANSPOS_IDL_OUT}/${name}.h ${TRANSPOS_IDL_OUT}/${name}_i.c ${TRANSPOS_IDL_OUT}/${name}.tlb
    COMMAND x86_64-w64-mingw32-widl -t -h -u -I ${WINE_IDL_DIR} -L ${WINE_TLB_DIR}
            -H ${name}.h -T ${name}.tlb -U ${name}_i.c ${CMAKE_SOURCE_DIR}/idl/${name}.idl
    WORKING_DIRECTORY ${TRANSPOS_IDL_OUT}
    DEPENDS ${CMAKE_SOURCE_DIR}/idl/${name}.idl
    COMMENT "widl ${name}.idl")
  list(APPEND TRANSPOS_IDL_SOURCES ${TRANSPOS_IDL_OUT}/${name}_i.c)
endforeach()
add_library(transpos_idl STATIC ${TRANSPOS_IDL_SOURCES})
target_include_directories(transpos_idl PUBLIC ${TRANSPOS_IDL_OUT})
add_custom_target(transpos_typelibs DEPENDS ${TRANSPOS_IDL_OUT}/MVTradeTransPositionManager.tlb
  ${TRANSPOS_IDL_OUT}/MorvexManager.tlb ${TRANSPOS_IDL_OUT}/MVData.tlb)

# ---- the COM shell: every COM-bound source, shared by the DLL and the tests ----
add_library(transpos_shell STATIC)
target_include_directories(transpos_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(transpos_shell PRIVATE ${TRANSPOS_WARNINGS})
target_link_libraries(transpos_shell PUBLIC transpos_core transpos_idl ole32 oleaut32 uuid)
add_dependencies(transpos_shell transpos_typelibs)

# ---- running Windows programs under wine in a private prefix ----
set(TRANSPOS_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/run-win.in ${CMAKE_BINARY_DIR}/run-win @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/run-win)
