// The progress line on a real terminal: the Linux program runs with standard error on a
// pseudo-terminal and standard output in a file. The line must reach the terminal and nothing of
// it the file; with standard error in a file too, nothing is drawn at all. Standard output on the
// terminal shows the letters of a script's names whatever the script's encoding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

struct Result {
  std::string out;       // standard output (a file)
  std::string terminal;  // what reached the pseudo-terminal (or the error file)
};

// Runs the program on script.txt in `folder`; standard error goes to a pseudo-terminal, or to a
// file when `terminal` is false. With `outputOnTerminal`, standard output goes to the terminal too.
Result RunProgram(const fs::path& folder, bool terminal, bool outputOnTerminal = false) {
  const char* program = std::getenv("IMG_CONSOLE_PROGRAM");
  EXPECT_NE(program, nullptr);
  int master = -1;
  std::string slaveName;
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slaveName = ptsname(master);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = terminal ? open(slaveName.c_str(), O_RDWR | O_NOCTTY)
                             : open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(121);
    dup2(outputOnTerminal ? err : out, 1);
    dup2(err, 2);
    execl(program, program, "-script", "script.txt", static_cast<char*>(nullptr));
    _exit(122);
  }
  Result result;
  if (terminal) {
    // Read what the terminal gets until the program has ended and nothing more comes.
    char buffer[4096];
    bool ended = false;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      const int ready = poll(&p, 1, ended ? 200 : 50);
      if (ready > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
          result.terminal.append(buffer, std::size_t(n));
          continue;
        }
      }
      if (ended) break;
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ended = true;
      }
    }
    close(master);
  } else {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    result.terminal = ReadFile(folder / "err.txt");
  }
  result.out = ReadFile(folder / "out.txt");
  return result;
}

const char kScript[] =
    "-create \"x.img\" \"2\"\n"
    "-importFromDirectory \"files\"\n"
    "-exportAll \"all\"\n"
    "-exportMatching \"*.dff\" \"some\"\n"
    "-rebuild\n"
    "-close\n";

const char kOutput[] =
    "Archive \"x.img\" created.\n"
    "Imported file: a.dff\n"
    "Imported file: b.txd\n"
    "Imported file: c.dff\n"
    "File a.dff exported successfully.\n"
    "File b.txd exported successfully.\n"
    "File c.dff exported successfully.\n"
    "File a.dff exported successfully\n"
    "File c.dff exported successfully\n"
    "Starting of IMG archive rebuilding\n"
    "Archive rebuilt successfully\n"
    "Archive closed\n";

fs::path MakeCase(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("img-console-progress-" + std::to_string(getpid())) / name;
  fs::remove_all(folder);
  WriteFile(folder / "script.txt", kScript);
  WriteFile(folder / "files/a.dff", std::string(3000, 'a'));
  WriteFile(folder / "files/b.txd", std::string(10, 'b'));
  WriteFile(folder / "files/c.dff", std::string(5000, 'c'));
  return folder;
}

// Output after the banner line.
std::string AfterBanner(const std::string& out) {
  const std::size_t at = out.find("64-bit, ");
  const std::size_t end = at == std::string::npos ? at : out.find('\n', at);
  return end == std::string::npos ? out : out.substr(end + 1);
}

TEST(Progress, DrawnOnATerminalAndNeverInStandardOutput) {
  const fs::path folder = MakeCase("terminal");
  const Result r = RunProgram(folder, true);
  EXPECT_EQ(AfterBanner(r.out), kOutput);
  // Each long command shows its first and last item, redrawn in place with a carriage return.
  for (const char* shown : {"\r1/3 a.dff", "\r3/3 c.dff", "\r1/2 a.dff", "\r2/2 c.dff"}) {
    EXPECT_NE(r.terminal.find(shown), std::string::npos) << shown << " in\n" << r.terminal;
  }
  // The rebuild copies its three packed entries as one stretch.
  EXPECT_NE(r.terminal.find("\r3/3 c.dff"), r.terminal.rfind("\r3/3 c.dff")) << r.terminal;
  EXPECT_EQ(r.terminal.find('\n'), std::string::npos) << "the line is only ever redrawn";
  // The line is taken away at the end: the last thing on the terminal is a cleared line.
  ASSERT_FALSE(r.terminal.empty());
  EXPECT_EQ(r.terminal.back(), '\r');
  fs::remove_all(folder.parent_path());
}

// The pieces of what the terminal got, split at carriage returns; a piece of blanks only is the
// line being taken away.
std::vector<std::string> Pieces(const std::string& terminal) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at = terminal.find('\r'); at != std::string::npos; at = terminal.find('\r', from)) {
    pieces.push_back(terminal.substr(from, at - from));
    from = at + 1;
  }
  pieces.push_back(terminal.substr(from));
  return pieces;
}

