#include "TerminalEditor.h"

#include <histedit.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "commands/Completion.h"

namespace console {

namespace {

constexpr int kHistoryLines = 1000;
// The most choices one Tab lists; the rest are counted.
constexpr std::size_t kMostChoicesShown = 100;

// Keys that terminals send and libedit's Emacs map leaves out (Home, End and Delete as the Linux
// console, rxvt and tmux send them; Ctrl with the arrows for a word at a time).
const struct {
  const char* keys;
  const char* function;
} kExtraKeys[] = {
    {"\\e[1~", "ed-move-to-beg"},      {"\\e[7~", "ed-move-to-beg"},
    {"\\e[4~", "ed-move-to-end"},      {"\\e[8~", "ed-move-to-end"},
    {"\\e[3~", "ed-delete-next-char"}, {"\\e[1;5C", "em-next-word"},
    {"\\e[1;5D", "ed-prev-word"},      {"^R", "em-inc-search-prev"},
};

// Characters (not bytes) of a piece of the line, as libedit counts them.
int CharacterCount(const std::string& text) {
  std::mbstate_t state{};
  int count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = std::mbrlen(text.data() + at, text.size() - at, &state);
    if (length == 0 || length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      state = std::mbstate_t{};
      ++at;
    } else {
      at += length;
    }
    ++count;
  }
  return count;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The choices in columns across the terminal, as shells list them.
void ListChoices(const std::vector<std::string>& choices) {
  std::size_t widest = 0;
  const std::size_t shown = std::min(choices.size(), kMostChoicesShown);
  for (std::size_t i = 0; i < shown; ++i) widest = std::max<std::size_t>(widest, CharacterCount(choices[i]));
  const std::size_t perRow = std::max<std::size_t>(1, std::size_t(TerminalColumns()) / (widest + 2));
  std::string text = "\n";
  for (std::size_t i = 0; i < shown; ++i) {
    text += choices[i];
    const bool rowEnds = (i + 1) % perRow == 0 || i + 1 == shown;
    if (rowEnds) {
      text += '\n';
    } else {
      text.append(widest + 2 - std::size_t(CharacterCount(choices[i])), ' ');
    }
  }
  if (shown < choices.size()) text += "(" + std::to_string(choices.size() - shown) + " more)\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void MakeFoldersOf(const std::string& file) {
  for (std::size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
    mkdir(file.substr(0, at).c_str(), 0700);  // fails harmlessly where the folder exists
  }
}

class LibeditEditor : public LineEditor {
 public:
  LibeditEditor() : historyPath_(HistoryFilePath()) {
    history_ = history_init();
    history(history_, &event_, H_SETSIZE, kHistoryLines);
    history(history_, &event_, H_SETUNIQUE, 1);
    // A history file that cannot be read is left alone: the session starts without it.
    if (!historyPath_.empty()) history(history_, &event_, H_LOAD, historyPath_.c_str());

    editor_ = el_init("img-console", stdin, stdout, stderr);
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &LibeditEditor::Prompt);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_SIGNAL, 1);
    el_set(editor_, EL_HIST, history, history_);
    // The wide call keeps the texts as given (the narrow one copies them and never frees the copies).
    el_wset(editor_, EL_ADDFN, L"img-console-complete", L"Complete a command, an entry name or a path",
            &LibeditEditor::CompleteKey);
    el_set(editor_, EL_BIND, "^I", "img-console-complete", nullptr);
    for (const auto& key : kExtraKeys) el_set(editor_, EL_BIND, key.keys, key.function, nullptr);
    // The user's own ~/.editrc (or $EDITRC), as every libedit program reads it.
    el_source(editor_, nullptr);
  }

  ~LibeditEditor() override {
    el_end(editor_);
    history_end(history_);
  }

  bool ReadLine(const char* prompt, std::string& line) override {
    prompt_ = prompt;
    int count = 0;
    const char* text = nullptr;
    do {
      errno = 0;
      text = el_gets(editor_, &count);
    } while (!text && count == -1 && errno == EINTR);  // a signal the editor handled
    if (!text || count <= 0) {
      // Ctrl-D: the shell's prompt goes on a line of its own.
      std::fputs("\n", stdout);
      return false;
    }
    line.assign(text, std::size_t(count));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) {
      history(history_, &event_, H_ENTER, line.c_str());
      Save();
    }
    return true;
  }

 private:
  // Saved after every line, so that a session that is killed keeps what it ran; a file that cannot
  // be written is given up without a word.
  void Save() {
    if (historyPath_.empty()) return;
    MakeFoldersOf(historyPath_);
    history(history_, &event_, H_SAVE, historyPath_.c_str());
  }

  static char* Prompt(EditLine* editor) {
    LibeditEditor* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return const_cast<char*>(self->prompt_.c_str());
  }

  static unsigned char CompleteKey(EditLine* editor, int) {
    const LineInfo* info = el_line(editor);
    const std::string before(info->buffer, std::size_t(info->cursor - info->buffer));
    const Completion completion = Complete(before);
    if (!completion.found) return CC_REFRESH_BEEP;
    const std::string replaced = before.substr(completion.start);
    if (completion.replacement != replaced) {
      el_deletestr(editor, CharacterCount(replaced));
      if (el_insertstr(editor, completion.replacement.c_str()) != 0) return CC_REFRESH_BEEP;
      return CC_REFRESH;
    }
    if (completion.choices.empty()) return CC_REFRESH;
    ListChoices(completion.choices);
    return CC_REDISPLAY;
  }

  std::string historyPath_;
  History* history_ = nullptr;
  HistEvent event_{};
  EditLine* editor_ = nullptr;
  std::string prompt_;
};

}  // namespace

std::string HistoryFilePath() {
  const char* off = std::getenv("IMG_CONSOLE_NO_HISTORY");
  if (off && *off) return std::string();
  // Only an absolute folder counts, as for every program that keeps its state there.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/img-console/history";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/img-console/history";
  return std::string();
}

std::unique_ptr<LineEditor> TerminalEditor() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
  // The editor handles the typed characters in the locale's encoding: a terminal here takes UTF-8
  // (as the console's output assumes), also where the locale does not say so.
  if (!std::setlocale(LC_CTYPE, "") || MB_CUR_MAX == 1) std::setlocale(LC_CTYPE, "C.UTF-8");
  return std::make_unique<LibeditEditor>();
}

}  // namespace console
