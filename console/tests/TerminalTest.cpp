// img-console typed at a terminal: the Linux program runs on a pseudo-terminal and the test types
// keys at it as a person would. Edited lines run as edited, earlier lines come back with the up
// key (also in the next session, unless the history is turned off), Tab completes command names,
// entry names and paths; with standard output in a file the program gives the bytes it gives a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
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

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kUp[] = "\033[A";
const char kLeft[] = "\033[D";
const char kHome[] = "\033[H";
const char kBackspace[] = "\x7f";

using testfiles::ReadFile;
using testfiles::WriteFile;

// The environment of the program: this one's, with the terminal, the home folder and the history
// settings as a test gives them.
std::vector<std::string> Environment(const std::vector<std::string>& settings) {
  static const char* const kReplaced[] = {"HOME=", "XDG_STATE_HOME=", "IMG_CONSOLE_NO_HISTORY=", "TERM=",
                                          "EDITRC=", "COLUMNS=", "LINES="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const char* name : kReplaced) replaced = replaced || std::strncmp(*e, name, std::strlen(name)) == 0;
    if (!replaced) env.push_back(*e);
  }
  env.push_back("TERM=xterm");
  for (const std::string& s : settings) env.push_back(s);
  return env;
}

// The program on a pseudo-terminal of 200 columns: standard input and output on it (or output
// to a file), started in `folder`.
class Terminal {
 public:
  Terminal(const fs::path& folder, const std::vector<std::string>& settings, const char* outputFile = nullptr) {
    const char* program = std::getenv("IMG_CONSOLE_PROGRAM");
    if (!program) {
      ADD_FAILURE() << "IMG_CONSOLE_PROGRAM names the program under test";
      return;
    }
    std::vector<std::string> env = Environment(settings);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(120);
      if (outputFile) {
        const int out = open(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(121);
      }
      execle(program, program, static_cast<char*>(nullptr), envp.data());
      _exit(122);
    }
    EXPECT_GT(child_, 0);
  }

  ~Terminal() {
    if (child_ > 0 && !ended_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  void Type(const std::string& keys) {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Waits (at most 10 seconds) until `text` appears on the terminal after what earlier waits
  // found; false when it does not.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::size_t at = shown_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
        ADD_FAILURE() << "not shown: \"" << text << "\"; the terminal showed:\n" << shown_;
        return false;
      }
    }
  }

  // A line typed at the prompt. The editor must be reading the terminal before keys come: keys
  // typed between two lines reach the terminal's own line editing, which takes Ctrl-R or the
  // backspace for itself. The first line waits for the first prompt; every later one for the
  // editor, after the test waited for what the line before printed (Result()), never for a
  // prompt already on the screen.
  void TypeLine(const std::string& keys) {
    if (!started_) {
      WaitFor("Exit with -exit\r\n>> ");
      started_ = true;
    }
    WaitForEditor();
    Type(keys);
  }

  // A command's output line on the terminal and the prompt that follows it on a line of its own
  // (the echo of the typed line has the quotes in it).
  bool Result(const std::string& text) { return WaitFor("\n" + text + "\r\n>> "); }

  // Waits for the program to end and returns its exit code (-1 when it did not end by itself).
  int ExitCode() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ReadSome(50);
    }
    ended_ = true;
    while (ReadSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Shown() const { return shown_; }

 private:
  // Waits (at most 10 seconds) until the editor has the terminal: the terminal's own line editing
  // is off while the editor reads a line.
  void WaitForEditor() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      termios mode{};
      if (tcgetattr(master_, &mode) == 0 && !(mode.c_lflag & ICANON)) return;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the editor never read the terminal; it showed:\n" << shown_;
        return;
      }
      ReadSome(10);
    }
  }

  // Reads what the terminal has; false once the program's side is closed.
  bool ReadSome(int milliseconds) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    shown_.append(buffer, std::size_t(n));
    return true;
  }

  int master_ = -1;
  pid_t child_ = -1;
  bool ended_ = false;
  bool started_ = false;
  std::string shown_;
  std::size_t seen_ = 0;
};

class TerminalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("img-console-terminal-" + std::to_string(getpid())) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "home");
    home_ = "HOME=" + (folder_ / "home").string();
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder_.parent_path());
  }
  fs::path HistoryFile() const { return folder_ / "home/.local/state/img-console/history"; }

  fs::path folder_;
  std::string home_;
};

