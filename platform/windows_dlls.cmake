# The Windows builds split the stand-in into DLLs under the names of the host's and renderer's
# own libraries, so that the plug-in's import table reads as it would against the real ones.
# A DLL cannot leave a symbol for a later one to define, so each DLL needs only those before it:
#   maxutil.dll    host strings, heap operators, the host's event record
#   core.dll       references, SpecialFX/ToneOperator, save/load chunks, core interface, class
#                  directory, and the operating system's resource and file functions
#   ParamBlk2.dll  ClassDesc2, parameter block descriptions and blocks, the rollout model, and
#                  the scene nodes and scene files, which make and save parameter blocks
#   rtmax.dll      the real-time shader manager and the shader-manager creator; it adds its own
#                  step to the core's reset of the stand-in host
#   vray20xx.dll   the renderer library
# The stand-in's sources carry no export annotations: every DLL exports all its symbols, and
# programs and the plug-in reach data through mingw-w64's auto-import.
if(VELKAR_NARROW_HOST_STRINGS)
  set(VELKAR_RENDERER_DLL vray2012)
else()
  set(VELKAR_RENDERER_DLL vray2013)
endif()

function(velkar_standin_dll target output)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${target} PRIVATE -Wl,--export-all-symbols)
endfunction()

set(H ${CMAKE_CURRENT_SOURCE_DIR}/host)
velkar_standin_dll(velkar_maxutil maxutil ${H}/max_heap.cpp ${H}/max_strings.cpp ${H}/host_events.cpp)

velkar_standin_dll(velkar_core core
  ${H}/references.cpp ${H}/special_fx.cpp ${H}/save_load.cpp ${H}/core_interface.cpp
  ${H}/class_directory.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win/resources.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win/resources_win32.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win/file_replace.cpp)
target_link_libraries(velkar_core PUBLIC velkar_maxutil)

velkar_standin_dll(velkar_paramblk2 ParamBlk2
  ${H}/class_desc.cpp ${H}/param_block.cpp ${H}/rollout.cpp ${H}/scene.cpp ${H}/physical_camera.cpp)
target_link_libraries(velkar_paramblk2 PUBLIC velkar_core)

velkar_standin_dll(velkar_rtmax rtmax ${H}/shader_managers.cpp)
target_link_libraries(velkar_rtmax PUBLIC velkar_core)

file(GLOB RENDERER_SOURCES CONFIGURE_DEPENDS renderer/*.cpp)
velkar_standin_dll(velkar_vray ${VELKAR_RENDERER_DLL} ${RENDERER_SOURCES})
target_link_libraries(velkar_vray PUBLIC velkar_core)

# Every host source must sit in exactly one DLL.
file(GLOB HOST_SOURCES CONFIGURE_DEPENDS host/*.cpp win/*.cpp)
set(placed)
foreach(t velkar_maxutil velkar_core velkar_paramblk2 velkar_rtmax)
  get_target_property(s ${t} SOURCES)
  list(APPEND placed ${s})
endforeach()
foreach(s ${HOST_SOURCES})
  if(NOT s IN_LIST placed)
    message(FATAL_ERROR "${s} is in none of the stand-in host's DLLs")
  endif()
endforeach()

# The names the rest of the build uses, as in the Linux builds.
add_library(velkar_host INTERFACE)
target_link_libraries(velkar_host INTERFACE velkar_maxutil velkar_core velkar_paramblk2 velkar_rtmax)
add_library(velkar_renderer INTERFACE)
target_link_libraries(velkar_renderer INTERFACE velkar_vray velkar_host)

file(GLOB LOADER_SOURCES CONFIGURE_DEPENDS loader/*.cpp)
add_library(velkar_loader STATIC ${LOADER_SOURCES})
target_link_libraries(velkar_loader PUBLIC velkar_host)
