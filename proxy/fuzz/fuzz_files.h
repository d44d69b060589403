// What the fuzzers of the files players write share: a folder of their own to be the current
// directory (the proxy opens saloader.ini, saex.dat and saweapons.txt by their bare names), files
// written into it, and an input cut into the texts of several files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzfiles {

// The folder and the names written into it, removed when the fuzzer ends.
struct OwnFolder {
  std::string path;
  std::set<std::string> names;
};
inline OwnFolder& Folder() {
  static OwnFolder folder;
  return folder;
}

inline void RemoveOwnFolder() {
  for (const std::string& name : Folder().names) std::remove((Folder().path + "/" + name).c_str());
  rmdir(Folder().path.c_str());
}

// Makes a new folder the current directory, once per process: in memory (/dev/shm) where the
// system has one, as the files are written afresh for every input, and under /tmp otherwise.
inline void EnterOwnFolder() {
  if (!Folder().path.empty()) return;
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kit-fuzz-XXXXXX" : "/tmp/kit-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::perror("fuzzer: no folder of its own");
    std::abort();
  }
  Folder().path = pattern;
  std::atexit(RemoveOwnFolder);
}

// Writes a file in the current directory (afresh).
inline void WriteFile(const char* name, std::string_view text) {
  Folder().names.insert(name);
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    std::perror(name);
    std::abort();
  }
  std::fclose(out);
}

// The input cut at its first count - 1 zero bytes into count texts (the last ones empty when
// there are fewer zeros).
inline std::vector<std::string_view> Split(const uint8_t* data, size_t size, size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t zero = rest.find('\0');
    if (zero == std::string_view::npos) {
      parts.push_back(rest);
      rest = {};
    } else {
      parts.push_back(rest.substr(0, zero));
      rest.remove_prefix(zero + 1);
    }
  }
  parts.push_back(rest);
  return parts;
}

// Stops the run with a message: libFuzzer keeps the input that got here.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzzer: %s\n", what.c_str());
  std::abort();
}

}  // namespace fuzzfiles