bool IsErase(const std::string& piece) {
  return !piece.empty() && piece.find_first_not_of(' ') == std::string::npos;
}

TEST(Progress, TheLineStaysUntilItsNextRedrawAndGoesOnlyWhenTheCommandEnds) {
  // A folder of 3,000 files: the line is redrawn at most ten times a second and never taken away
  // between two redraws, only once at the end of the import.
  const fs::path folder = fs::temp_directory_path() / ("img-console-progress-" + std::to_string(getpid())) / "life";
  fs::remove_all(folder);
  WriteFile(folder / "script.txt", "-create \"x.img\" \"2\"\n-importFromDirectory \"files\"\n-close\n");
  for (int i = 0; i < 3000; ++i) WriteFile(folder / "files" / ("f" + std::to_string(10000 + i) + ".dff"), std::string(2000 + i, 'x'));
  const auto start = std::chrono::steady_clock::now();
  const Result r = RunProgram(folder, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<std::string> pieces = Pieces(r.terminal);
  std::size_t draws = 0, erases = 0;
  for (const std::string& piece : pieces) {
    if (piece.rfind("1/3000 ", 0) == 0 || piece.find("/3000 f") != std::string::npos) ++draws;
    if (IsErase(piece)) ++erases;
  }
  EXPECT_EQ(erases, 1u) << r.terminal;
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_TRUE(IsErase(pieces[pieces.size() - 2]) && pieces.back().empty()) << "the line goes at the end";
  EXPECT_GE(draws, 2u) << "the first and the last file";
  EXPECT_LE(double(draws), seconds * 10 + 3) << draws << " redraws in " << seconds << " s";
  EXPECT_NE(r.terminal.find("\r3000/3000 f12999.dff"), std::string::npos);
  fs::remove_all(folder.parent_path());
}

TEST(Progress, OutputOnTheSameTerminalGoesAboveTheLineWhichIsDrawnAgainBelowIt) {
  const fs::path folder = MakeCase("shared");
  const Result r = RunProgram(folder, true, true);
  // The line is taken away for each line of output and drawn again right after it, so that it
  // is always there while the command runs.
  for (const char* shown : {"Imported file: a.dff\r\n\r1/3 a.dff", "Imported file: b.txd\r\n\r1/3 a.dff",
                            "Imported file: c.dff\r\n\r3/3 c.dff"}) {
    EXPECT_NE(r.terminal.find(shown), std::string::npos) << shown << " in\n" << r.terminal;
  }
  // After the import the line is gone before the next command writes.
  const std::size_t next = r.terminal.find("File a.dff exported successfully.");
  ASSERT_NE(next, std::string::npos);
  const std::size_t lastDraw = r.terminal.rfind("\r3/3 c.dff", next);
  ASSERT_NE(lastDraw, std::string::npos);
  const std::size_t erased = r.terminal.find("\r" + std::string(std::strlen("3/3 c.dff"), ' ') + "\r", lastDraw);
  EXPECT_LT(erased, next) << r.terminal;
  fs::remove_all(folder.parent_path());
}

TEST(Progress, NothingWhenStandardErrorIsAFile) {
  const fs::path folder = MakeCase("redirected");
  const Result r = RunProgram(folder, false);
  EXPECT_EQ(AfterBanner(r.out), kOutput);
  EXPECT_EQ(r.terminal, "");
  fs::remove_all(folder.parent_path());
}

// A name with an accent, printed from scripts in each encoding that Notepad saves: the terminal
// shows the same letters (as UTF-8) every time.
TEST(TerminalOutput, SameLettersFromEveryEncoding) {
  const struct {
    const char* name;
    std::string script;
  } scripts[] = {
      {"utf8", "-printString \"\xC3\x81rea de Trabalho\"\n"},
      {"utf8-bom", "\xEF\xBB\xBF-printString \"\xC3\x81rea de Trabalho\"\n"},
      {"windows-1252", "-printString \"\xC1rea de Trabalho\"\n"},
  };
  for (const auto& s : scripts) {
    const fs::path folder =
        fs::temp_directory_path() / ("img-console-progress-" + std::to_string(getpid())) / s.name;
    fs::remove_all(folder);
    WriteFile(folder / "script.txt", s.script);
    const Result r = RunProgram(folder, true, true);
    EXPECT_NE(r.terminal.find("\n\xC3\x81rea de Trabalho\r\n"), std::string::npos) << s.name << ":\n" << r.terminal;
    EXPECT_EQ(r.terminal.find("Error"), std::string::npos) << s.name << ":\n" << r.terminal;
  }
  fs::remove_all(fs::temp_directory_path() / ("img-console-progress-" + std::to_string(getpid())));
}

}  // namespace
