# Run-time code modules: shared libraries built against libhubkit (the engine and the hub stay
# in libhubkit; a module carries only its own code) that the hub loads from
# "<data folder>/bytes/<NAME>.bytes" (services/codeloader/ModuleAbi.h).
#
#   hubkit_add_code_module(TARGET
#     NAME <file name without .bytes>      the app setting "codeModule"
#     OUTPUT_DIR <dir>                     where <NAME>.bytes and the metadata images go
#     SOURCES <files...>
#     [IMAGES <image>=<library glob>[,<glob>...] ...])
#
# After each link the module is copied to OUTPUT_DIR/<NAME>.bytes, and for every image a manifest
# OUTPUT_DIR/<image>.bytes lists the symbols the module takes from that image's libraries (the
# app setting "codeMetadata" names the images). Every library the module needs must belong to one
# image. The files are unsigned; `hubkit publish --sign-key` signs them.
set(HUBKIT_CODE_MODULE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/code-module-bytes.sh)
set(HUBKIT_CODE_MODULE_IMAGES
  "libhubkit=libhubkit.so*"
  "libstdc++=libstdc++.so*"
  "libc=libc.so*,libm.so*,libgcc_s.so*,ld-linux*")

function(hubkit_add_code_module target)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIR" "SOURCES;IMAGES" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_OUTPUT_DIR OR NOT ARG_SOURCES)
    message(FATAL_ERROR "hubkit_add_code_module(${target}): NAME, OUTPUT_DIR and SOURCES are needed")
  endif()
  if(NOT ARG_IMAGES)
    set(ARG_IMAGES ${HUBKIT_CODE_MODULE_IMAGES})
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE HubKit::hubkit)
  target_compile_options(${target} PRIVATE ${HUBKIT_WARNINGS})
  # Every symbol must come from a library the module names, so the manifests are complete and a
  # typo fails the build, not the load. Instrumented builds take the sanitizers' runtime from the
  # executable, which no image covers: their manifests leave such symbols out.
  set(loose "")
  if(HUBKIT_SANITIZE OR HUBKIT_FUZZ)
    set(loose --loose)
  else()
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${HUBKIT_CODE_MODULE_SCRIPT} ${loose} $<TARGET_FILE:${target}> ${ARG_OUTPUT_DIR} ${ARG_NAME} ${ARG_IMAGES}
    COMMENT "Code module ${ARG_NAME}: ${ARG_OUTPUT_DIR}/${ARG_NAME}.bytes and its metadata images"
    VERBATIM)
endfunction()
