// Line editing at a Linux terminal (libedit): cursor keys, Home and End, Ctrl-R and the other
// Emacs keys, a history kept between runs, and Tab completion of commands, entry names and paths.
#pragma once

#include <memory>

#include "Console.h"

namespace console {

// The editor for interactive mode when both standard input and standard output are a terminal;
// nullptr otherwise (a script, piped input or redirected output read and print as they always
// have).
std::unique_ptr<LineEditor> TerminalEditor();

// The history file: $XDG_STATE_HOME/img-console/history, else ~/.local/state/img-console/history;
// empty when IMG_CONSOLE_NO_HISTORY is set (and not empty) or no such folder can be named.
std::string HistoryFilePath();

}  // namespace console
