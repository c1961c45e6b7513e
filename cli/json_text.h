// JSON values for korvel-find --json: names and paths as JSON strings when their bytes
// are UTF-8, else as an array of the byte values (0 to 255), so that every name
// comes back byte for byte.
#pragma once
#include <string>
#include <string_view>

// Appends bytes as a JSON string, or as an array of numbers when they are not UTF-8.
// Controls, DEL, C1 controls, the line and paragraph separators and the marks of
// bidirectional text are written as \uXXXX, so that the line is safe on a terminal.
void AppendJsonText(std::string& out, std::string_view bytes);
