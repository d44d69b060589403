// Completion of a line being typed: command names after the '-', entry names of the open archive
// for the commands that name entries, file and folder names for the commands that take a path,
// written inside the quotes with the command language's escapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

struct Completion {
  bool found = false;        // false: nothing fits what is typed
  std::size_t start = 0;     // where the text to replace begins, in the text before the cursor
  std::string replacement;   // what takes the place of the text from `start` to the cursor
  std::vector<std::string> choices;  // what fits, as shown to the user, when more than one does
};

// Completes the text before the cursor. With one choice the replacement is the whole word, and
// a quoted argument is closed unless it is a folder; with several it is the part they share.
Completion Complete(std::string_view beforeCursor);

}  // namespace console
