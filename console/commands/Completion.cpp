#include "commands/Completion.h"

#include <algorithm>
#include <cstring>

#include "Console.h"
#include "commands/CommandLine.h"

namespace console {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The escapes of a quoted string, both ways: what follows the backslash and the byte it stands for.
struct Escape {
  char letter;
  char byte;
};
constexpr Escape kEscapes[] = {{'\\', '\\'}, {'a', '\a'}, {'b', '\b'}, {'f', '\f'},
                               {'n', '\n'},  {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};

// A value as it is typed between the quotes; false when it cannot be (a double quote has no escape).
bool Escaped(const std::string& value, std::string& typed) {
  typed.clear();
  for (const char c : value) {
    const Escape* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                        [c](const Escape& e) { return e.byte == c; });
    if (escape != std::end(kEscapes)) {
      typed += '\\';
      typed += escape->letter;
    } else if (c == '"' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7F) {
      return false;
    } else {
      typed += c;
    }
  }
  return true;
}

// The value of a quoted string typed so far (`raw` follows the opening quote), read as
// ReadStringArg reads it but without messages. `afterSeparator` is where in `raw` the text after
// the value's last folder separator begins.
std::string Unescaped(std::string_view raw, std::size_t& afterSeparator) {
  const std::string text(raw);
  Cursor p = text.c_str();
  QuotedText quoted = ReadQuoted(p);
  afterSeparator = quoted.afterSeparator;
  return std::move(quoted.value);
}

bool StartsWith(const std::string& text, const std::string& start, bool ignoreCase) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const char a = ignoreCase ? AsciiLower(text[i]) : text[i];
    const char b = ignoreCase ? AsciiLower(start[i]) : start[i];
    if (a != b) return false;
  }
  return true;
}

// The longest start every name shares (with the letters of the first name).
std::string SharedStart(const std::vector<std::string>& names, bool ignoreCase) {
  std::string shared = names.front();
  for (const std::string& name : names) {
    std::size_t i = 0;
    while (i < shared.size() && i < name.size() &&
           (ignoreCase ? AsciiLower(shared[i]) == AsciiLower(name[i]) : shared[i] == name[i])) {
      ++i;
    }
    shared.resize(i);
  }
  return shared;
}

// `prefix` goes before the name: the '-' when the line is still empty.
Completion CompleteCommandName(std::size_t start, const std::string& typed, const std::string& prefix) {
  Completion result;
  std::vector<std::string> names;
  for (const Command& command : AllCommands()) {
    if (StartsWith(command.name, typed, true)) names.push_back(command.name);
  }
  if (names.empty()) return result;
  result.found = true;
  result.start = start;
  if (names.size() == 1) {
    result.replacement = prefix + names.front() + " ";
    return result;
  }
  result.replacement = prefix + SharedStart(names, true);
  for (const std::string& name : names) result.choices.push_back("-" + name);
  return result;
}

// One value a quoted argument may take: once it is the only one, the closing quote follows it,
// or for a folder its separator.
struct Candidate {
  std::string value;
  std::string shown;      // as the list of choices shows it
  bool closes = true;
  std::string separator;  // for a folder: the separator as typed
};

// A quoted argument from its candidate values. `start` is where the replaced text begins;
// `opening` is put before it (a quote, when the argument is not begun yet).
Completion FromCandidates(std::vector<Candidate> candidates, std::size_t start, const std::string& opening,
                          bool ignoreCase) {
  Completion result;
  std::vector<Candidate> kept;
  for (Candidate& c : candidates) {
    std::string t;
    if (!Escaped(c.value, t)) continue;
    kept.push_back(std::move(c));
  }
  if (kept.empty()) return result;
  std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.value < b.value; });
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const Candidate& a, const Candidate& b) { return a.value == b.value; }),
             kept.end());
  result.found = true;
  result.start = start;
  std::string text;
  if (kept.size() == 1) {
    Escaped(kept.front().value, text);
    result.replacement = opening + text + (kept.front().closes ? "\" " : kept.front().separator);
    return result;
  }
  std::vector<std::string> values;
  for (const Candidate& c : kept) {
    values.push_back(c.value);
    result.choices.push_back(c.shown);
  }
  Escaped(SharedStart(values, ignoreCase), text);
  result.replacement = opening + text;
  return result;
}

bool PathIsAbsolute(const std::string& path) {
#ifdef _WIN32
  return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
#else
  return !path.empty() && path[0] == '/';
#endif
}

#ifdef _WIN32
constexpr bool kFileNamesIgnoreCase = true;
constexpr const char* kDefaultSeparator = "\\\\";
#else
constexpr bool kFileNamesIgnoreCase = false;
constexpr const char* kDefaultSeparator = "/";
#endif

