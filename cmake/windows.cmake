# windows.cmake - what the Windows build adds to the library targets: the module's own name
# (tucmanager.dll), and what hosts built with Microsoft's compiler need: every member exported
# under its decorated name too, this-call constructor thunks, a .def and an import library.
set_target_properties(tucmanager PROPERTIES PREFIX "" IMPORT_PREFIX "lib"
    RUNTIME_OUTPUT_NAME tucmanager)

option(TUCMANAGER_MSVC_ABI "Also export the members under Microsoft's decorated names" ON)
if(NOT TUCMANAGER_MSVC_ABI)
  return()
endif()

find_program(TUCMANAGER_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16)
find_program(TUCMANAGER_LLVM_NM NAMES llvm-nm llvm-nm-14 llvm-nm-15 llvm-nm-16)
find_program(TUCMANAGER_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15
             llvm-dlltool-16)
find_program(TUCMANAGER_CXXFILT NAMES c++filt ${TUCMANAGER_MINGW_PREFIX}-c++filt)
foreach(tool CLANGXX LLVM_NM LLVM_DLLTOOL CXXFILT)
  if(NOT TUCMANAGER_${tool})
    message(FATAL_ERROR "TUCMANAGER_MSVC_ABI needs clang, llvm-nm, llvm-dlltool and c++filt "
                        "(scripts/install-windows-deps.sh), or -DTUCMANAGER_MSVC_ABI=OFF")
  endif()
endforeach()

set(TUCMANAGER_MSVC_DIR ${PROJECT_BINARY_DIR}/msvc)
set(TUCMANAGER_LINK_DEF ${TUCMANAGER_MSVC_DIR}/tucmanager-link.def)
set(TUCMANAGER_MSVC_DEF ${TUCMANAGER_MSVC_DIR}/tucmanager.def)
set(TUCMANAGER_MSVC_LIB ${TUCMANAGER_MSVC_DIR}/tucmanager.lib)
set(TUCMANAGER_MSVC_THUNKS ${TUCMANAGER_MSVC_DIR}/msvc_thunks.cpp)
file(GLOB TUCMANAGER_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/tucmanager/*.h)

# The decorated names come from clang in Microsoft's ABI, one probe per member that the
# MinGW build defines; see the script.
add_custom_command(
  OUTPUT ${TUCMANAGER_LINK_DEF} ${TUCMANAGER_MSVC_DEF} ${TUCMANAGER_MSVC_THUNKS}
  COMMAND ${CMAKE_COMMAND} -E env NM=${CMAKE_NM} CXXFILT=${TUCMANAGER_CXXFILT}
          CLANGXX=${TUCMANAGER_CLANGXX} LLVM_NM=${TUCMANAGER_LLVM_NM}
          bash ${PROJECT_SOURCE_DIR}/scripts/msvc-exports.sh ${TUCMANAGER_MSVC_DIR}
          ${PROJECT_SOURCE_DIR}/include/tucmanager $<TARGET_FILE:tucmanager_static>
          CTucManagerEx CTucAccount
  DEPENDS tucmanager_static ${PROJECT_SOURCE_DIR}/scripts/msvc-exports.sh
          ${TUCMANAGER_PUBLIC_HEADERS}
  COMMENT "Decorated names of the exported members"
  VERBATIM)
# MinGW's own import library names the symbols with an extra underscore that a host in
# Microsoft's ABI cannot resolve; llvm-dlltool writes them as that host expects.
add_custom_command(
  OUTPUT ${TUCMANAGER_MSVC_LIB}
  COMMAND ${TUCMANAGER_LLVM_DLLTOOL} -m i386 -d ${TUCMANAGER_MSVC_DEF} -D tucmanager.dll
          -l ${TUCMANAGER_MSVC_LIB}
  DEPENDS ${TUCMANAGER_MSVC_DEF}
  COMMENT "Import library for hosts in Microsoft's ABI"
  VERBATIM)
add_custom_target(tucmanager_msvc_exports DEPENDS ${TUCMANAGER_LINK_DEF} ${TUCMANAGER_MSVC_LIB})

# The constructor thunks, written with the .def, go into the DLL only.
add_library(tucmanager_msvc_thunks OBJECT ${TUCMANAGER_MSVC_THUNKS})
target_include_directories(tucmanager_msvc_thunks PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(tucmanager_msvc_thunks PRIVATE TUCMANAGER_BUILDING)
target_compile_options(tucmanager_msvc_thunks PRIVATE ${TUCMANAGER_WARNINGS})
add_dependencies(tucmanager_msvc_thunks tucmanager_msvc_exports)  # one run of the script

add_dependencies(tucmanager tucmanager_msvc_exports)
target_link_libraries(tucmanager PRIVATE tucmanager_msvc_thunks)
target_link_options(tucmanager PRIVATE ${TUCMANAGER_LINK_DEF})
set_property(TARGET tucmanager APPEND PROPERTY LINK_DEPENDS ${TUCMANAGER_LINK_DEF})

install(FILES ${TUCMANAGER_MSVC_DEF} ${TUCMANAGER_MSVC_LIB}
        DESTINATION ${CMAKE_INSTALL_LIBDIR})
