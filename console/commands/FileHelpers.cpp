/*
 * Carries whole files between disk and archive by way of memory, enters folders, and checks and
 * orders names. An import converts the typed path, reads the file completely and only then hands
 * the bytes to Mods(); an export reads the entry first and opens the disk file afterwards. Both
 * work on the state behind Archive() and Mods(), and when the library refuses, its own reason
 * follows as a second message. The name checks and the ordering look only at their arguments and
 * the line's encoding.
 */
#include "commands/FileHelpers.h"

#include <cstdio>
#include <cstring>

#include "Console.h"
#include "ImgArchive.h"

namespace console {

namespace {

// Only ASCII letters are folded, independent of the locale; bytes above 0x7F pass unchanged.
unsigned char FoldCase(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, const std::string& shown) {
  std::FILE* file = platform::OpenStream(path, "rb");
  if (!file) return std::nullopt;
  // One look at the open file gives its length and whether it is a folder, which is not a file
  // whatever the system lets fopen do with it. The bytes go straight into the buffer.
  std::uint64_t length = 0;
  bool isFolder = false;
  if (!platform::StreamFileInfo(file, length, isFolder) || isFolder) {
    std::fclose(file);
    return std::nullopt;
  }
  // The limit itself is still accepted: 65535 * 2048 = 134215680 bytes pass, one more is refused.
  // The test stands before the allocation, so an oversized file never costs memory.
  if (length > kMaxImportBytes) {
    ReportMessage(kError, "Size of file \"%hs\" is too big to store in IMG archive.", {shown});
    std::fclose(file);
    return std::nullopt;
  }
  // setvbuf has to come before the first read of the stream.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::vector<std::uint8_t> data(static_cast<size_t>(length));
  // An empty file counts as read (0 == 0) and gives an empty vector, which callers must keep apart
  // from nullopt. A file that shrank after its length was taken reads short and fails.
  const bool read = std::fread(data.data(), 1, data.size(), file) == data.size();
  std::fclose(file);
  if (!read) return std::nullopt;
  return data;
}

std::optional<std::uint64_t> DiskFileLength(const std::string& path) {
  // A look at the folder entry: the file is opened once, when it is read.
  std::uint64_t length = 0;
  bool isFolder = false;
  if (!platform::PathFileInfo(path, length, isFolder) || isFolder) return std::nullopt;
  return length;
}

void ImportOneFile(const std::string& path) {
  std::optional<std::vector<std::uint8_t>> data = ReadWholeFile(PathFromText(path), path);
  if (!data) {
    ReportMessage(kError, "Unable to read file %hs%hs", {path, ResolvedNote(path)});
    return;
  }
  const std::string name = FileNamePart(path);
  // Asked before the import, because afterwards the name would be found in either case.
  if (Archive().Exists(name)) {
    ReportMessage(kWarning, "File %hs already exists in archive, overwriting it", {name});
  }
  if (Mods().ImportFile(name, data->data(), data->size()) == Archive().EndOfEntries()) {
    ReportMessage(kError, "File read from disk, but cannot import file %hs", {name});
    ReportLibraryReason();
    return;
  }
  Out("Imported file: " + name + "\n");
}

void ReportLibraryReason() {
  // The library's texts name paths in the system's form.
  const std::string& reason = Mods().LastError().empty() ? Archive().LastError() : Mods().LastError();
  if (!reason.empty()) ReportMessage(kError, "%hs", {TextFromPath(reason)});
}

bool ExportEntry(img::ImgArchive::EntryRef entry, const std::string& fileName) {
  std::vector<std::uint8_t> data;
  const std::uint32_t wanted = entry->EntryBytes();
  // The entry is read before the disk file is opened: "wb" empties an existing file, so a failed
  // read leaves the old one intact.
  if (Archive().ReadData(entry, data) != wanted) {
    ReportMessage(kError, "Unable to read \"%hs\" from the archive", {PrintableName(entry->name)});
    ReportLibraryReason();
    return false;
  }
  std::FILE* file = platform::OpenStream(PathFromText(fileName), "wb");
  if (!file) {
    ReportMessage(kError, "Unable to create \"%hs\"", {PrintableName(fileName)});
    return false;
  }
  const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // Buffered bytes may reach the disk only in fclose, so a full disk can show up here first. The
  // result is kept in its own variable so that the stream is closed even after a failed write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    ReportMessage(kError, "Unable to write \"%hs\"", {PrintableName(fileName)});
    return false;
  }
  return true;
}

bool EnterFolder(const std::string& typed) {
  const std::string path = PathFromText(typed);
  if (platform::SetCurrentFolder(path)) return true;
  // Creation is tried only after plainly entering the folder failed, first with the path as given,
  // then with its full form. Folders made by an attempt that fails later are not removed.
  if (platform::CreateFolderWithParents(path) && platform::SetCurrentFolder(path)) return true;
  std::string full;
  if (platform::FullPath(path, full) && platform::CreateFolderWithParents(full) &&
      platform::SetCurrentFolder(path)) {
    return true;
  }
  ReportMessage(kError, "Unable to open or create directory \"%hs\".%hs", {typed, ResolvedNote(typed)});
  return false;
}

// An empty name passes this test; NameCanBeAFile is the one that refuses it.
bool IsPlainFileName(const std::string& name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

std::string ResolvedNote(const std::string& typed) {
  std::string full;
  if (!platform::FullPath(PathFromText(typed), full)) return std::string();
  return " (the path resolved to \"" + TextFromPath(full) + "\")";
}

bool NameCanBeAFile(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The control character test must stay in front: strchr also finds the terminating NUL, so a
    // zero byte is caught by the range, not by the list.
    if (u < 0x20 || u == 0x7F || std::strchr("<>\"|?*", c) != nullptr) return false;
  }
  // Bytes above 0x7F are letters of the line's encoding; in UTF-8 only as valid sequences.
  return !TextIsUtf8 || platform::IsValidUtf8(name);
}

// Folding goes to capitals, which places '_' (0x5F) after the letters: "ab" comes before "a_". A
// name that is the start of another comes first. The last comparison separates names differing
// only in case, "A" before "a", so two names tie only when identical, as a sort needs.
bool NameOrderLess(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace console