Completion CompletePath(std::string_view raw, std::size_t rawStart, const std::string& opening) {
  std::size_t afterSeparator = 0;
  const std::string value = Unescaped(raw, afterSeparator);
  const std::size_t cut = value.find_last_of("/\\");
  const std::string folderText = cut == std::string::npos ? std::string() : value.substr(0, cut + 1);
  const std::string namePart = cut == std::string::npos ? value : value.substr(cut + 1);
  // Folders follow the way the path is written: "models\\" when it uses backslashes.
  const std::string separator = folderText.find('\\') != std::string::npos ? "\\\\"
                                : folderText.find('/') != std::string::npos ? "/"
                                                                              : kDefaultSeparator;
  std::string folder = platform::PathFromText(folderText, true);
  if (!PathIsAbsolute(folder)) {
    std::string base = platform::NativeToBytes(BaseFolder);
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
    folder = base + folder;
  }
  std::vector<platform::FolderItem> items;
  if (!platform::ListFolder(folder + "*", items)) return Completion();
  std::vector<Candidate> candidates;
  for (const platform::FolderItem& item : items) {
    if (item.name == "." || item.name == "..") continue;
    if (item.name[0] == '.' && (namePart.empty() || namePart[0] != '.')) continue;
    const std::string name = platform::TextFromPath(item.name, true);
    // A backslash in a file's own name would be read as a separator: such a file cannot be named.
    if (name.find('\\') != std::string::npos || !StartsWith(name, namePart, kFileNamesIgnoreCase)) continue;
    Candidate c;
    c.value = name;
    c.shown = item.isFolder ? name + "/" : name;
    c.closes = !item.isFolder;
    c.separator = separator;
    candidates.push_back(std::move(c));
  }
  return FromCandidates(std::move(candidates), rawStart + afterSeparator, opening, kFileNamesIgnoreCase);
}

Completion CompleteEntry(std::string_view raw, std::size_t rawStart, const std::string& opening) {
  if (!Archive().IsOpen()) return Completion();
  std::size_t afterSeparator = 0;
  const std::string value = Unescaped(raw, afterSeparator);
  std::vector<Candidate> candidates;
  for (const img::ImgEntry& entry : Archive().Entries()) {
    if (!StartsWith(entry.name, value, true)) continue;
    Candidate c;
    c.value = entry.name;
    c.shown = PrintableName(entry.name);
    candidates.push_back(std::move(c));
  }
  return FromCandidates(std::move(candidates), rawStart, opening, true);
}

Completion CompleteVersion(std::string_view raw, std::size_t rawStart, const std::string& opening) {
  std::vector<Candidate> candidates;
  for (const char* version : {"1", "2"}) {
    if (StartsWith(version, std::string(raw), false)) candidates.push_back({version, version, true, ""});
  }
  return FromCandidates(std::move(candidates), rawStart, opening, false);
}

// The kind of a command's argument (see Command), as a small letter; past its last argument 't'
// (nothing is offered).
char ArgumentKind(const Command& command, std::size_t index) {
  if (index >= std::strlen(command.arguments)) return 't';
  return AsciiLower(command.arguments[index]);
}

}  // namespace

Completion Complete(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at == line.size()) return CompleteCommandName(at, "", "-");
  if (line[at] != '-') return Completion();
  const std::size_t nameStart = ++at;
  while (at < line.size() && IsAsciiAlnum(line[at])) ++at;
  std::string name(line.substr(nameStart, at - nameStart));
  if (at == line.size()) return CompleteCommandName(nameStart, name, "");
  std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
  const Command* command = FindCommand(name);
  if (!command) return Completion();
  // Walk over the arguments before the cursor to the one being typed.
  for (std::size_t index = 0;; ++index) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const char kind = ArgumentKind(*command, index);
    std::string_view raw;
    std::size_t rawStart = line.size();
    std::string opening;
    if (at == line.size()) {
      // A new argument: its quote comes with it, and a blank after the argument before it.
      opening = at > 0 && line[at - 1] == '"' ? " \"" : "\"";
    } else if (line[at] == '"') {
      const std::size_t begin = ++at;
      bool closed = false;
      while (at < line.size()) {
        const char c = line[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && at < line.size()) ++at;
      }
      if (closed) continue;
      raw = line.substr(begin);
      rawStart = begin;
    } else {
      // An integer or other unquoted text: nothing to offer while it is typed.
      while (at < line.size() && !IsBlank(line[at])) ++at;
      if (at == line.size()) return Completion();
      continue;
    }
    switch (kind) {
      case 'p': return CompletePath(raw, rawStart, opening);
      case 'e': return CompleteEntry(raw, rawStart, opening);
      case 'v': return CompleteVersion(raw, rawStart, opening);
      default: return Completion();
    }
  }
}

}  // namespace console
