# Files compiled into the program.
#
#   vb_embed(TARGET <target> NAME <name> [COMPRESS] [BASE_DIR <dir>] FILES <file>...)
#   vb_embed(TARGET <target> NAME <name> [COMPRESS] DIR <dir> DEPENDS <file>...)
#
# Adds to <target> a generated source with the table vorblant::shell::embedded::<name>(),
# declared in the generated header "embedded/<name>.hpp". Each file's key is its path below
# BASE_DIR with a leading "/" ("/assets/app.js"); without BASE_DIR the key is "/" and the
# file name. With COMPRESS the bytes are stored Brotli-compressed (the brotli program runs at
# build time) and decompressed when read (EmbeddedFile::contents()); without it they are
# stored as they are, and EmbeddedFile::text() gives them without a copy.
# With DIR the files are every file below <dir> when the table is built, keyed as with
# BASE_DIR <dir>: for a folder that another build step fills with names known only then (the
# web build's hashed asset names). DEPENDS names that step's output.
include_guard(GLOBAL)
find_program(VB_BROTLI brotli REQUIRED)

# Generated files are rewritten only when their text changes, so an unchanged table doesn't
# rebuild what includes or runs it.
function(vb_embed_write path text)
  file(WRITE "${path}.tmp" "${text}")
  file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.tmp")
endfunction()

function(vb_embed)
  set(VB_EMBED_SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_files.cmake)
  cmake_parse_arguments(E "COMPRESS" "TARGET;NAME;BASE_DIR;DIR" "FILES;DEPENDS" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/generated/embedded)
  # The lists go to the script through a file: paths may hold characters that a command line
  # would mangle.
  if(E_DIR)
    # The script lists and compresses the folder when it runs.
    set(lists "set(DIR [==[${E_DIR}]==])\nset(WORK [==[${out_dir}/${E_NAME}]==])\nset(BROTLI [==[${VB_BROTLI}]==])\n")
    set(depends ${E_DEPENDS})
  else()
    set(keys "")
    set(data "")
    set(plain "")
    foreach(f ${E_FILES})
      get_filename_component(f "${f}" ABSOLUTE)
      if(E_BASE_DIR)
        file(RELATIVE_PATH rel "${E_BASE_DIR}" "${f}")
      else()
        get_filename_component(rel "${f}" NAME)
      endif()
      list(APPEND keys "/${rel}")
      list(APPEND plain "${f}")
      if(E_COMPRESS)
        string(MAKE_C_IDENTIFIER "${rel}" id)
        set(br "${out_dir}/${E_NAME}/${id}.br")
        add_custom_command(OUTPUT "${br}"
          COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}/${E_NAME}"
          COMMAND ${VB_BROTLI} --quality=11 --force --output=${br} ${f}
          DEPENDS "${f}" VERBATIM)
        list(APPEND data "${br}")
      else()
        list(APPEND data "${f}")
      endif()
    endforeach()
    set(lists "set(KEYS [==[${keys}]==])\nset(DATA [==[${data}]==])\nset(PLAIN [==[${plain}]==])\n")
    set(depends ${data} ${plain})
  endif()

  set(cpp "${out_dir}/${E_NAME}.cpp")
  vb_embed_write("${out_dir}/${E_NAME}.hpp" "// Generated at configure time; do not edit.\n#pragma once\n#include \"shell/embedded.hpp\"\n\nnamespace vorblant::shell::embedded {\nconst EmbeddedTable& ${E_NAME}();\n}\n")
  set(args "${out_dir}/${E_NAME}.args.cmake")
  vb_embed_write("${args}" "set(OUT [==[${cpp}]==])\nset(NAME ${E_NAME})\n${lists}set(COMPRESSED ${E_COMPRESS})\n")
  add_custom_command(OUTPUT "${cpp}"
    COMMAND ${CMAKE_COMMAND} -DARGS=${args} -P ${VB_EMBED_SCRIPT}
    DEPENDS ${depends} ${VB_EMBED_SCRIPT} ${args}
    COMMENT "Embedding ${E_NAME}" VERBATIM)
  target_sources(${E_TARGET} PRIVATE "${cpp}")
  target_include_directories(${E_TARGET} PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()
