// Names of files that the shell writes where a remote party or the page chose the name.
#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// The name suggested in the save dialog: the last path component of `file_name` (after the last
// "\" or "/"), every character other than a letter or digit of any script, space, "(", ")",
// "-", "." or "_" replaced by "_"; "download" when nothing usable remains.
std::string sanitize_file_name(std::string_view file_name);

// The file name an update download gets in the temporary folder: the text after the last "/" of
// the URL (a query string stays part of it), reduced to a single plain path component so the
// file can only land directly in that folder.
std::string update_file_name(std::string_view url);

// The extension of a suggested name (text after the last "."), or empty.
std::string file_extension(std::string_view name);

}  // namespace morvalen
