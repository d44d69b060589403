/*
 * Reads mod files whole, and keeps the sync's record as a text file. The text is a fixed first
 * line, the environment, each mod followed by its parts, the report's lines and a closing "end".
 * Words are parted by single blanks, which works because names and report lines are escaped when
 * written and unescaped when parsed. A reader gets a complete record or an empty one, and a new
 * record is written beside the old before taking its place.
 */
#include "SyncRecord.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace modsync {

namespace {

// A record whose first line differs is refused whole, so changing this text makes existing records
// unreadable.
const char kMagic[] = "modsync 1";

// Names and lines in one line of text: '%', control characters and blanks as %XX.
std::string Escape(const std::string& text) {
  std::string out;
  // Unsigned, so that the bytes of UTF-8 letters (0x80 and up) do not count as negative and fall
  // under the blank. "Fast Car" becomes "Fast%20Car".
  for (const unsigned char c : text) {
    if (c <= ' ' || c == '%' || c == 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two digits after it, so text ending in "%2" is refused.
    if (i + 2 >= text.size()) return false;
    const int hi = Hex(text[i + 1]), lo = Hex(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
    // The loop's own step passes the third character.
    i += 2;
  }
  return true;
}

std::string Num(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool ParseNum(const std::string& text, std::uint64_t& v) {
  // Sixteen hex digits fill 64 bits exactly; the limit keeps the sum below from overflowing.
  if (text.empty() || text.size() > 16) return false;
  v = 0;
  for (const char c : text) {
    const int d = Hex(c);
    if (d < 0) return false;
    v = v * 16 + unsigned(d);
  }
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Fills the record as it goes, so after false it may be half filled and the caller must drop it.
bool Parse(const std::string& text, SyncRecord& record) {
  std::size_t at = 0;
  bool first = true, ended = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // cut short
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    const std::vector<std::string> w = Words(line);
    // An empty line has no words, and w[0] below needs one.
    if (w.empty()) return false;
    // Each keyword is tested together with its word count, which makes the indexes below valid. A
    // known keyword with another count ends in the refusal at the bottom.
    if (w[0] == "environment" && w.size() == 2) {
      if (!ParseNum(w[1], record.environment)) return false;
    } else if (w[0] == "mod" && w.size() == 6) {
      RecordedMod m;
      if (!Unescape(w[1], m.name) || !ParseNum(w[2], m.namesSizes) || !ParseNum(w[3], m.times) ||
          !ParseNum(w[4], m.content) || (w[5] != "0" && w[5] != "1"))
        return false;
      m.unsettled = w[5] == "1";
      record.mods.push_back(std::move(m));
    } else if (w[0] == "part" && w.size() == 3 && !record.mods.empty()) {
      RecordedPart p;
      if (!Unescape(w[1], p.archive) || !ParseNum(w[2], p.hash)) return false;
      record.mods.back().parts.push_back(std::move(p));
    } else if (w[0] == "line" && w.size() == 2) {
      std::string l;
      if (!Unescape(w[1], l)) return false;
      record.lines.push_back(std::move(l));
    } else if (w[0] == "end" && w.size() == 1) {
      ended = true;
    } else {
      return false;
    }
  }
  // A file cut exactly between two lines still parses line by line; only the missing "end" shows
  // it. An empty file fails as its first line never came.
  return !first && ended;
}

}  // namespace

std::FILE* OpenModFile(const std::string& path) { return platform::OpenStream(path, "rb"); }

bool ReadModFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  error.clear();
  std::FILE* f = OpenModFile(path);
  if (!f) {
    // Taken at once, as a later call could change errno.
    error = std::strerror(errno);
    return false;
  }
  std::uint64_t length = 0;
  bool folder = false;
  bool ok = platform::StreamFileInfo(f, length, folder) && !folder && length < (std::uint64_t{1} << 32);
  if (ok) {
    bytes.resize(std::size_t(length));
    // An empty file succeeds without a read, since an empty vector may have no buffer to give.
    ok = length == 0 || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (!ok) error = "a read failed";
  } else {
    error = folder ? "it is a folder" : "its length cannot be read";
  }
  std::fclose(f);
  return ok;
}

bool ReadRecord(const std::string& path, SyncRecord& record) {
  record = SyncRecord();
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::uint64_t length = 0;
  bool folder = false;
  // Checked before anything is loaded: a folder, or a file over 64 MiB (67108864 bytes), is not
  // taken as a record.
  if (!platform::PathFileInfo(path, length, folder) || folder || length > (std::uint64_t{64} << 20)) return false;
  if (!ReadModFile(path, bytes, error)) return false;
  if (!Parse(std::string(bytes.begin(), bytes.end()), record)) {
    record = SyncRecord();
    return false;
  }
  return true;
}

bool WriteRecord(const std::string& path, const SyncRecord& record) {
  std::string text = std::string(kMagic) + "\n";
  text += "environment " + Num(record.environment) + "\n";
  for (const RecordedMod& m : record.mods) {
    text += "mod " + Escape(m.name) + " " + Num(m.namesSizes) + " " + Num(m.times) + " " + Num(m.content) + " " +
            (m.unsettled ? "1" : "0") + "\n";
    for (const RecordedPart& p : m.parts) text += "part " + Escape(p.archive) + " " + Num(p.hash) + "\n";
  }
  for (const std::string& l : record.lines) text += "line " + Escape(l) + "\n";
  text += "end\n";
  // The old record stays untouched until the new text is complete on its own.
  const std::string temp = path + ".new";
  platform::File file;
  if (!file.Open(temp, platform::File::Mode::kCreate)) return false;
  // Flushed and closed before the replacement: otherwise a crash could leave the record's name on
  // text that never reached the disk.
  bool ok = file.WriteAt(0, text.data(), text.size()) && file.Flush();
  file.Close();
  // Each step runs only if those before it succeeded. The folder is flushed last, so that the
  // change of names is on disk too; if just that fails, false is returned with the new record
  // already in place.
  ok = ok && platform::ReplaceFile(temp, path) && platform::FlushFolderOf(path);
  if (!ok) platform::RemoveFile(temp);
  return ok;
}

}  // namespace modsync
