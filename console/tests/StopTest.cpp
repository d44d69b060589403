// Ctrl-C during a long import: the program stops at the next file, the archive keeps the files
// imported before it and opens sound, a message says so, the rest of the script does not run and
// the exit code is 130. A second Ctrl-C right after the first changes nothing of that. Once on a
// pseudo-terminal (the terminal's own Ctrl-C), once with the output in a pipe (SIGINT sent as a
// program running the script would send it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ImgArchive.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

constexpr int kFiles = 6000;

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%05d.dff", i);
  return name;
}

std::string FileBytes(int i) { return std::string(std::size_t(100 + i % 900), char('a' + i % 26)); }

fs::path MakeCase(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("img-console-stop-" + std::to_string(getpid())) / name;
  fs::remove_all(folder);
  for (int i = 0; i < kFiles; ++i) WriteFile(folder / "files" / FileName(i), FileBytes(i));
  WriteFile(folder / "script.txt",
            "-create \"x.img\" \"2\"\n"
            "-importFromDirectory \"files\"\n"
            "-printString \"the script went on\"\n");
  return folder;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Reads from `fd` until `enough` import lines have come; returns what was read.
std::string ReadUntilImported(int fd, int enough) {
  std::string text;
  char buffer[4096];
  while (Count(text, "Imported file: ") < enough) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  return text;
}

// Reads everything until the other end is closed (a pseudo-terminal: the program has ended).
void ReadToEnd(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
}

int ExitCode(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// What the program said and left: the message, the exit code, and an archive that opens without
// anything to undo and holds exactly the first `kept` files of the folder, byte for byte.
void CheckStopped(const fs::path& folder, const std::string& out, int code, const char* where) {
  EXPECT_EQ(code, 130) << where << ":\n" << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Error: Stopped by Ctrl-C after ([0-9]+) of 6000 files; the archive "
                                                   "keeps the files imported before it, the others were not imported")))
      << where << ":\n" << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  const int kept = std::stoi(m[1]);
  EXPECT_GE(kept, 200) << where;
  EXPECT_LT(kept, kFiles) << where << ": the import was not stopped";
  EXPECT_EQ(out.find("the script went on"), std::string::npos) << where << ": the script went on after Ctrl-C";
  EXPECT_FALSE(fs::exists(folder / "x.img.journal")) << where;
  img::ImgArchive a;
  ASSERT_TRUE(a.Open((folder / "x.img").string())) << where << ": " << a.LastError();
  EXPECT_TRUE(a.RecoveryNote().empty()) << where << ": " << a.RecoveryNote();
  ASSERT_EQ(a.Entries().size(), std::size_t(kept)) << where;
  int i = 0;
  for (auto e = a.Entries().begin(); e != a.Entries().end(); ++e, ++i) {
    ASSERT_EQ(e->name, FileName(i)) << where;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(a.ReadData(e, data), e->EntryBytes()) << where;
    const std::string want = FileBytes(i);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), data.begin())) << where << ": " << e->name;
  }
  // Room was kept for the whole folder's records; what the files not imported would have taken of
  // it stays free, and nothing else.
  EXPECT_LE(a.GetUnusedSpace(), 32u * (kFiles - kept) + 2048) << where;
}

const char* Program() {
  const char* program = std::getenv("IMG_CONSOLE_PROGRAM");
  EXPECT_NE(program, nullptr);
  return program;
}

TEST(Stop, CtrlCAtATerminalStopsALongImportAndKeepsWhatItImported) {
  const fs::path folder = MakeCase("terminal");
  const char* program = Program();
  int master = -1;
  winsize size{24, 80, 0, 0};
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    execl(program, program, "-script", "script.txt", static_cast<char*>(nullptr));
    _exit(122);
  }
  std::string out = ReadUntilImported(master, 200);
  // Ctrl-C typed twice, as an impatient person does. Reading stops meanwhile: the program's output
  // fills the terminal and holds it up, so the import cannot have ended before the keys arrive.
  const char ctrlC = '\x03';
  ASSERT_EQ(write(master, &ctrlC, 1), 1);
  usleep(20000);
  ASSERT_EQ(write(master, &ctrlC, 1), 1);
  ReadToEnd(master, out);
  close(master);
  const int code = ExitCode(child);
  // The progress line was on the terminal while the import ran.
  EXPECT_NE(out.find("/6000 f"), std::string::npos);
  CheckStopped(folder, out, code, "terminal");
  fs::remove_all(folder.parent_path());
}

TEST(Stop, SigintStopsALongImportOfAScriptWhoseOutputGoesToAPipe) {
  const fs::path folder = MakeCase("pipe");
  const char* program = Program();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    execl(program, program, "-script", "script.txt", static_cast<char*>(nullptr));
    _exit(122);
  }
  close(pipeFds[1]);
  std::string out = ReadUntilImported(pipeFds[0], 200);
  ASSERT_EQ(kill(child, SIGINT), 0);
  usleep(20000);
  kill(child, SIGINT);
  ReadToEnd(pipeFds[0], out);
  close(pipeFds[0]);
  const int code = ExitCode(child);
  CheckStopped(folder, out, code, "pipe");
  // Every file said to be imported is in the archive, and no other.
  std::smatch m;
  if (std::regex_search(out, m, std::regex("after ([0-9]+) of"))) {
    EXPECT_EQ(Count(out, "Imported file: "), std::stoi(m[1]));
  }
  EXPECT_EQ(out.find('\r'), std::string::npos) << "no progress line without a terminal";
  fs::remove_all(folder.parent_path());
}

}  // namespace