TEST_F(TerminalSession, AnEditedLineRunsAsEdited) {
  Terminal t(folder_, {home_});
  // Back over the closing quote, rub out a letter, put another in the middle.
  t.TypeLine(std::string("-printString \"abcdd\"") + kLeft + kBackspace + kLeft + "X\r");
  EXPECT_TRUE(t.Result("abcXd"));
  // Home, then the line's start typed in front of what is there.
  t.TypeLine(std::string("String \"front\"") + kHome + "-print\r");
  EXPECT_TRUE(t.Result("front"));
  // Ctrl-A, Ctrl-K: the line is emptied; an empty line does nothing.
  t.TypeLine("-nosuch\x01\x0b\r");
  t.TypeLine("-exit\r");
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(t.Shown().find("Unknown command"), std::string::npos) << t.Shown();
}

TEST_F(TerminalSession, EarlierLinesComeBackAlsoInTheNextSession) {
  {
    Terminal t(folder_, {home_});
    t.TypeLine("-printString \"first\"\r");
    EXPECT_TRUE(t.Result("first"));
    t.TypeLine("-printString \"second\"\r");
    EXPECT_TRUE(t.Result("second"));
    t.TypeLine(std::string(kUp) + kUp + "\r");
    EXPECT_TRUE(t.Result("first"));
    // Ctrl-R finds an earlier line by a piece of it.
    t.TypeLine("\x12" "eco\r\r");
    EXPECT_TRUE(t.Result("second"));
    t.TypeLine("-exit\r");
    EXPECT_EQ(t.ExitCode(), 0);
  }
  ASSERT_TRUE(fs::is_regular_file(HistoryFile()));
  // The next session: the last lines were "first", "second", "first" again, "second" again and
  // -exit.
  Terminal t(folder_, {home_});
  t.TypeLine(std::string(kUp) + kUp + kUp + "\r");
  EXPECT_TRUE(t.Result("first"));
  t.TypeLine("-exit\r");
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST_F(TerminalSession, HistoryGoesToTheStateFolder) {
  const fs::path state = folder_ / "state";
  {
    Terminal t(folder_, {home_, "XDG_STATE_HOME=" + state.string()});
    t.TypeLine("-printString \"kept\"\r");
    EXPECT_TRUE(t.Result("kept"));
    t.TypeLine("-exit\r");
    EXPECT_EQ(t.ExitCode(), 0);
  }
  EXPECT_FALSE(fs::exists(HistoryFile()));
  const std::string history = ReadFile(state / "img-console/history");
  EXPECT_NE(history.find("kept"), std::string::npos) << history;
  EXPECT_EQ(fs::status(state / "img-console/history").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "what was typed is for the user alone";
}

// The history is bounded: a long history file keeps its last lines only.
TEST_F(TerminalSession, HistoryIsBounded) {
  std::string lines = "_HiStOrY_V2_\n";
  for (int i = 0; i < 3000; ++i) lines += "-printString\\040\"line" + std::to_string(i) + "\"\n";
  WriteFile(HistoryFile(), lines);
  {
    Terminal t(folder_, {home_});
    t.TypeLine(std::string(kUp) + "\r");
    EXPECT_TRUE(t.Result("line2999"));
    t.TypeLine("-exit\r");
    EXPECT_EQ(t.ExitCode(), 0);
  }
  const std::string history = ReadFile(HistoryFile());
  EXPECT_NE(history.find("\"line2999\""), std::string::npos);
  EXPECT_EQ(history.find("\"line1000\""), std::string::npos);
  EXPECT_LT(history.size(), 40000u);
}

TEST_F(TerminalSession, HistoryCanBeTurnedOff) {
  {
    Terminal t(folder_, {home_, "IMG_CONSOLE_NO_HISTORY=1"});
    t.TypeLine("-printString \"once\"\r");
    EXPECT_TRUE(t.Result("once"));
    // Within the session the line still comes back.
    t.TypeLine(std::string(kUp) + "\r");
    EXPECT_TRUE(t.Result("once"));
    t.TypeLine("-exit\r");
    EXPECT_EQ(t.ExitCode(), 0);
  }
  EXPECT_FALSE(fs::exists(HistoryFile()));
  EXPECT_FALSE(fs::exists(folder_ / "home/.local"));
}

// A history that cannot be read or written changes nothing that is shown.
TEST_F(TerminalSession, UnusableHistoryIsIgnoredSilently) {
  WriteFile(folder_ / "not-a-folder", "x");
  Terminal t(folder_, {home_, "XDG_STATE_HOME=" + (folder_ / "not-a-folder").string()});
  t.TypeLine("-printString \"works\"\r");
  EXPECT_TRUE(t.Result("works"));
  t.TypeLine(std::string(kUp) + "\r");
  EXPECT_TRUE(t.Result("works"));
  t.TypeLine("-exit\r");
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_TRUE(t.Shown().find("rror") == std::string::npos && t.Shown().find("arning") == std::string::npos &&
              t.Shown().find("history") == std::string::npos)
      << t.Shown();
}

TEST_F(TerminalSession, TabCompletesCommandsEntriesAndPaths) {
  WriteFile(folder_ / "my files/car.dff", std::string(3000, 'c'));
  WriteFile(folder_ / "my files/cars/infernus.dff", std::string(5000, 'i'));
  Terminal t(folder_, {home_});
  // A command name.
  t.TypeLine("-crea\t\"x.img\" \"2\"\r");
  EXPECT_TRUE(t.Result("Archive \"x.img\" created."));
  // A path with a blank in it, folder by folder ("my files/", then what "c" begins: "car"); the
  // file's name closes the quote.
  t.TypeLine("-import \"my\tc\t.\t\r");
  EXPECT_TRUE(t.Result("Imported file: car.dff"));
  // The same way written with backslashes.
  t.TypeLine("-ADD \"my files\\\\cars\ti\t\r");
  EXPECT_TRUE(t.Result("Added new file: infernus.dff"));
  // An entry name of the open archive, and a second argument begun by Tab.
  t.TypeLine("-export \"INF\t\tout\"\r");
  EXPECT_TRUE(t.Result("File infernus.dff exported successfully"));
  // Every message ends its line, so the prompt starts its own ...
  t.TypeLine("-getAmountOfUnusedSpace\r");
  EXPECT_TRUE(t.Result("Amount of unused space: 0 bytes"));
  // ... and when several commands fit, they are listed below the line, which is drawn again under
  // them as typed, over nothing that was printed.
  t.TypeLine("-ex\t");
  EXPECT_TRUE(t.WaitFor("-exportMatching"));
  EXPECT_TRUE(t.WaitFor(">> -ex"));
  t.Type("it\r");
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_EQ(ReadFile(folder_ / "out/infernus.dff").substr(0, 5000), std::string(5000, 'i'));
  EXPECT_NE(t.Shown().find("\nAmount of unused space: 0 bytes\r\n>> -ex"), std::string::npos) << t.Shown();
  EXPECT_EQ(t.Shown().find("bytes>> "), std::string::npos) << t.Shown();
}

TEST_F(TerminalSession, MistypedCommandGetsAHint) {
  Terminal t(folder_, {home_});
  t.TypeLine("-lis\r");
  EXPECT_TRUE(t.Result("Error: Unknown command: -lis (did you mean -list?)"));
  t.TypeLine("-exit\r");
  EXPECT_EQ(t.ExitCode(), 0);
}

// Typed at a terminal but printed to a file: the file gets exactly what piped input gives, the
// prompts as they always were and nothing of the terminal's.
TEST_F(TerminalSession, OutputToAFileIsAsFromAPipe) {
  const std::string typed = "-printString \"one\"\n-lis\n-exit\n";
  {
    Terminal t(folder_, {home_}, "terminal-out.txt");
    t.Type(typed);
    EXPECT_EQ(t.ExitCode(), 0);
  }
  WriteFile(folder_ / "typed.txt", typed);
  const std::string command = "cd '" + folder_.string() + "' && HOME='" + (folder_ / "home").string() + "' '" +
                              std::getenv("IMG_CONSOLE_PROGRAM") + "' < typed.txt > pipe-out.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string fromPipe = ReadFile(folder_ / "pipe-out.txt");
  EXPECT_EQ(ReadFile(folder_ / "terminal-out.txt"), fromPipe);
  EXPECT_NE(fromPipe.find("\nInteractive Mode. For help, type in -help. Exit with -exit\n"
                          ">> one\n"
                          ">> Error: Unknown command: -lis (did you mean -list?)\n"
                          ">> "),
            std::string::npos)
      << fromPipe;
  EXPECT_FALSE(fs::exists(HistoryFile())) << "no history without a terminal";
}

}  // namespace
