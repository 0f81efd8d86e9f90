# Writes a C++ source holding every file of a folder byte for byte, as
# `std::span<const morvalen::account::ShippedDocument> morvalen::account::shipped_documents()`.
# Run at build time: cmake -DINPUT_DIR=<folder> -DOUTPUT=<file.cpp> -P embed_documents.cmake
file(GLOB files RELATIVE ${INPUT_DIR} ${INPUT_DIR}/*)
list(SORT files)
set(entries "")
foreach(name IN LISTS files)
  file(READ ${INPUT_DIR}/${name} hex HEX)
  # Every byte as an escape, so that any content is a valid literal.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND entries "        {\"${name}\",\n         \"${escaped}\"sv},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from server/account/documents/ by embed_documents.cmake; edit those files instead.
#include \"account/site_documents.hpp\"

namespace morvalen::account {

using namespace std::string_view_literals;

std::span<const ShippedDocument> shipped_documents() {
    static constexpr ShippedDocument kFiles[] = {
${entries}    };
    return kFiles;
}

}  // namespace morvalen::account
")
# Leave the output untouched when nothing changed, so that nothing recompiles.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
