# Script mode (cmake -P -DARGS=<file>): writes one C++ source that holds a table of files as
# byte arrays. The ARGS file sets:
#   OUT      the .cpp to write
#   NAME     C++ name of the table (vorblant::shell::embedded::NAME())
#   KEYS     table keys, one per file ("/index.html")
#   DATA     the files whose bytes are stored (the Brotli output when compressed)
#   PLAIN    the original files (their sizes are the plain sizes)
#   COMPRESSED  ON when DATA holds Brotli streams
# or, in place of KEYS, DATA and PLAIN, for a folder listed now:
#   DIR      the folder; every file below it is embedded, keyed by its path below DIR
#   WORK     where the Brotli streams go when COMPRESSED
#   BROTLI   the brotli program
include(${ARGS})
if(DEFINED DIR)
  file(GLOB_RECURSE PLAIN LIST_DIRECTORIES false "${DIR}/*")
  list(SORT PLAIN)
  set(KEYS "")
  set(DATA "")
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  foreach(f ${PLAIN})
    file(RELATIVE_PATH rel "${DIR}" "${f}")
    list(APPEND KEYS "/${rel}")
    if(COMPRESSED)
      string(MAKE_C_IDENTIFIER "${rel}" id)
      execute_process(COMMAND "${BROTLI}" --quality=11 --force "--output=${WORK}/${id}.br" "${f}"
        COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND DATA "${WORK}/${id}.br")
    else()
      list(APPEND DATA "${f}")
    endif()
  endforeach()
endif()
list(LENGTH KEYS count)
set(body "")
set(entries "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET KEYS ${i} key)
    string(REPLACE "\\" "\\\\" key "${key}")
    string(REPLACE "\"" "\\\"" key "${key}")
    list(GET DATA ${i} data_file)
    list(GET PLAIN ${i} plain_file)
    file(READ "${data_file}" hex HEX)
    file(SIZE "${data_file}" size)
    file(SIZE "${plain_file}" plain_size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # A trailing zero keeps plain texts usable as C strings; it is not counted in the size.
    string(APPEND body "alignas(16) const unsigned char data_${i}[] = {${bytes}0x00};\n")
    if(COMPRESSED)
      set(flag "true")
    else()
      set(flag "false")
    endif()
    string(APPEND entries "    {\"${key}\", data_${i}, ${size}u, ${plain_size}u, ${flag}},\n")
  endforeach()
endif()
if(count EQUAL 0)
  set(entries "    {}\n")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time; do not edit.
#include \"shell/embedded.hpp\"

namespace vorblant::shell::embedded {
namespace {
${body}
const EmbeddedFile files[] = {
${entries}};
}  // namespace

const EmbeddedTable& ${NAME}() {
  static const EmbeddedTable table{std::span<const EmbeddedFile>(files, ${count})};
  return table;
}

}  // namespace vorblant::shell::embedded
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
if(DEFINED DIR)
  # Newer than the folder's stamp even when the table came out the same, so the step is done.
  file(TOUCH_NOCREATE "${OUT}")
endif()
