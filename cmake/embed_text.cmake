# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAME=kName -DNAMESPACE=ns -P embed_text.cmake:
# FILE's bytes as `extern const char NAME[]` (with a NUL after them) in a C++
# source, so that a program carries a text file of the source tree.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Made from ${source} at build time; do not edit.\n"
  "namespace ${NAMESPACE} {\nextern const char ${NAME}[];\nconst char ${NAME}[] = {\n${bytes}'\\0'};\n}\n")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
