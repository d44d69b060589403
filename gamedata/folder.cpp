/*
 * Finds files by the game's paths and reads them in pieces or whole. Find walks a path part by
 * part from the root, and FindIn resolves each part within one folder, keeping that folder's names
 * for later lookups. A path found this way can go to ReadOnlyFile, where Open must come before
 * Read because it sets the size that reads are clipped to. ReadWholeFile joins both steps under a
 * size limit.
 */
#include "folder.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "readers.h"

namespace gamedata {

namespace fs = std::filesystem;

GameFolder::GameFolder(fs::path root) : root_(std::move(root)) {}

bool GameFolder::FindIn(const fs::path& folder, std::string_view part, fs::path& found) {
  while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
  if (part.empty()) return false;
  // A folder is listed once per GameFolder. A file added later is still found by the exact check
  // below, but not through other letter case. A folder that cannot be listed keeps an empty map.
  auto listing = listings_.find(folder);
  if (listing == listings_.end()) {
    std::map<std::string, fs::path> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path name = it->path().filename();
      // A name the narrow text cannot hold is none the game could ask for either.
      std::string text;
      try {
        text = name.string();
      } catch (...) {
        continue;
      }
      // The first name wins: with "Maps" and "maps" both present, "MAPS" gets whichever the
      // iteration gave first.
      names.emplace(Lower(text), name);
    }
    listing = listings_.emplace(folder, std::move(names)).first;
  }
  const std::string wanted(part);
  // An exact match first: on a case-sensitive system two names may differ only in case.
  std::error_code error;
  if (fs::exists(folder / fs::path(wanted), error)) {
    found = folder / fs::path(wanted);
    return true;
  }
  const auto match = listing->second.find(Lower(part));
  if (match == listing->second.end()) return false;
  found = folder / match->second;
  return true;
}

bool GameFolder::Find(std::string_view relative, fs::path& found) {
  fs::path at = root_;
  size_t begin = 0;
  bool any = false;
  // The last part sets begin to size + 1, which ends the loop. A trailing separator leaves one
  // empty part, which is skipped, so "data\" finds the folder itself.
  while (begin <= relative.size()) {
    size_t end = relative.find_first_of("\\/", begin);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at / "..";
      continue;
    }
    fs::path next;
    if (!FindIn(at, part, next)) return false;
    at = next;
    any = true;
  }
  // A path of nothing but separators, "." and ".." names nothing; found then stays as it was.
  if (!any) return false;
  found = at;
  return true;
}

bool GameFolder::FindBeside(const fs::path& file, std::string_view name, fs::path& found) {
  return FindIn(file.parent_path(), name, found);
}

bool ReadOnlyFile::Open(const fs::path& path, std::string& error) {
  // Only a regular file is opened: a named pipe, a device or a socket could block the read for
  // ever or never end.
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  if (fs::is_directory(status)) {
    error = "it is a folder";
    return false;
  }
  // If the status cannot be read, the type is unknown, and the attempt to open below gives the
  // reason instead.
  if (!code && !fs::is_regular_file(status)) {
    error = fs::is_fifo(status)          ? "it is a named pipe, not a file"
            : fs::is_socket(status)      ? "it is a socket, not a file"
            : fs::is_character_file(status) || fs::is_block_file(status) ? "it is a device, not a file"
                                                                         : "it is not a regular file";
    return false;
  }
  in_.open(path, std::ios::binary | std::ios::in);
  if (!in_) {
    error = std::strerror(errno);
    return false;
  }
  in_.seekg(0, std::ios::end);
  const std::streamoff end = in_.tellg();
  in_.seekg(0);
  // tellg gives -1 on failure, which the cast below would turn into a huge size.
  if (end < 0) {
    error = "its length cannot be read";
    return false;
  }
  size_ = static_cast<uint64_t>(end);
  return true;
}

bool ReadOnlyFile::Read(uint64_t offset, uint64_t length, std::string& out, std::string& error) {
  out.clear();
  if (offset >= size_) return true;
  // offset is below size_ here, so the subtraction cannot wrap, as offset + length could. In a
  // file of 100 bytes, offset 90 with length 20 gives 10.
  if (length > size_ - offset) length = size_ - offset;
  out.resize(static_cast<size_t>(length));
  // An earlier short read leaves the fail flag set, and seekg would then not move.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(out.data(), static_cast<std::streamsize>(length));
  if (static_cast<uint64_t>(in_.gcount()) != length) {
    out.resize(static_cast<size_t>(in_.gcount()));
    error = "it could not be read to its end";
    return false;
  }
  return true;
}

bool ReadWholeFile(const fs::path& path, std::string& out, std::string& error, uint64_t most) {
  ReadOnlyFile file;
  if (!file.Open(path, error)) return false;
  // Checked before reading, so no memory is taken for a file that is too large; one of exactly
  // most bytes passes.
  if (file.Size() > most) {
    error = "it is " + std::to_string(file.Size()) + " bytes long, more than the " + std::to_string(most) +
            " this check reads";
    return false;
  }
  return file.Read(0, file.Size(), out, error);
}

}  // namespace gamedata
