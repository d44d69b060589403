// Script-level cases of img-console, run against the program named by IMG_CONSOLE_PROGRAM (the
// Linux program natively, the Windows program under Wine: both must give the same output).
#include <gtest/gtest.h>

#include "ScriptRunner.h"

namespace cases {
namespace {

// A script line of 300 characters: a text to print, blanks and what looks like a command, all one
// line: the text after the argument is named in a warning, never run.
std::string LongLine() {
  // The opening `-printString "` takes 14 characters, then come 200 letters and the closing quote,
  // 215 in all. The quoted argument ends there, so whatever follows on the same line is left-over
  // text and no part of what is printed.
  std::string first = "-printString \"" + std::string(200, 'A') + "\"";
  // Blanks fill offsets 215 to 254, so the second part starts at offset 255, as the 256th
  // character of the line. This works only while the first part has at most 255 characters: resize
  // cuts a longer string, which would lose the closing quote and turn the case into one about an
  // unterminated string. With 215 characters it adds 40 blanks.
  first.resize(255, ' ');
  std::string second = "-nosuchcommand";
  // The 14 characters of the name grow to 45, 31 of them blanks, which brings the line to 255 + 45
  // = 300. The expected warning stops right after the name, so the case also holds that these
  // blanks at the end of the line are not repeated in the message.
  second.resize(45, ' ');
  // The only line break in the result, which is therefore 301 bytes long and counts as a single
  // script line. The case puts it second in the script and expects the complaint about the `/x`
  // that follows as "(3): "; a reader that took the long line in pieces and counted each piece
  // would report a higher number there.
  return first + second + "\n";
}

// The output expected for -help, which the "help" case types as -HELP to show that the case of a
// command name does not matter. It is a raw string, so a doubled backslash in it is two characters
// in the output too: the reader sees paths in the form to type. The text starts right after the
// opening parenthesis, without a line break, and ends with one. New wording in the program's help
// has to be repeated here, and a closing parenthesis followed at once by a double quote would end
// the literal early.
const char kHelp[] = R"(  Commands (Script and Interactive)
    -open "path\\to\\filename.img"
      Opens IMG archive
    -create "path\\to\\filename.img" "2"
      Creates IMG archive. The second parameter is archive version.
    -openOrCreate "path\\to\\filename.img" "2"
      Opens IMG archive if exists or creates archive if it does not exist. The second parameter is archive version.
    -rebuild
      Rebuilds IMG archive always when executed.
    -rebuildIfMoreUselessSpaceThan 31457280
      Rebuilds IMG archive only when amount of useless space is greater than specified amount of bytes. More than 30 MB in example.
    -rebuildIfArchiveWasModified
      Rebuilds IMG archive only if archive was modified in any way. Archive was modified if e.g some files were imported/removed/renamed.
    -rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified 31457280
      Rebuilds IMG archive only if archive was modified in any way / if there is more useless space specified value.
    -add "path\\to\\filename.dff"
      Adds a file, it will always add a file, even though it may already exists. It won't replace existing file.
    -import "path\\to\\filename.dff"
      Imports file - file will be added if not exists or replaced if it exists.
    -importFromDirectory "path\\to\\directory\\"
      Imports files from specified directory - files will be added if they don't exist or replaced if they exist.
    -export "filename.dff" "path\\to\\export\\"
      Exports file.
    -exportAll "path\\to\\export\\"
      Exports all files to specified directory.
    -delete "filename.dff"
      Deletes file from archive
    -rename "oldname.dff" "newname.dff"
      Renames file.
    -getAmountOfUnusedSpace
      Returns amount of unused space in IMG archive
    -printString "message to print"
      Prints message, useful for script mode.
    -close
      Closes handle of IMG archive
    -exit
      Quits quillmoss IMG console, process is terminated.

  IMG versions:
    "1" - GTA III, GTA VC, GTA III Mobile
    "2" - GTA SA

  String escape characters:
    \a - Bell (alert)
    \b - Backspace
    \f - Formfeed
    \n - New line
    \r - Carriage return
    \t - Horizontal tab
    \v - Vertical tab
    \" - Double quotation mark
    \\ - Backslash
    \xhh - ASCII character in hexadecimal notation, where hh is the number of character

  Looking at archives, and sets of files (patterns: * any characters, ? one character, case ignored):
    -list "*.dff" - Lists entries (all without a pattern): name, offset and size in sectors, size in bytes for version 3.
    -info - Shows version, number of entries, file size, header size, unused space and the largest hole.
    -verify - Checks the directory: overlaps, entries past the end or in the directory area, duplicate or faulty names, empty entries.
    -exportMatching "*.dff" "path\\to\\export\\" - Exports every file whose name matches the pattern.
    -deleteMatching "*.dff" - Deletes every file whose name matches the pattern.

  Scripts and safety:
    A script ends with exit code 1 when any command reported an error or the script could not be opened, else 0.
    -rename to a name that cannot be stored (over 23 characters in versions 1 and 2) is an error and changes nothing.
    A backslash in a path is written \\ or /; a backslash before a letter that is no escape stays a backslash.
    A path may not hold control characters (a single backslash before a, b, f, n, r, t or v makes one).
    A line may be of any length; text after a command's arguments is ignored with a warning.

  Mods (changes that can be taken out again; what they replaced is kept in "<archive>.mods" beside the archive):
    -beginMod "name" - Every change until -endMod belongs to the mod of that name (at most 64 characters).
    -endMod - Ends the mod; -close, opening another archive or the end of the script end it too.
    -uninstallMod "name" - Puts back every entry the mod touched as it was before it; later mods keep their bytes.
    -listMods - Lists the installed mods and the entries that two or more mods touched.

  Mods by folder (each sub-folder of the game folder's "mods" folder is one mod):
    -syncMods "GAME FOLDER" - Installs new and changed mod folders, takes out the ones that are gone, and prints what it did.
    -previewMods "GAME FOLDER" - Says what -syncMods would change; changes nothing.
    Both also run from the command line: img-console -syncMods "GAME FOLDER" (exit code 1 when anything could not be done).
)";

// The output expected when the command line asks for help and when it is not understood; the exit
// code tells the two apart. The cases with --help, -h and /? expect 0, while -Script in the wrong
// case, an archive named alone and a word too many after the script's path expect 2. In the cases
// where such a command line comes with a script that would create a.img, the archive must also be
// absent afterwards, which shows that nothing ran before the usage was printed.
const char kUsage[] = R"(Usage:
  img-console                  commands typed after the prompt (-help lists them)
  img-console -script PATH     runs the commands of a script file
  img-console -syncMods "GAME FOLDER"     puts the game folder's mods folder into its archives
  img-console -previewMods "GAME FOLDER"  says what -syncMods would change, changing nothing
  img-console --help           shows this text (also -h and /?)
  img-console PATH.txt         runs a script file named alone (one dropped on the program)
)";

// The same archive with the record at `index` moved to sector 0, inside the directory area (the
// header stays intact: only the record's offset changes).
std::string EntryInDirectoryArea(std::string archive, std::size_t index) {
  // The header takes 8 bytes and each record 32, and a record starts with its 4-byte offset in
  // sectors. For index 3 the bytes 8 + 32 * 3 = 104 to 107 become zero. Four bytes replace four,
  // so what follows keeps its place. The zeros come from a count and a character, because a
  // literal of zeros passed without a length would be read as an empty string and the replace
  // would then remove the bytes. The index has to name an existing record, or data further on is
  // overwritten.
  archive.replace(8 + 32 * index, 4, std::string(4, '\0'));
  // The parameter is a copy, so the caller's archive stays as it was. In list_info_and_verify this
  // moves the fourth record, x.col, from sector 10 to sector 0: -list then shows offset 0 for it,
  // and -verify reports that it begins at byte 0, inside a directory area of 328 bytes. Sector 10
  // does not turn into a hole, since big.dff claims the sectors from 7 onwards.
  return archive;
}

// `count` lines that each begin with `prefix`.
std::string Lines(const std::string& prefix, int count) {
  // Starts empty, so a count of zero gives an empty string, which adds nothing to the expected
  // output it is joined to.
  std::string text;
  // The `*` stands for the rest of the line, which the case leaves open, and the prefix has to
  // match as written. Lines("Zero size: ", 2) gives "Zero size: *" twice, each with its line
  // break. This suits long reports on sample archives, where the kind and the number of problems
  // matter and their details would only fill pages.
  for (int i = 0; i < count; ++i) text += prefix + "*\n";
  // The result holds the lines next to each other, so it also fixes their order relative to the
  // text around them. In verify_real_archives_of_other_tools the counts have to agree with the
  // total printed at the end: 54 past the end, 3 written out in full, then 4, 2, 11, 13 and 2 make
  // the "89 problems found". Whoever changes one of these counts has to change the total as well.
  return text;
}

// The data as an export gives it back. Versions 1 and 2 of the archive record a size in sectors of
// 2048 bytes, not in bytes, so the original length of a file is lost on import and the exported
// copy is as long as its sectors. A file of 10 bytes comes back with 2048 bytes, which is why most
// content checks after an export wrap their pattern in this call.
std::string Padded(const std::string& data, std::size_t sectors) {
  // For 3000 bytes and 2 sectors the filler is 4096 - 3000 = 1096 bytes, and data that fills its
  // sectors exactly gets none. The sector count must be large enough for the data: the subtraction
  // is unsigned, so a count that is too small wraps round to a huge length instead of going below
  // zero. The right count is the size divided by 2048, rounded up: 5000 bytes need 3.
  return data + Zeros(sectors * 2048 - data.size());
}

// Another tool's layout: 63 entries of one sector from sector 1, so that the first one begins
// inside what this program counts as the header area (2056 bytes) and the unused count wraps.
std::string HeaderAreaArchive() {
  // The real directory is 8 + 32 * 63 = 2024 bytes and fits into sector 0, so data may begin at
  // sector 1. The program counts room for one record more, 8 + 32 * 64 = 2056 bytes, which is 8
  // bytes past the start of sector 1. With 62 entries that sum would be 2024 and no overlap would
  // arise, so the number 63 is what makes this archive special.
  std::vector<Record> records;
  // Entry i lies at sector 1 + i and is one sector long, so the entries follow each other from
  // sector 1 to sector 63 without a gap. The fill letter starts again at 'A' after 26 entries, so
  // e0.dff and e26.dff hold the same bytes, while the names stay distinct. The two casts spell out
  // conversions from int, since a braced list does not accept one that narrows a value known only
  // at run time.
  for (int i = 0; i < 63; ++i)
    records.push_back({"e" + std::to_string(i) + ".dff", std::uint32_t(1 + i), 1, char('A' + i % 26)});
  // One directory sector and 63 data sectors make 64, so the file ends where the last entry ends.
  // The program takes the header area as 2 sectors, and 64 - 2 - 63 gives -1 sector: the -2048
  // bytes that the threshold case expects as unused space. Compared as an unsigned number this is
  // larger than 0x7FFFFFFF, so the archive is rebuilt. The data then starts at sector 2, the file
  // grows to 4096 + 63 * 2048 bytes and the unused space becomes 0.
  return Version2Archive(records, 64 * 2048);
}

// A name as -list shows it: bytes above 0x7E as \xhh.
std::string Listed(const std::string& name) {
  // Lower-case digits, since the program's listing writes escapes such as \xff that way and the
  // expected text is compared with it letter by letter.
  static const char kHex[] = "0123456789abcdef";
  // Grows by one character for a plain byte and by four for an escaped one. In UTF-8 carro_é.dff
  // has 12 bytes, two of them for the é, and becomes 10 + 2 * 4 = 18 characters. In the ANSI code
  // page it has 11 bytes and becomes 10 + 4 = 14. The same name on disk is thus listed differently
  // depending on the encoding of the script that imported it.
  std::string text;
  // Goes through bytes, not characters, so a letter of several bytes gives one escape for each of
  // its bytes. The é in UTF-8 becomes \xc3\xa9, and the six Cyrillic letters of машина become
  // twelve escapes. No decoding takes place, so bytes that are not valid UTF-8 are handled like
  // the others.
  for (const char c : name) {
    // Plain char may be signed, and then a byte such as 0xC3 is a negative number. It would pass
    // the comparison below as a small value and be copied unescaped, and shifting it would give an
    // index outside the digit table. The cast brings it into the range 0 to 255 first.
    const unsigned char u = static_cast<unsigned char>(c);
    // 0x7F, the delete character, falls on the escaping side, and 0x7E, the tilde, is the last
    // byte copied as it is. Bytes below 0x20 are copied too, although -list escapes those as well,
    // so this helper is meant for names without control characters. The cases that have such names
    // write the escapes out by hand, as in esc\x1b[2J.dff.
    if (u < 0x7F) {
      text += c;
    } else {
      // Two characters, a backslash and an x. The expected output holds the escape as visible
      // text, not the byte it stands for.
      text += "\\x";
      // The upper four bits choose the first digit. For 0xE9 the shift gives 14, which is 'e'. The
      // value lies between 0 and 15 because u is an unsigned byte, so the index stays inside the
      // sixteen digits.
      text += kHex[u >> 4];
      // The lower four bits choose the second digit: 0xE9 & 15 is 9, so the byte ends up as \xe9.
      // Both digits are written for every escaped byte, so an escape has a fixed width of four
      // characters.
      text += kHex[u & 15];
    }
  }
  // An empty name gives an empty string. Only the name itself is returned, so callers add " *" and
  // a line break for the offset and sector columns that follow it in the table.
  return text;
}

// A line of `length` characters (its line break not counted) that prints a text, then a line with a
// mistake: the long line is one line, and the mistake is reported with its own line number.
Case LongLineCase(const char* name, std::size_t length, bool typed = false) {
  // The command with its blank and opening quote takes 14 characters and the closing quote 1, so
  // length - 15 letters bring the line to exactly `length`. For 255 that is 240 letters, for 256
  // it is 241. The length has to be at least 15, because the subtraction is unsigned and would
  // wrap round below that. The cases use 255 and 256 to stand on both sides of that size, and then
  // far longer lines.
  const std::string text(length - 15, 'L');
  // The text holds nothing but the letter L, with no quote and no backslash, so no escape changes
  // its length and the whole of it must come back as one line of output.
  const std::string line = "-printString \"" + text + "\"";
  // A typed session prints this prompt before it reads a command, and a script run prints none.
  // Because the prompt is empty for scripts, one expression below builds the expected output for
  // both modes.
  const std::string prompt = typed ? ">> " : "";
  Case c = {name, {}, line + "\n-nosuch\n-printString \"after\"\n",
            std::string(typed ? "\nInteractive Mode. For help, type in -help. Exit with -exit\n" : "") + prompt + text +
                "\n" + prompt + (typed ? "" : "(2): ") + "Error: Unknown command: -nosuch (-help lists the commands)\n" +
                prompt + "after\n" + prompt,
            {}};
  // Set by name after the braces, because the field comes behind the script's path and the command
  // line in the positional order. Those two keep the defaults of Case this way and need not be
  // repeated here.
  c.interactive = typed;
  // Returned by value and placed straight into the table of AllCases, where one script run has a
  // length of 255, 256, 4096 or 100000 characters and one typed session has 100000.
  return c;
}

// An install script as Notepad saves it (with or without a byte-order mark, in UTF-8 or in the ANSI
// code page): it creates an archive in a folder named `folder`, imports the file `file` from that
// folder, lists the archive and exports the file into a new folder beside the archive. `folder` and `file` are written in
// the script's encoding; `diskFolder` and `diskFile` are the same names as UTF-8, where the case
// lays them out. Paths are written the Windows way, with backslashes, on every system.
Case InstallScript(const char* name, const std::string& start, const std::string& folder,
                   const std::string& file, const std::string& diskFolder, const std::string& diskFile,
                   bool typed = false, bool windows1252 = false) {
  const std::string script = start +
                             "-create \"" + folder + "\\\\x.img\" \"2\"\n"
                             "-import \"" + folder + "\\\\" + file + "\"\n"
                             "-list\n"
                             "-export \"" + file + "\" \"" + folder + "\\\\out\"\n"
                             "-close\n";
  // As in LongLineCase, the prompt is empty for a script run, so the expected output below serves
  // both modes. In a typed session it stands before the answer to each of the five commands and
  // once more at the end.
  const std::string prompt = typed ? ">> " : "";
  // Messages repeat the folder and file name in the bytes the script used, so the expected text is
  // built from `folder` and `file` and not from their names on disk. Only the -list row goes
  // through Listed, because that command alone escapes the bytes here. The path shows a single
  // backslash, as the escape has been resolved by then. The listing is one prompt followed by
  // three lines: the column titles, the entry and the total, with `*` in place of the column
  // contents.
  const std::string output = std::string(typed ? "\nInteractive Mode. For help, type in -help. Exit with -exit\n" : "") +
                             prompt + "Archive \"" + folder + "\\x.img\" created.\n" +
                             prompt + "Imported file: " + file + "\n" +
                             prompt + "Name *\n" + Listed(file) + " *\n" + "Total: 1 entry, 1 sector\n" +
                             prompt + "File " + file + " exported successfully\n" +
                             prompt + "Archive closed\n" + prompt;
  // The entry keeps the name's bytes as the script gave them (-list shows them).
  Case c = {name,
            {File(diskFolder + "/" + diskFile, std::string(2048, 'C'))},
            script,
            output,
            {SizeIs(diskFolder + "/x.img", 2 * 2048),
             ContentIs(diskFolder + "/out/" + diskFile, std::string(2048, 'C'))}};
  // Only the case typed_utf8_with_byte_order_mark sets this. It feeds the same commands, with the
  // mark in front, as typed input and expects the first command to be understood there just as in
  // a script file.
  c.interactive = typed;
  // Tells the runner that the script's bytes are in the ANSI code page. The one case that sets it
  // writes Á as the single byte \xC1 and é as \xE9, while the names on disk stay UTF-8, so the
  // program has to convert them to find the folder. In such literals the character after the
  // escape matters: \xC1rea works because r is no hexadecimal digit, whereas a following letter
  // from a to f would be taken into the number.
  c.windows1252 = windows1252;
  // The checks built above hold for every encoding: the archive takes 2 * 2048 bytes, one sector
  // for the directory and one for the file, and the exported copy equals the 2048 bytes laid out.
  // The file fills its sector exactly, so no padding comes into the comparison.
  return c;
}

// The table of cases, built on the first call and kept until the program ends. Sizes in it follow
// from whole sectors: the directory of a small version-2 archive takes one sector and each file
// its size rounded up, so importing 3000 bytes gives 1 + 2 = 3 sectors. The largest file accepted,
// 134215680 bytes, is 65535 sectors, and one byte more is refused. When a pattern or file size is
// changed, the sector counts in that row's listing, unused space and size checks have to be worked
// out again.
const std::vector<Case>& AllCases() {
  static const std::vector<Case> all = {
      {"create_import_export",
       {File("a.dff", Pattern(3000, 1))},
       "-create \"a.img\" \"2\"\n"
       "-import \"a.dff\"\n"
       "-getAmountOfUnusedSpace\n"
       "-export \"a.dff\" \"out\"\n"
       "-close\n",
       "Archive \"a.img\" created.\n"
       "Imported file: a.dff\n"
       "Amount of unused space: 0 bytes\n"
       "File a.dff exported successfully\n"
       "Archive closed\n",
       {SizeIs("a.img", 3 * 2048), ContentIs("out/a.dff", Padded(Pattern(3000, 1), 2))}},

      {"paths_relative_to_the_script",
       {File("sub/data/a.dff", Pattern(10, 2))},
       "-create \"a.img\" \"2\"\n"
       "-import \"data/a.dff\"\n",
       "Archive \"a.img\" created.\n"
       "Imported file: a.dff\n",
       {SizeIs("sub/a.img", 2 * 2048), Absent("a.img")},
       "sub/build.txt"},

      {"line_numbers_pieces_and_exit",
       {},
       "-create \"a.img\" \"2\"\n" + LongLine() +
           "/x\n"
           "-exit\n"
           "-printString \"x\"\n"
           "-close\n"
           "// a comment\n"
           "\n"
           "   \t\n"
           "-\n"
           "-printString \"never closed\n",
       "Archive \"a.img\" created.\n" + std::string(200, 'A') +
           "\n"
           "(2): Warning: -printString expects a quoted argument: -printString \"message to print\"; the rest of "
           "the line is ignored: -nosuchcommand\n"
           "(3): Error: '-' expected, but '/' found. (a command begins with '-', as in -help; a line that begins "
           "with // is a comment)\n"
           "x\n"
           "(6): Error: Archive isn't opened, can't close\n"
           "(10): Error: Command name not found. (the name follows the '-' without a blank, as in -help)\n"
           "(11): Error: Unterminated string (-printString expects a quoted argument: -printString \"message to "
           "print\")\n",
       {SizeIs("a.img", 2048)}},

      {"windows_line_ends",
       {},
       "-create \"a.img\" \"2\"\r\n-printString \"x\"\r\n\r\n-close\r\n",
       "Archive \"a.img\" created.\n"
       "x\n"
       "Archive closed\n",
       {SizeIs("a.img", 2048)}},

      // A switch in another case is not understood: the usage, exit code 2, nothing runs.
      {"script_switch_is_case_sensitive",
       {},
       "-create \"a.img\" \"2\"\n",
       kUsage,
       {Absent("a.img")},
       "script.txt",
       "-Script script.txt", false, 2},

      {"script_switch_without_path", {}, "", "\nNo argument (path) for -script found\n", {},
       "script.txt", "-script", false, 1},

      {"script_that_cannot_be_opened", {}, "",
       "\n\nError: Unable to open script file missing.txt\n", {}, "script.txt",
       "-script missing.txt"},

      // Exit codes: 1 once any command of a script reported an error, also when later commands
      // succeed; warnings alone leave 0.
      {"exit_code_1_after_an_error_in_a_script",
       {File("a.dff", Pattern(10, 5))},
       "-import \"a.dff\"\n"
       "-create \"x.img\" \"2\"\n"
       "-import \"a.dff\"\n",
       "(1): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "Archive \"x.img\" created.\n"
       "Imported file: a.dff\n",
       {SizeIs("x.img", 2 * 2048)}, "script.txt", "", false, 1},

      {"exit_code_0_after_warnings_only",
       {File("a.dff", Pattern(10, 5))},
       "-create \"x.img\" \"2\"\n"
       "-save\n"
       "-printString \"\\q\"\n",
       "Archive \"x.img\" created.\n"
       "(2): Warning: -save command isn't currently implemented to quillmoss IMG Console, it may be implemented later\n"
       "(3): Warning: 'q' : unrecognized character escape sequence\n"
       "\\q\n",
       {SizeIs("x.img", 2048)}, "script.txt", "", false, 0},

      // The .dir of a version-1 pair opened by mistake: refused, and nothing is written to it.
      {"version1_directory_file_is_refused",
       {File("v1.dir", std::string("\0\0\0\0\x01\0\0\0zero.dff", 16) + Zeros(16)),
        File("v1.img", std::string(2048, 'Z')), File("a.dff", Pattern(10, 6))},
       "-open \"v1.dir\"\n"
       "-import \"a.dff\"\n",
       "(1): Error: Unable to open IMG archive named \"v1.dir\"\n"
       "(1): Error: \"v1.dir\" is the directory file of a version-1 archive: open the archive by its data file (.img) (the path resolved to *\n"
       "(2): Error: This command requires archive to be opened, it isn't opened currently.\n",
       {ContentIs("v1.dir", std::string("\0\0\0\0\x01\0\0\0zero.dff", 16) + Zeros(16)),
        ContentIs("v1.img", std::string(2048, 'Z'))}},

      {"help", {}, "-HELP\n", kHelp, {}},

      {"add_keeps_both_import_replaces_first",
       {File("a.dff", Pattern(100, 3)), File("new/A.DFF", Pattern(5000, 4))},
       "-create \"x.img\" \"2\"\n"
       "-add \"a.dff\"\n"
       "-add \"a.dff\"\n"
       "-import \"new/A.DFF\"\n"
       "-exportAll \"out\"\n"
       "-export \"a.dff\" \"first\"\n",
       "Archive \"x.img\" created.\n"
       "Added new file: a.dff\n"
       "Added new file: a.dff\n"
       "(4): Warning: File A.DFF already exists in archive, overwriting it\n"
       "Imported file: A.DFF\n"
       "File a.dff exported successfully.\n"
       "File a.dff exported successfully.\n"
       "File a.dff exported successfully\n",
       {ContentIs("out/a.dff", Padded(Pattern(100, 3), 1)),
        ContentIs("first/a.dff", Padded(Pattern(5000, 4), 3)), SizeIs("x.img", 6 * 2048)}},

      {"size_limit_of_disk_files",
       {Sparse("big.bin", 134215681), Sparse("exact.bin", 134215680)},
       "-create \"x.img\" \"2\"\n"
       "-import \"big.bin\"\n"
       "-add \"big.bin\"\n"
       "-import \"exact.bin\"\n"
       "-getAmountOfUnusedSpace\n",
       "Archive \"x.img\" created.\n"
       "(2): Error: Size of file \"big.bin\" is too big to store in IMG archive.\n"
       "(2): Error: Unable to read file big.bin (the path resolved to *big.bin\")\n"
       "(3): Error: Size of file \"big.bin\" is too big to store in IMG archive.\n"
       "(3): Error: Unable to read file big.bin (the path resolved to *big.bin\")\n"
       "Imported file: exact.bin\n"
       "Amount of unused space: 0 bytes\n",
       {SizeIs("x.img", 2048 + 134215680ull)}},

      {"unreadable_files_and_long_names",
       {Folder("folder.dff"), File("abcdefghijklmnopqrstuvwx.dff", "x")},
       "-create \"x.img\" \"2\"\n"
       "-import \"missing.dff\"\n"
       "-add \"folder.dff\"\n"
       "-import \"abcdefghijklmnopqrstuvwx.dff\"\n",
       "Archive \"x.img\" created.\n"
       "(2): Error: Unable to read file missing.dff (the path resolved to *missing.dff\")\n"
       "(3): Error: Unable to read file folder.dff (the path resolved to *folder.dff\")\n"
       "(4): Error: File read from disk, but cannot import file abcdefghijklmnopqrstuvwx.dff\n"
       "(4): Error: *\n",
       {SizeIs("x.img", 2048)}},

      {"numbered_placement_files_stay_in_name_order",
       {File("road1.ipl", Pattern(10, 11)), File("road2.ipl", Pattern(20, 12)),
        File("road9.ipl", Pattern(30, 13)), File("road3.ipl", Pattern(40, 14))},
       "-create \"x.img\" \"2\"\n"
       "-add \"road1.ipl\"\n"
       "-add \"road2.ipl\"\n"
       "-add \"road9.ipl\"\n"
       "-rename \"road9.ipl\" \"road10.ipl\"\n"
       "-add \"road3.ipl\"\n"
       "-exportAll \"out\"\n",
       "Archive \"x.img\" created.\n"
       "Added new file: road1.ipl\n"
       "Added new file: road2.ipl\n"
       "Added new file: road9.ipl\n"
       "Renamed file road9.ipl to road10.ipl\n"
       "Added new file: road3.ipl\n"
       "File road1.ipl exported successfully.\n"
       "File road2.ipl exported successfully.\n"
       "File road3.ipl exported successfully.\n"
       "File road10.ipl exported successfully.\n",
       {ContentIs("out/road10.ipl", Padded(Pattern(30, 13), 1)),
        ContentIs("out/road3.ipl", Padded(Pattern(40, 14), 1)),
        SizeIs("x.img", 5 * 2048)}},

      {"delete_leaves_a_hole_that_is_used_again",
       {File("a.dff", Pattern(100, 21)), File("b.dff", Pattern(5000, 22)),
        File("c.dff", Pattern(100, 23)), File("d.dff", Pattern(6000, 24))},
       "-create \"x.img\" \"2\"\n"
       "-add \"a.dff\"\n"
       "-add \"b.dff\"\n"
       "-add \"c.dff\"\n"
       "-delete \"B.DFF\"\n"
       "-getAmountOfUnusedSpace\n"
       "-add \"d.dff\"\n"
       "-getAmountOfUnusedSpace\n"
       "-delete \"b.dff\"\n"
       "-export \"d.dff\" \"out\"\n",
       "Archive \"x.img\" created.\n"
       "Added new file: a.dff\n"
       "Added new file: b.dff\n"
       "Added new file: c.dff\n"
       "Removed file B.DFF\n"
       "Amount of unused space: 6144 bytes\n"
       "Added new file: d.dff\n"
       "Amount of unused space: 0 bytes\n"
       "(9): Error: File b.dff does not exist in archive.\n"
       "File d.dff exported successfully\n",
       {SizeIs("x.img", 6 * 2048), ContentIs("out/d.dff", Padded(Pattern(6000, 24), 3))}},

      {"smaller_data_replaces_in_place_and_the_file_shrinks",
       {File("a.dff", Pattern(5000, 25)), File("new/a.dff", Pattern(2048, 26))},
       "-create \"x.img\" \"2\"\n"
       "-add \"a.dff\"\n"
       "-import \"new/a.dff\"\n"
       "-getAmountOfUnusedSpace\n"
       "-export \"a.dff\" \"out\"\n"
       "-delete \"a.dff\"\n"
       "-rebuild\n"
       "-getAmountOfUnusedSpace\n",
       "Archive \"x.img\" created.\n"
       "Added new file: a.dff\n"
       "(3): Warning: File a.dff already exists in archive, overwriting it\n"
       "Imported file: a.dff\n"
       "Amount of unused space: 0 bytes\n"
       "File a.dff exported successfully\n"
       "Removed file a.dff\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "Amount of unused space: 0 bytes\n",
       {SizeIs("x.img", 2048), ContentIs("out/a.dff", Pattern(2048, 26))}},

      {"rename",
       {File("a.dff", Pattern(10, 31))},
       "-create \"x.img\" \"2\"\n"
       "-add \"a.dff\"\n"
       "-rename \"a.dff\" \"abcdefghijklmnopqrst.dff\"\n"
       "-rename \"A.DFF\" \"b.dff\"\n"
       "-rename \"a.dff\" \"c.dff\"\n"
       "-exportAll \"out\"\n",
       "Archive \"x.img\" created.\n"
       "Added new file: a.dff\n"
       "(3): Error: Unable to rename file a.dff\n"
       "(3): Error: Name is longer than 23 characters\n"
       "Renamed file A.DFF to b.dff\n"
       "(5): Error: File a.dff does not exist in archive.\n"
       "File b.dff exported successfully.\n",
       {ContentIs("out/b.dff", Padded(Pattern(10, 31), 1))}},

      {"export_uses_the_typed_name_and_creates_folders",
       {File("a.dff", Pattern(10, 41))},
       "-create \"x.img\" \"2\"\n"
       "-add \"a.dff\"\n"
       "-export \"A.DFF\" \"out\"\n"
       "-export \"a.dff\" \"deep/er/folder\"\n"
       "-export \"missing.dff\" \"out\"\n"
       "-export \"a.dff\" \"a.dff\"\n",
       "Archive \"x.img\" created.\n"
       "Added new file: a.dff\n"
       "File A.DFF exported successfully\n"
       "File a.dff exported successfully\n"
       "(5): Error: File missing.dff does not exist in archive.\n"
       "(6): Error: Unable to open or create directory \"a.dff\". (the path resolved to *a.dff\")\n",
       {ContentIs("out/A.DFF", Padded(Pattern(10, 41), 1)),
        SizeIs("deep/er/folder/a.dff", 2048), Absent("missing.dff")}},

      {"export_all_writes_whole_sectors_and_counts_unused_space",
       {File("crafted.img", Version2Archive({{"three.dff", 1, 3, 'T'}}, 5 * 2048))},
       "-open \"crafted.img\"\n"
       "-getAmountOfUnusedSpace\n"
       "-exportAll \"out\"\n",
       "Archive \"crafted.img\" opened.\n"
       "Amount of unused space: 2048 bytes\n"
       "File three.dff exported successfully.\n",
       {ContentIs("out/three.dff", std::string(3 * 2048, 'T'))}},

      {"export_all_writes_only_inside_the_chosen_folder",
       {File("crafted.img",
             Version2Archive({{"good.dff", 1, 1, 'G'},
                              {"../evil.dff", 2, 1, 'E'},
                              {"sub/x.dff", 3, 1, 'S'},
                              {"sub\\y.dff", 4, 1, 'S'},
                              {"c:z.dff", 5, 1, 'C'},
                              {"/abs.dff", 6, 1, 'A'},
                              {"..", 7, 1, 'D'},
                              {".", 8, 1, 'D'},
                              {"last.dff", 9, 1, 'L'}},
                             10 * 2048))},
       "-open \"crafted.img\"\n"
       "-exportAll \"out\"\n",
       "Archive \"crafted.img\" opened.\n"
       "File good.dff exported successfully.\n"
       "(2): Error: Entry name \"../evil.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"sub/x.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"sub\\y.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"c:z.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"/abs.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"..\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \".\" is not a plain file name, not exported\n"
       "File last.dff exported successfully.\n",
       {ContentIs("out/good.dff", std::string(2048, 'G')),
        ContentIs("out/last.dff", std::string(2048, 'L')), Absent("evil.dff"),
        Absent("out/sub"), Absent("out/sub\\y.dff"), Absent("out/c"), Absent("sub")}},

      {"import_from_directory",
       {File("dir/b.dff", Pattern(10, 51)), File("dir/A.dff", Pattern(3000, 52)),
        File("dir/.hidden", Pattern(5, 53)), File("dir/sub/c.dff", Pattern(5, 54)),
        Folder("empty")},
       "-create \"x.img\" \"2\"\n"
       "-importFromDirectory \"dir\"\n"
       "-importFromDirectory \"nope\"\n"
       "-importFromDirectory \"dir\"\n"
       "-importFromDirectory \"empty\"\n"
       "-exportAll \"out\"\n",
       "Archive \"x.img\" created.\n"
       "Imported file: .hidden\n"
       "Imported file: A.dff\n"
       "Imported file: b.dff\n"
       "(3): Error: Unable to open directory \"nope\". (the path resolved to *import_from_directory*nope\")\n"
       "(4): Warning: File .hidden already exists in archive, overwriting it\n"
       "Imported file: .hidden\n"
       "(4): Warning: File A.dff already exists in archive, overwriting it\n"
       "Imported file: A.dff\n"
       "(4): Warning: File b.dff already exists in archive, overwriting it\n"
       "Imported file: b.dff\n"
       "File .hidden exported successfully.\n"
       "File A.dff exported successfully.\n"
       "File b.dff exported successfully.\n",
       {ContentIs("out/A.dff", Padded(Pattern(3000, 52), 2)), Absent("out/c.dff")}},

      {"rebuild_commands",
       {File("a.dff", Pattern(3000, 61)), File("b.dff", Pattern(10, 62)),
        File("c.dff", Pattern(10, 63))},
       "-create \"x.img\" \"2\"\n"
       "-add \"a.dff\"\n"
       "-add \"b.dff\"\n"
       "-add \"c.dff\"\n"
       "-delete \"a.dff\"\n"
       "-getAmountOfUnusedSpace\n"
       "-rebuildIfMoreUselessSpaceThan 0x1E00000\n"
       "-rebuildIfMoreUselessSpaceThan -5\n"
       "-rebuildIfMoreUselessSpaceThan 4096\n"
       "-rebuildIfArchiveWasModified\n"
       "-add \"a.dff\"\n"
       "-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified 0x1E00000\n"
       "-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified 1\n"
       "-rebuildIfMoreUselessSpaceThan 0\n"
       "-rebuild\n"
       "-getAmountOfUnusedSpace\n"
       "-export \"b.dff\" \"out\"\n"
       "-close\n"
       "-rebuild\n"
       "-rebuildIfMoreUselessSpaceThan -5\n"
       "-getAmountOfUnusedSpace\n",
       "Archive \"x.img\" created.\n"
       "Added new file: a.dff\n"
       "Added new file: b.dff\n"
       "Added new file: c.dff\n"
       "Removed file a.dff\n"
       "Amount of unused space: 4096 bytes\n"
       "No need to rebuild this IMG archive.\n"
       "Amount of useless space is equal to 4096 bytes.\n"
       "(8): Error: Unable to read integer value. (-rebuildIfMoreUselessSpaceThan expects a number: "
       "-rebuildIfMoreUselessSpaceThan 31457280)\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "No need to rebuild archive - it was unmodified or rebuilt recently.\n"
       "Added new file: a.dff\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "No need to rebuild this IMG archive.\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "Amount of unused space: 0 bytes\n"
       "File b.dff exported successfully\n"
       "Archive closed\n"
       "(19): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "(20): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "(21): Error: This command requires archive to be opened, it isn't opened currently.\n",
       {SizeIs("x.img", 5 * 2048), Absent("x.img.IMGclassTmpFile"),
        ContentIs("out/b.dff", Padded(Pattern(10, 62), 1))}},

      {"version_1_archives",
       {File("a.dff", Pattern(3000, 71))},
       "-create \"v1.img\" \"1\"\n"
       "-add \"a.dff\"\n"
       "-rebuild\n"
       "-close\n"
       "-openOrCreate \"v1.img\" \"2\"\n"
       "-export \"a.dff\" \"out\"\n",
       "Archive \"v1.img\" created.\n"
       "Added new file: a.dff\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "Archive closed\n"
       "Archive \"v1.img\" opened/created.\n"
       "File a.dff exported successfully\n",
       {SizeIs("v1.img", 3 * 2048), SizeIs("v1.dir", 32),
        ContentIs("out/a.dff", Padded(Pattern(3000, 71), 2))}},

      {"open_create_close_and_argument_order",
       {},
       "-add\n"
       "-add \"x\"\n"
       "-export \"a\"\n"
       "-EXPORTALL \"out\"\n"
       "-exportall \"out\"\n"
       "-export_all \"out\"\n"
       "-create \"a.img\" \"3\"\n"
       "-create \"a.img\" \"2\"\n"
       "-create \"b.img\" \"3\"\n"
       "-close\n"
       "-openOrCreate \"c.img\" \"1\"\n"
       "-openOrCreate \"c.img\" \"2\"\n"
       "-OPEN \"a.img\"\n"
       "-open \"missing.img\"\n"
       "-close\n"
       "-save\n"
       "-openOrCreate \"d\" \"1\"\n",
       "(1): Error: String not found. (-add expects a quoted argument: -add \"path\\\\to\\\\filename.dff\")\n"
       "(2): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "(3): Error: String not found. (-export expects 2 quoted arguments: *\n"
       "(4): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "(5): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "(6): Error: String not found. (-export expects 2 quoted arguments: *\n"
       "(7): Error: Unknown version: \"3\" (the version is \"1\" or \"2\", in quotes: *\n"
       "Archive \"a.img\" created.\n"
       "(9): Error: Unknown version: \"3\" (the version is \"1\" or \"2\", in quotes: *\n"
       "Archive closed\n"
       "Archive \"c.img\" opened/created.\n"
       "Archive \"c.img\" opened/created.\n"
       "Archive \"a.img\" opened.\n"
       "(14): Error: Unable to open IMG archive named \"missing.img\"\n"
       "(14): Error: *\n"
       "(15): Error: Archive isn't opened, can't close\n"
       "(16): Warning: -save command isn't currently implemented to quillmoss IMG Console, it "
       "may be implemented later\n"
       "(17): Error: Unable to open/create IMG archive named \"d\"\n"
       "(17): Error: *\n",
       {SizeIs("a.img", 2048), Absent("b.img"), SizeIs("c.img", 2048), SizeIs("c.dir", 0),
        Absent("d")}},

      {"changes_to_a_foreign_identifier_archive_are_refused",
       {File("foreign.img", ForeignArchive({{"a.dff", 1, 1, 'F'}}, 2 * 2048)),
        File("b.dff", Pattern(10, 81))},
       "-open \"foreign.img\"\n"
       "-import \"b.dff\"\n"
       "-export \"a.dff\" \"out\"\n",
       "Archive \"foreign.img\" opened.\n"
       "(2): Error: File read from disk, but cannot import file b.dff\n"
       "(2): Error: *\n"
       "File a.dff exported successfully\n",
       {ContentIs("foreign.img", ForeignArchive({{"a.dff", 1, 1, 'F'}}, 2 * 2048)),
        ContentIs("out/a.dff", std::string(2048, 'F'))}},

      {"threshold_is_widened_with_its_sign_and_compared_unsigned",
       {File("h.img", HeaderAreaArchive()),
        File("t.img", Version2Archive({{"a.dff", 1, 1, 'a'}, {"b.dff", 3, 1, 'b'}}, 5 * 2048))},
       "-open \"h.img\"\n"
       "-getAmountOfUnusedSpace\n"
       "-rebuildIfMoreUselessSpaceThan 0x7FFFFFFF\n"
       "-getAmountOfUnusedSpace\n"
       "-open \"t.img\"\n"
       "-rebuildIfMoreUselessSpaceThan 0x-1\n"
       "-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified 0x-1\n",
       "Archive \"h.img\" opened.\n"
       "Amount of unused space: -2048 bytes\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "Amount of unused space: 0 bytes\n"
       "Archive \"t.img\" opened.\n"
       "No need to rebuild this IMG archive.\n"
       "Amount of useless space is equal to 4096 bytes.\n"
       "No need to rebuild this IMG archive.\n",
       {SizeIs("h.img", 4096 + 63 * 2048), SizeIs("t.img", 5 * 2048)}},

      {"archive_made_by_another_tool_is_rebuilt",
       {Sample("Paths.img", "Paths.img")},
       "-open \"Paths.img\"\n"
       "-rebuildIfMoreUselessSpaceThan 0\n"
       "-getAmountOfUnusedSpace\n"
       "-rebuildIfArchiveWasModified\n"
       "-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified 1\n",
       "Archive \"Paths.img\" opened.\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "Amount of unused space: 0 bytes\n"
       "No need to rebuild archive - it was unmodified or rebuilt recently.\n"
       "No need to rebuild this IMG archive.\n",
       {Absent("Paths.img.IMGclassTmpFile")}},

      {"list_info_and_verify",
       {File("m.img", EntryInDirectoryArea(Version2Archive({{"a.dff", 1, 4, 'a'},
                                       {"b.txd", 3, 1, 'b'},
                                       {"A.DFF", 6, 1, 'A'},
                                       {"x.col", 10, 1, 'x'},
                                       {"big.dff", 7, 100, 'g'},
                                       {"", 8, 1, 'e'},
                                       {"abcdefghijklmnopqrstuvwx", 9, 1, 'n'},
                                       {"zero.dff", 12, 0, 'z'},
                                       {"esc\x1b[2J.dff", 12, 1, 'c'}},
                                      13 * 2048), 3)),
        File("ok.img", Version2Archive({{"b.dff", 3, 2, 'b'}, {"a.dff", 1, 1, 'a'}}, 8 * 2048))},
       "-verify\n"
       "-list\n"
       "-open \"m.img\"\n"
       "-list \"*.DFF\"\n"
       "-list *.dff\n"
       "-list \"nothing*\"\n"
       "-list\n"
       "-info\n"
       "-verify\n"
       "-open \"ok.img\"\n"
       "-info\n"
       "-verify\n",
       "(1): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "(2): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "Archive \"m.img\" opened.\n"
       "(3): Warning: 1 entry reaches past the end of the archive's file, which was cut short: -verify lists them. "
       "Changes that would fill them with zeros are refused; -delete them or -import them again\n"
       "Name                        Offset  Sectors\n"
       "a.dff                            1        4\n"
       "A.DFF                            6        1\n"
       "big.dff                          7      100\n"
       "zero.dff                        12        0\n"
       "esc\\x1b[2J.dff                  12        1\n"
       "Total: 5 of 9 entries, 106 sectors\n"
       "(5): Error: String not found. (-list expects a quoted argument or none: -list \"*.dff\")\n"
       "Name                        Offset  Sectors\n"
       "Total: 0 of 9 entries, 0 sectors\n"
       // the 24-character name widens the name column by one
       "Name                         Offset  Sectors\n"
       "a.dff                             1        4\n"
       "b.txd                             3        1\n"
       "A.DFF                             6        1\n"
       "x.col                             0        1\n"
       "big.dff                           7      100\n"
       "                                  8        1\n"
       "abcdefghijklmnopqrstuvwx          9        1\n"
       "zero.dff                         12        0\n"
       "esc\\x1b[2J.dff                   12        1\n"
       "Total: 9 entries, 110 sectors\n"
       "Version: 2\n"
       "Entries: 9\n"
       "File size: 26624 bytes\n"
       "Header size: 328 bytes (data from sector 1)\n"
       "Unused space: 2048 bytes\n"
       "Largest hole: 2048 bytes at sector 5\n"
       "Overlap: \"b.txd\" (entry 2: sector 3, 1 sector) begins inside \"a.dff\" (entry 1: sector 1, 4 sectors)\n"
       "Past the end of the file: \"big.dff\" (entry 5: sector 7, 100 sectors) ends at byte 219136, the file has 26624 bytes\n"
       "In the directory area: \"x.col\" (entry 4: sector 0, 1 sector) begins at byte 0, the directory area takes 328 bytes\n"
       "Duplicate name: \"a.dff\" is used by 2 entries, the first is entry 1\n"
       "Empty name: entry 6 (sector 8, 1 sector) has no name\n"
       "Name without its zero: \"abcdefghijklmnopqrstuvwx\" (entry 7: sector 9, 1 sector) fills the whole 24-byte name field\n"
       "Zero size: \"zero.dff\" (entry 8: sector 12, 0 sectors) holds no data\n"
       "7 problems found\n"
       "Archive \"ok.img\" opened.\n"
       "Version: 2\n"
       "Entries: 2\n"
       "File size: 16384 bytes\n"
       "Header size: 104 bytes (data from sector 1)\n"
       "Unused space: 8192 bytes\n"
       "Largest hole: 6144 bytes at sector 5\n"
       "Archive is sound\n",
       {SizeIs("m.img", 13 * 2048), SizeIs("ok.img", 8 * 2048)}},

      {"list_shows_bytes_of_version_3_layouts_and_changes_stay_refused",
       {File("f.img", ForeignArchive({{"a.dff", 1, 1, 'F'}, {"long_name_" + std::string(30, 'n') + ".txd", 2, 2, 'G'}},
                                     4 * 2048))},
       "-open \"f.img\"\n"
       "-list\n"
       "-info\n"
       "-deleteMatching \"*\"\n",
       "Archive \"f.img\" opened.\n"
       "Name                                             Offset  Sectors       Bytes\n"
       "a.dff                                                 1        1        2048\n"
       "long_name_nnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.txd          2        2        4096\n"
       "Total: 2 entries, 3 sectors, 6144 bytes\n"
       "Version: 3, under another identifier (read only)\n"
       "Entries: 2\n"
       "File size: 8192 bytes\n"
       "Header size: 135 bytes (data from sector 1)\n"
       "Unused space: 0 bytes\n"
       "Largest hole: none\n"
       "(4): Error: Unable to remove file a.dff\n"
       "(4): Error: *\n",
       {ContentIs("f.img", ForeignArchive({{"a.dff", 1, 1, 'F'}, {"long_name_" + std::string(30, 'n') + ".txd", 2, 2, 'G'}},
                                          4 * 2048))}},

      {"export_and_delete_matching",
       {File("a.dff", Pattern(100, 101)), File("b.txd", Pattern(3000, 102)),
        File("C.DFF", Pattern(5000, 103)), File("road1.ipl", Pattern(10, 104)), Folder("existing")},
       "-deleteMatching \"*\"\n"
       "-create \"x.img\" \"2\"\n"
       "-add \"a.dff\"\n"
       "-add \"b.txd\"\n"
       "-add \"C.DFF\"\n"
       "-add \"road1.ipl\"\n"
       "-exportMatching \"*.dff\" \"out\"\n"
       "-exportMatching \"*.col\" \"none\"\n"
       "-exportMatching \"*.dff\"\n"
       "-deleteMatching \"?.DFF\"\n"
       "-deleteMatching \"zz*\"\n"
       "-list\n"
       "-exportMatching \"*\" \"existing\"\n"
       "-deleteMatching \"*\"\n"
       "-getAmountOfUnusedSpace\n",
       "(1): Error: This command requires archive to be opened, it isn't opened currently.\n"
       "Archive \"x.img\" created.\n"
       "Added new file: a.dff\n"
       "Added new file: b.txd\n"
       "Added new file: C.DFF\n"
       "Added new file: road1.ipl\n"
       "File a.dff exported successfully\n"
       "File C.DFF exported successfully\n"
       "(8): Error: No file in archive matches *.col\n"
       "(9): Error: String not found. (-exportMatching expects 2 quoted arguments: *\n"
       "Removed file a.dff\n"
       "Removed file C.DFF\n"
       "(11): Error: No file in archive matches zz*\n"
       "Name                        Offset  Sectors\n"
       "b.txd                            2        2\n"
       "road1.ipl                        7        1\n"
       "Total: 2 entries, 3 sectors\n"
       "File b.txd exported successfully\n"
       "File road1.ipl exported successfully\n"
       "Removed file b.txd\n"
       "Removed file road1.ipl\n"
       "Amount of unused space: 0 bytes\n",
       {ContentIs("out/a.dff", Padded(Pattern(100, 101), 1)),
        ContentIs("out/C.DFF", Padded(Pattern(5000, 103), 3)), Absent("out/b.txd"),
        Absent("none"), ContentIs("existing/road1.ipl", Padded(Pattern(10, 104), 1)),
        SizeIs("x.img", 2048)}},

      {"export_matching_writes_only_inside_the_chosen_folder",
       {File("crafted.img",
             Version2Archive({{"good.dff", 1, 1, 'G'},
                              {"../evil.dff", 2, 1, 'E'},
                              {"sub/x.dff", 3, 1, 'S'},
                              {"sub\\y.dff", 4, 1, 'S'},
                              {"c:z.dff", 5, 1, 'C'},
                              {"/abs.dff", 6, 1, 'A'},
                              {"..", 7, 1, 'D'},
                              {"last.dff", 9, 1, 'L'}},
                             10 * 2048))},
       "-open \"crafted.img\"\n"
       "-exportMatching \"*\" \"out\"\n",
       "Archive \"crafted.img\" opened.\n"
       "File good.dff exported successfully\n"
       "(2): Error: Entry name \"../evil.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"sub/x.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"sub\\y.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"c:z.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"/abs.dff\" is not a plain file name, not exported\n"
       "(2): Error: Entry name \"..\" is not a plain file name, not exported\n"
       "File last.dff exported successfully\n",
       {ContentIs("out/good.dff", std::string(2048, 'G')),
        ContentIs("out/last.dff", std::string(2048, 'L')), Absent("evil.dff"),
        Absent("out/sub"), Absent("out/sub\\y.dff"), Absent("out/c"), Absent("sub")}},

      {"verify_real_archives_of_other_tools",
       {Sample("Paths.img", "Paths.img"), Sample("cuts.dir", "cuts.dir"), Sparse("cuts.img", 43634688),
        Sample("neons.img", "neons.img")},
       "-open \"Paths.img\"\n"
       "-info\n"
       "-verify\n"
       "-open \"cuts.img\"\n"
       "-verify\n"
       "-open \"neons.img\"\n"
       "-info\n"
       "-verify\n",
       "Archive \"Paths.img\" opened.\n"
       "Version: 2\n"
       "Entries: 64\n"
       "File size: 1034240 bytes\n"
       "Header size: 2088 bytes (data from sector 2)\n"
       "Unused space: 0 bytes\n"
       "Largest hole: none\n"
       "Archive is sound\n"
       "Archive \"cuts.img\" opened.\n"
       "Note: \"intro.dat\" (entry 1: sector 0, 2 sectors) begins at sector 0, as in the games' own version-1 archives; "
       "the first change moves it out of sector 0\n"
       "Duplicate name: \"J4_ETH.ifp\" is used by 2 entries, the first is entry 99\n"
       "Duplicate name: \"J4_ETH.dat\" is used by 2 entries, the first is entry 100\n"
       "Duplicate name: \"j4_eth_joey.anm\" is used by 2 entries, the first is entry 101\n"
       "Duplicate name: \"j4_eth_player.anm\" is used by 2 entries, the first is entry 102\n"
       "Duplicate name: \"j4_eth_tony.anm\" is used by 2 entries, the first is entry 103\n"
       "5 problems found\n"
       "Archive \"neons.img\" opened.\n"
       "(6): Warning: 54 entries reach past the end of the archive's file, which was cut short: *\n"
       "Version: 2\n"
       "Entries: 120\n"
       "File size: 1622016 bytes\n"
       "Header size: 3880 bytes (data from sector 2)\n"
       "Unused space: 0 bytes\n"
       "Largest hole: none\n" +
           Lines("Past the end of the file: ", 54) +
           "In the directory area: \"\" (entry 67: sector 0, 0 sectors) begins at byte 0, the directory area takes 3880 bytes\n"
           "In the directory area: \"\\xff\\xff\\xff\\xff\\x03\" (entry 68: sector 0, 0 sectors) begins at byte 0, the directory area takes 3880 bytes\n"
           "In the directory area: \"?\" (entry 106: sector 0, 32768 sectors) begins at byte 0, the directory area takes 3880 bytes\n" +
           Lines("Duplicate name: ", 4) + Lines("Empty name: ", 2) + Lines("Name without its zero: ", 11) +
           Lines("Empty name: ", 13) + Lines("Zero size: ", 2) + "89 problems found\n",
       {SizeIs("neons.img", 1622016)}},

      {"typed_session_ends_at_end_of_input",
       {File("a.dff", Pattern(10, 91))},
       "-create \"a.img\" \"2\"\n"
       "-x\n"
       "-import \"a.dff\"\n"
       "-printString \"hi\"",
       "\n"
       "Interactive Mode. For help, type in -help. Exit with -exit\n"
       ">> Archive \"a.img\" created.\n"
       ">> Error: Unknown command: -x (-help lists the commands)\n"
       ">> Imported file: a.dff\n"
       ">> hi\n",
       {SizeIs("a.img", 2 * 2048)},
       "script.txt",
       "",
       true},

      // Scripts in the encodings Notepad saves, with folders whose names are not ASCII.
      InstallScript("utf8_script_in_accented_folder", "", "Área de Trabalho", "carro_é.dff",
                    "Área de Trabalho", "carro_é.dff"),
      InstallScript("utf8_script_with_byte_order_mark", "\xEF\xBB\xBF", "Área de Trabalho", "carro_é.dff",
                    "Área de Trabalho", "carro_é.dff"),
      InstallScript("windows_1252_script_in_accented_folder", "", "\xC1rea de Trabalho", "carro_\xE9.dff",
                    "Área de Trabalho", "carro_é.dff", false, true),
      InstallScript("utf8_script_in_cyrillic_folder", "", "Рабочий стол", "машина.dff", "Рабочий стол",
                    "машина.dff"),
      InstallScript("typed_utf8_with_byte_order_mark", "\xEF\xBB\xBF", "Área de Trabalho", "carro_é.dff",
                    "Área de Trabalho", "carro_é.dff", true),

      {"utf8_script_imports_a_cyrillic_folder",
       {File("Рабочий стол/машина.dff", Pattern(10, 95)), File("Рабочий стол/b.txd", Pattern(10, 96))},
       "-create \"x.img\" \"2\"\n"
       "-importFromDirectory \"Рабочий стол\\\\\"\n"
       "-list\n",
       "Archive \"x.img\" created.\n"
       "Imported file: b.txd\n"
       "Imported file: машина.dff\n"
       "Name *\n"
       "b.txd *\n" +
           Listed("машина.dff") + " *\n"
           "Total: 2 entries, 2 sectors\n",
       {SizeIs("x.img", 3 * 2048)}},

      // Windows paths on every system: a backslash separates folders, "." and ".." included.
      {"windows_paths_name_folders",
       {Folder("mods/cars"), File("mods/models/a.dff", Pattern(100, 92)),
        File("mods/models/more/b.dff", Pattern(3000, 93)), File("mods/models/more/c.txd", Pattern(10, 94))},
       "-create \"mods\\\\cars\\\\x.img\" \"2\"\n"
       "-import \"mods\\\\models\\\\..\\\\models\\\\.\\\\a.dff\"\n"
       "-importFromDirectory \"mods\\\\models\\\\more\\\\\"\n"
       "-exportAll \"mods\\\\out\\\\all\\\\\"\n"
       "-export \"c.txd\" \"mods\\\\out\\\\one\"\n"
       "-close\n",
       "Archive \"mods\\cars\\x.img\" created.\n"
       "Imported file: a.dff\n"
       "Imported file: b.dff\n"
       "Imported file: c.txd\n"
       "File a.dff exported successfully.\n"
       "File b.dff exported successfully.\n"
       "File c.txd exported successfully.\n"
       "File c.txd exported successfully\n"
       "Archive closed\n",
       {SizeIs("mods/cars/x.img", 5 * 2048), ContentIs("mods/out/all/a.dff", Padded(Pattern(100, 92), 1)),
        ContentIs("mods/out/all/b.dff", Padded(Pattern(3000, 93), 2)),
        ContentIs("mods/out/one/c.txd", Padded(Pattern(10, 94), 1))}},

      // Mods: an installer script and an uninstaller, in folders and under names that are not ASCII.
      {"mod_installed_and_taken_out_again",
       {File("Área de Trabalho/orig/car.dff", Pattern(3000, 101)), File("Área de Trabalho/orig/map.col", Pattern(100, 102)),
        File("Моды/car.dff", Pattern(5000, 103)), File("Моды/новый.txd", Pattern(10, 104)),
        File("Моды 2/car.dff", Pattern(10, 105))},
       "-create \"Área de Trabalho\\\\gta3.img\" \"2\"\n"
       "-importFromDirectory \"Área de Trabalho\\\\orig\"\n"
       "-beginMod \"Машины é\"\n"
       "-importFromDirectory \"Моды\"\n"
       "-delete \"map.col\"\n"
       "-endMod\n"
       "-beginMod \"second\"\n"
       "-importFromDirectory \"Моды 2\"\n"
       "-close\n"
       "-open \"Área de Trabalho\\\\gta3.img\"\n"
       "-listMods\n"
       "-beginMod \"SECOND\"\n"
       "-endMod\n"
       "-uninstallMod \"машины É\"\n"
       "-uninstallMod \"second\"\n"
       "-listMods\n"
       "-exportAll \"out\"\n",
       "Archive \"Área de Trabalho\\gta3.img\" created.\n"
       "Imported file: car.dff\n"
       "Imported file: map.col\n"
       "Mod \"Машины é\" begun: the changes until -endMod belong to it.\n"
       "(4): Warning: File car.dff already exists in archive, overwriting it\n"
       "Imported file: car.dff\n"
       "Imported file: новый.txd\n"
       "Removed file map.col\n"
       "Mod \"Машины é\" ended.\n"
       "Mod \"second\" begun: the changes until -endMod belong to it.\n"
       "(8): Warning: File car.dff already exists in archive, overwriting it\n"
       "Imported file: car.dff\n"
       "(9): Warning: Mod \"second\" was still open; it ends here, as the archive is closed\n"
       "Archive closed\n"
       "Archive \"Área de Trabalho\\gta3.img\" opened.\n"
       "Mods, in the order they were installed:\n"
       "  Машины é: 3 entries, 6144 bytes kept\n"
       "  second: 1 entry, 6144 bytes kept\n"
       "Entries touched by two or more mods:\n"
       "  car.dff: Машины é, second; the archive holds the bytes of second\n"
       "Total: 2 mods\n"
       "Mod \"second\" was installed; its old version was taken out.\n"
       "Mod \"SECOND\" begun: the changes until -endMod belong to it.\n"
       "Mod \"SECOND\" ended.\n"
       "Mod \"машины É\" uninstalled.\n"
       "Mod \"second\" uninstalled.\n"
       "No mods installed\n"
       "File car.dff exported successfully.\n"
       "File map.col exported successfully.\n",
       {ContentIs("out/car.dff", Padded(Pattern(3000, 101), 2)), ContentIs("out/map.col", Padded(Pattern(100, 102), 1)),
        Absent("out/новый.txd"), Absent("Área de Trabalho/gta3.img.mods")}},

      // Mods by folder, in a game folder and mod folders whose names are not ASCII.
      {"mods_folder_synced_from_a_script",
       {File("Jogo Ônibus/models/gta3.img", Version2Archive({{"car.dff", 1, 2, 'C'}, {"map.col", 3, 1, 'M'}}, 4 * 2048)),
        File("Jogo Ônibus/models/gta_int.img", Version2Archive({{"int.ipl", 1, 1, 'I'}}, 2 * 2048)),
        File("Jogo Ônibus/data/gta.dat", "# nothing more\r\n"),
        File("Jogo Ônibus/mods/Машина/car.dff", Pattern(3000, 201)),
        File("Jogo Ônibus/mods/Pacote Ônibus/gta_int.img/onibus.ipl", Pattern(100, 202)),
        File("Jogo Ônibus/mods/Pacote Ônibus/leia-me.txt", "Obrigado!")},
       "-previewMods \"Jogo Ônibus\"\n"
       "-syncMods \"Jogo Ônibus\"\n"
       "-syncMods \"Jogo Ônibus\"\n"
       "-open \"Jogo Ônibus\\\\models\\\\gta3.img\"\n"
       "-listMods\n",
       "Mods (preview): would install Pacote Ônibus (1 entry into gta_int.img), would install Машина (1 entry into gta3.img)\n"
       "Pacote Ônibus: leia-me.txt not installed, copy by hand\n"
       "Mods: installed Pacote Ônibus (1 entry into gta_int.img), installed Машина (1 entry into gta3.img)\n"
       "Pacote Ônibus: leia-me.txt not installed, copy by hand\n"
       "Mods: 2 unchanged\n"
       "Pacote Ônibus: leia-me.txt not installed, copy by hand\n"
       "Archive \"Jogo Ônibus\\models\\gta3.img\" opened.\n"
       "Mods, in the order they were installed:\n"
       "  [mods folder] Машина: 1 entry, 4096 bytes kept\n"
       "No entry is touched by two or more mods\n"
       "Total: 1 mod\n",
       {Absent("Jogo Ônibus/mods.sync.new")}},
      {"mods_folder_synced_from_the_command_line",
       {File("Game/models/gta3.img", Version2Archive({{"car.dff", 1, 2, 'C'}}, 3 * 2048)),
        File("Game/models/gta_int.img", Version2Archive({{"int.ipl", 1, 1, 'I'}}, 2 * 2048)),
        File("Game/mods/Carro é/car.dff", Pattern(3000, 203)),
        File("Game/mods/Длинное имя/a_name_far_too_long_for_it.dff", Pattern(10, 204))},
       "",
       "Mods: installed Carro é (1 entry into gta3.img)\n"
       "could not install Длинное имя: a_name_far_too_long_for_it.dff: the name is too long for gta3.img (at most 23 "
       "characters)\n",
       {SizeIs("Game/models/gta3.img", 3 * 2048), Absent("Game/models/gta_int.img.mods")},
       "script.txt",
       "-syncMods \"Game\"",
       false,
       1},
      {"mod_uninstall_leaves_an_entry_changed_outside_it",
       {File("mod/car.dff", Pattern(3000, 106)), File("mod/car.txd", Pattern(3000, 107)),
        File("fix/car.dff", Pattern(100, 108))},
       "-create \"a.img\" \"2\"\n"
       "-beginMod \"cars\"\n"
       "-importFromDirectory \"mod\"\n"
       "-endMod\n"
       "-import \"fix\\\\car.dff\"\n"
       "-uninstallMod \"cars\"\n"
       "-uninstallMod \"cars\"\n"
       "-list\n",
       "Archive \"a.img\" created.\n"
       "Mod \"cars\" begun: the changes until -endMod belong to it.\n"
       "Imported file: car.dff\n"
       "Imported file: car.txd\n"
       "Mod \"cars\" ended.\n"
       "(5): Warning: File car.dff already exists in archive, overwriting it\n"
       "Imported file: car.dff\n"
       "(6): Error: Entry car.dff was changed since by something other than a mod; it is left as it is\n"
       "Mod \"cars\" uninstalled; 1 entry was left as it is.\n"
       "(7): Error: Unable to uninstall mod \"cars\"\n"
       "(7): Error: Mod \"cars\" is not installed; no mod is installed\n"
       "Name *\n"
       "car.dff *\n"
       "Total: 1 entry, 1 sector\n",
       {}},

      {"mod_still_open_at_the_end_of_the_input",
       {File("a.dff", Pattern(100, 110))},
       "-create \"a.img\" \"2\"\n"
       "-beginMod \"m\"\n"
       "-endMod\n"
       "-endMod\n"
       "-beginMod \"n\"\n"
       "-import \"a.dff\"\n"
       "-listMods\n",
       "\n"
       "Interactive Mode. For help, type in -help. Exit with -exit\n"
       ">> Archive \"a.img\" created.\n"
       ">> Mod \"m\" begun: the changes until -endMod belong to it.\n"
       ">> Mod \"m\" ended.\n"
       ">> Error: No mod is open\n"
       ">> Mod \"n\" begun: the changes until -endMod belong to it.\n"
       ">> Imported file: a.dff\n"
       ">> Mods, in the order they were installed:\n"
       "  m: 0 entries, 0 bytes kept\n"
       "  n (open): 1 entry, 0 bytes kept\n"
       "No entry is touched by two or more mods\n"
       "Total: 2 mods\n"
       ">> Warning: Mod \"n\" was still open; it ends here, as the input ends\n",
       {SizeIs("a.img", 2 * 2048)},
       "script.txt",
       "",
       true},

      {"mod_store_damaged_leaves_plain_commands_working",
       {File("a.dff", Pattern(100, 109)), File("a.img.mods", "not a store")},
       "-create \"a.img\" \"2\"\n"
       "-listMods\n"
       "-beginMod \"m\"\n"
       "-import \"a.dff\"\n"
       "-endMod\n"
       "-import \"a.dff\"\n"
       "-list\n",
       "Archive \"a.img\" created.\n"
       "(1): Warning: The mod store \"*\n"
       "(2): Error: The mod store \"*\n"
       "(3): Error: Unable to begin mod \"m\"\n"
       "(3): Error: The mod store \"*\n"
       "(3): Error: The commands of mod \"m\" up to its -endMod are skipped\n"
       "Imported file: a.dff\n"
       "Name *\n"
       "a.dff *\n"
       "Total: 1 entry, 1 sector\n",
       {ContentIs("a.img.mods", "not a store")}},

      // An installer run again updates its mod: the old version goes first, and taking the mod
      // out gives back the entries as they were before the first run.
      {"mod_installer_run_again_updates_the_mod",
       {File("orig/car.dff", Pattern(3000, 111)), File("v1/car.dff", Pattern(5000, 112)), File("v1/old.txd", Pattern(10, 113)),
        File("v2/car.dff", Pattern(7000, 114))},
       "-create \"a.img\" \"2\"\n"
       "-import \"orig\\\\car.dff\"\n"
       "-beginMod \"Kestrel\"\n"
       "-importFromDirectory \"v1\"\n"
       "-endMod\n"
       "-beginMod \"Kestrel\"\n"
       "-importFromDirectory \"v2\"\n"
       "-endMod\n"
       "-listMods\n"
       "-uninstallMod \"Kestrel\"\n"
       "-exportAll \"out\"\n",
       "Archive \"a.img\" created.\n"
       "Imported file: car.dff\n"
       "Mod \"Kestrel\" begun: the changes until -endMod belong to it.\n"
       "(4): Warning: File car.dff already exists in archive, overwriting it\n"
       "Imported file: car.dff\n"
       "Imported file: old.txd\n"
       "Mod \"Kestrel\" ended.\n"
       "Mod \"Kestrel\" was installed; its old version was taken out.\n"
       "Mod \"Kestrel\" begun: the changes until -endMod belong to it.\n"
       "(7): Warning: File car.dff already exists in archive, overwriting it\n"
       "Imported file: car.dff\n"
       "Mod \"Kestrel\" ended.\n"
       "Mods, in the order they were installed:\n"
       "  Kestrel: 1 entry, 4096 bytes kept\n"
       "No entry is touched by two or more mods\n"
       "Total: 1 mod\n"
       "Mod \"Kestrel\" uninstalled.\n"
       "File car.dff exported successfully.\n",
       {ContentIs("out/car.dff", Padded(Pattern(3000, 111), 2)), Absent("out/old.txd")}},

      // A -beginMod that fails (a name too long, another mod still open) skips every command up to
      // its -endMod: none of them changes the archive outside the mod.
      {"mod_begun_in_vain_skips_its_commands",
       {File("a.dff", Pattern(100, 115)), File("b.dff", Pattern(100, 116))},
       "-create \"a.img\" \"2\"\n"
       "-import \"a.dff\"\n"
       "-beginMod \"" + std::string(65, 'n') + "\"\n"
       "-import \"b.dff\"\n"
       "-delete \"a.dff\"\n"
       "-endMod\n"
       "-beginMod \"m\"\n"
       "-beginMod \"other\"\n"
       "-delete \"a.dff\"\n"
       "-endMod\n"
       "-import \"b.dff\"\n"
       "-endMod\n"
       "-listMods\n"
       "-list\n",
       "Archive \"a.img\" created.\n"
       "Imported file: a.dff\n"
       "(3): Error: Unable to begin mod \"" + std::string(65, 'n') + "\"\n"
       "(3): Error: A mod's name is at most 64 characters\n"
       "(3): Error: The commands of mod \"" + std::string(65, 'n') + "\" up to its -endMod are skipped\n"
       "Mod \"m\" begun: the changes until -endMod belong to it.\n"
       "(8): Error: Unable to begin mod \"other\"\n"
       "(8): Error: Mod \"m\" is still open; end it with -endMod first\n"
       "(8): Error: The commands of mod \"other\" up to its -endMod are skipped\n"
       "Imported file: b.dff\n"
       "Mod \"m\" ended.\n"
       "Mods, in the order they were installed:\n"
       "  m: 1 entry, 0 bytes kept\n"
       "No entry is touched by two or more mods\n"
       "Total: 1 mod\n"
       "Name *\n"
       "a.dff *\n"
       "b.dff *\n"
       "Total: 2 entries, 2 sectors\n",
       {}},
      {"mod_begun_in_vain_when_typed_says_so_for_each_command",
       {File("a.dff", Pattern(100, 117))},
       "-create \"a.img\" \"2\"\n"
       "-beginMod \"\"\n"
       "-import \"a.dff\"\n"
       "-endMod\n"
       "-endMod\n",
       "\n"
       "Interactive Mode. For help, type in -help. Exit with -exit\n"
       ">> Archive \"a.img\" created.\n"
       ">> Error: Unable to begin mod \"\"\n"
       "Error: A mod needs a name\n"
       "Error: The commands of mod \"\" up to its -endMod are skipped\n"
       ">> Warning: Skipped: mod \"\" was not begun; -endMod ends its commands\n"
       ">> >> Error: No mod is open\n"
       ">> ",
       {SizeIs("a.img", 1 * 2048)},
       "script.txt",
       "",
       true},
      // Mod names are text: control characters in one reach the terminal escaped.
      {"mod_names_are_listed_with_control_characters_escaped",
       {},
       "-create \"a.img\" \"2\"\n"
       "-beginMod \"red\x1b[31m \xC3\xA9\"\n"
       "-endMod\n"
       "-listMods\n"
       "-uninstallMod \"x\"\n",
       "Archive \"a.img\" created.\n"
       "Mod \"red\\x1b[31m \xC3\xA9\" begun: the changes until -endMod belong to it.\n"
       "Mod \"red\\x1b[31m \xC3\xA9\" ended.\n"
       "Mods, in the order they were installed:\n"
       "  red\\x1b[31m \xC3\xA9: 0 entries, 0 bytes kept\n"
       "No entry is touched by two or more mods\n"
       "Total: 1 mod\n"
       "(5): Error: Unable to uninstall mod \"x\"\n"
       "(5): Error: Mod \"x\" is not installed; the installed mods are \"red\\x1b[31m \xC3\xA9\"\n",
       {}},

      {"typed_exit_ends_the_session",
       {},
       "-printString \"a\"\n"
       "-exit\n"
       "-printString \"b\"\n",
       "\n"
       "Interactive Mode. For help, type in -help. Exit with -exit\n"
       ">> a\n"
       ">> ",
       {},
       "script.txt",
       "",
       true},

      // Slips as people make them: each changes nothing it should not, and says what to type.
      {"slip_single_backslashes_in_a_path",
       {File("models/gta3.img", Version2Archive({{"old.dff", 1, 1, 'o'}}, 2 * 2048)), File("a.dff", Pattern(10, 120))},
       "-openOrCreate \"models\\gta3.img\" \"2\"\n"
       "-import \"a.dff\"\n"
       "-create \"path\\to\\filename.img\" \"2\"\n"
       "-create \"path\\\\to\\\\filename.img\" \"2\"\n",
       "(1): Warning: 'g' : unrecognized character escape sequence\n"
       "Archive \"models\\gta3.img\" opened/created.\n"
       "Imported file: a.dff\n"
       "(3): Error: The path \"path\\x09o\\x0cilename.img\" holds a control character (a single backslash before a, "
       "b, f, n, r, t or v makes one): write a backslash in a path as \\\\ or /\n"
       "Archive \"path\\to\\filename.img\" created.\n",
       {SizeIs("models/gta3.img", 3 * 2048), Absent("modelsta3.img"), SizeIs("path/to/filename.img", 2048),
        Absent("path\to\filename.img")}},

      {"slip_arguments_without_quotes_or_missing",
       {File("x.img", Version2Archive({{"a.dff", 1, 1, 'a'}, {"b.dff", 2, 1, 'b'}}, 3 * 2048))},
       "-open x.img\n"
       "-open \"x.img\"\n"
       "-list *.dff\n"
       "-create \"t2.img\" 2\n"
       "-delete\n"
       "- list\n"
       "-hepl\n"
       "-delete \"a.dff\" \"b.dff\"\n"
       "-rename \"b.dff\" \"B.DFF\"\n"
       "-list\n",
       "(1): Error: String not found. (-open expects a quoted argument: -open \"path\\\\to\\\\filename.img\")\n"
       "Archive \"x.img\" opened.\n"
       "(3): Error: String not found. (-list expects a quoted argument or none: -list \"*.dff\")\n"
       "(4): Error: String not found. (-create expects 2 quoted arguments: -create \"path\\\\to\\\\filename.img\" \"2\")\n"
       "(5): Error: String not found. (-delete expects a quoted argument: -delete \"filename.dff\")\n"
       "(6): Error: Command name not found. (the name follows the '-' without a blank, as in -help)\n"
       "(7): Error: Unknown command: -hepl (did you mean -help?)\n"
       "Removed file a.dff\n"
       "(8): Warning: -delete expects a quoted argument: -delete \"filename.dff\"; the rest of the line is ignored: "
       "\"b.dff\"\n"
       "Renamed file b.dff to B.DFF\n"
       "Name                        Offset  Sectors\n"
       "B.DFF                            2        1\n"
       "Total: 1 entry, 1 sector\n",
       {Absent("t2.img"), SizeIs("x.img", 3 * 2048)}},

      {"slip_rename_onto_an_existing_name_keeps_both",
       {File("x.img", Version2Archive({{"chef.dff", 1, 1, 'c'}, {"cheetah.dff", 2, 1, 'h'}}, 3 * 2048))},
       "-open \"x.img\"\n"
       "-rename \"chef.dff\" \"cheetah.dff\"\n"
       "-list\n",
       "Archive \"x.img\" opened.\n"
       "(2): Warning: File cheetah.dff already exists in archive; both entries are kept under that name\n"
       "Renamed file chef.dff to cheetah.dff\n"
       "Name                        Offset  Sectors\n"
       "cheetah.dff                      1        1\n"
       "cheetah.dff                      2        1\n"
       "Total: 2 entries, 2 sectors\n",
       {}, "script.txt", "", false, 0},

      // A long text to print whose end looks like a command: one line, the rest named and not run.
      {"slip_long_line_never_runs_its_end",
       {File("x.img", Version2Archive({{"a.dff", 1, 1, 'a'}}, 2 * 2048))},
       "-open \"x.img\"\n"
       "-printString \"" + std::string(241, 'A') + "\" -deleteMatching \"*\"\n"
       "-nosuch\n"
       "-list\n",
       "Archive \"x.img\" opened.\n" + std::string(241, 'A') + "\n"
       "(2): Warning: -printString expects a quoted argument: -printString \"message to print\"; the rest of the line "
       "is ignored: -deleteMatching \"*\"\n"
       "(3): Error: Unknown command: -nosuch (-help lists the commands)\n"
       "Name                        Offset  Sectors\n"
       "a.dff                            1        1\n"
       "Total: 1 entry, 1 sector\n",
       {SizeIs("x.img", 2 * 2048)}},
      LongLineCase("long_line_of_255_characters", 255),
      LongLineCase("long_line_of_256_characters", 256),
      LongLineCase("long_line_of_4096_characters", 4096),
      LongLineCase("long_line_of_100000_characters", 100000),
      LongLineCase("long_line_of_100000_characters_typed", 100000, true),

      // Folders: the paths of errors as they were resolved (the script's folder), missing folders made.
      {"slip_paths_in_errors_and_missing_folders",
       {Folder("sub")},
       "-open \"nothing/x.img\"\n"
       "-create \"new/folder/x.img\" \"2\"\n"
       "-openOrCreate \"other/y.img\" \"1\"\n",
       "(1): Error: Unable to open IMG archive named \"nothing/x.img\"\n"
       "(1): Error: * (the path resolved to *sub*nothing*x.img\")\n"
       "Archive \"new/folder/x.img\" created.\n"
       "Archive \"other/y.img\" opened/created.\n",
       {SizeIs("sub/new/folder/x.img", 2048), SizeIs("sub/other/y.img", 2048), SizeIs("sub/other/y.dir", 0)},
       "sub/build.txt"},

      // An archive cut off inside an entry: said at -open, listed by -verify, no change invents its
      // missing bytes; imported again whole, it is sound.
      {"damaged_archive_cut_inside_an_entry",
       {File("cut.img", Version2Archive({{"a.dff", 1, 1, 'a'}, {"road2.ipl", 2, 3, 'r'}}, 3 * 2048)),
        File("new.dff", Pattern(3000, 121)), File("fixed/road2.ipl", Pattern(5000, 122))},
       "-open \"cut.img\"\n"
       "-import \"new.dff\"\n"
       "-rebuild\n"
       "-verify\n"
       "-export \"road2.ipl\" \"out\"\n"
       "-import \"fixed\\\\road2.ipl\"\n"
       "-import \"new.dff\"\n"
       "-rebuild\n"
       "-verify\n",
       "Archive \"cut.img\" opened.\n"
       "(1): Warning: 1 entry reaches past the end of the archive's file, which was cut short: -verify lists them. "
       "Changes that would fill them with zeros are refused; -delete them or -import them again\n"
       "(2): Error: File read from disk, but cannot import file new.dff\n"
       "(2): Error: The archive's file was cut short: \"road2.ipl\" reaches past its end, and the change would fill "
       "its missing bytes with zeros; it is not made. Delete the entries cut short or import them again first\n"
       "Starting of IMG archive rebuilding\n"
       "(3): Error: Unable to rebuild IMG archive.\n"
       "(3): Error: The archive's file was cut short: *\n"
       "Past the end of the file: \"road2.ipl\" (entry 2: sector 2, 3 sectors) ends at byte 10240, the file has 6144 "
       "bytes\n"
       "1 problem found\n"
       "(5): Error: Unable to read \"road2.ipl\" from the archive\n"
       "(5): Error: Unable to read the data of \"road2.ipl\": it lies beyond the end of the archive file\n"
       "(6): Warning: File road2.ipl already exists in archive, overwriting it\n"
       "Imported file: road2.ipl\n"
       "Imported file: new.dff\n"
       "Starting of IMG archive rebuilding\n"
       "Archive rebuilt successfully\n"
       "Archive is sound\n",
       {SizeIs("cut.img", 7 * 2048), Absent("out/road2.ipl")}},

      // Names from a damaged archive that no file can have: reported by entry number, escaped.
      {"export_all_never_writes_names_with_control_characters",
       {File("crafted.img", Version2Archive({{"\x0c", 1, 1, 'f'}, {"\xff\xff\xff\xff\x03", 2, 1, 'g'},
                                             {"a?b.dff", 3, 1, 'q'}, {"ok.dff", 4, 1, 'o'}},
                                            5 * 2048))},
       "-open \"crafted.img\"\n"
       "-exportAll \"out\"\n"
       "-exportMatching \"*\" \"out2\"\n",
       "Archive \"crafted.img\" opened.\n"
       "(2): Error: Entry 1 has a name that cannot be a file name (\"\\x0c\"), not exported\n"
       "(2): Error: Entry 2 has a name that cannot be a file name (\"\\xff\\xff\\xff\\xff\\x03\"), not exported\n"
       "(2): Error: Entry 3 has a name that cannot be a file name (\"a?b.dff\"), not exported\n"
       "File ok.dff exported successfully.\n"
       "(3): Error: Entry 1 has a name that cannot be a file name (\"\\x0c\"), not exported\n"
       "(3): Error: Entry 2 has a name that cannot be a file name (\"\\xff\\xff\\xff\\xff\\x03\"), not exported\n"
       "(3): Error: Entry 3 has a name that cannot be a file name (\"a?b.dff\"), not exported\n"
       "File ok.dff exported successfully\n",
       {ContentIs("out/ok.dff", std::string(2048, 'o')), ContentIs("out2/ok.dff", std::string(2048, 'o'))}},

      // The command line: the usage for help (exit code 0) and for what is not understood (2); a
      // script named alone runs.
      {"program_help_switches", {}, "", kUsage, {}, "script.txt", "--help", false, 0},
      {"program_help_short", {}, "", kUsage, {}, "script.txt", "-h", false, 0},
      {"program_help_windows", {}, "", kUsage, {}, "script.txt", "/?", false, 0},
      {"program_archive_named_alone", {File("gta3.img", Version2Archive({}, 2048))}, "", kUsage,
       {SizeIs("gta3.img", 2048)}, "script.txt", "gta3.img", false, 2},
      {"program_script_and_more", {}, "-create \"a.img\" \"2\"\n", kUsage, {Absent("a.img")}, "script.txt",
       "-script script.txt extra", false, 2},
      {"program_script_named_alone", {}, "-create \"a.img\" \"2\"\n", "Archive \"a.img\" created.\n",
       {SizeIs("a.img", 2048)}, "install.TXT", "install.TXT"},

      // A mistyped command gets a hint when one command is close, in both modes; the script still
      // says its line and ends with exit code 1.
      {"mistyped_command_gets_a_hint_in_a_script",
       {},
       "-printString \"a\"\n"
       "-EXPORTAL \"out\"\n"
       "-hel\n"
       "-lis\n",
       "a\n"
       "(2): Error: Unknown command: -exportal (did you mean -exportAll?)\n"
       "(3): Error: Unknown command: -hel (-help lists the commands)\n"
       "(4): Error: Unknown command: -lis (did you mean -list?)\n",
       {}},
      {"mistyped_command_gets_a_hint_when_typed",
       {},
       "-lsit\n"
       "-exit\n",
       "\n"
       "Interactive Mode. For help, type in -help. Exit with -exit\n"
       ">> Error: Unknown command: -lsit (did you mean -list?)\n"
       ">> ",
       {},
       "script.txt",
       "",
       true},
  };
  // Returns a reference to the static table, which stays valid for the rest of the run. The table
  // is const, so one case cannot alter the data of another, and the order of the rows carries no
  // meaning for the results: each row brings the files its script needs.
  return all;
}

}  // namespace

// Names the case in test reports instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

namespace {

// The fixture is empty: it exists to give the test below one Case at a time through GetParam. No
// state passes from one case to the next by way of this class, and whatever a case needs must
// stand in its row.
class ScriptCase : public ::testing::TestWithParam<Case> {};

// The one test body, which runs once for each row of the table. Comparing the output and checking
// the files is left to RunCase, so a new kind of check belongs there, and a new situation is added
// as a row in AllCases without touching this test.
TEST_P(ScriptCase, OutputAndFiles) { RunCase(GetParam()); }

// Turns each row into a test of its own, so a failing case does not keep the others from running
// and one can be picked out with a filter. The names are put together from the prefix, the
// fixture, the test and the case, as in Console/ScriptCase.OutputAndFiles/rename. ValuesIn copies
// the rows, so the tests work on copies of the table.
INSTANTIATE_TEST_SUITE_P(Console, ScriptCase, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Uses the name of the case in place of the running number GoogleTest
                           // would give, so results stay recognisable when rows are added or
                           // moved. GoogleTest demands that these names are not empty, do not
                           // repeat and hold only ASCII letters, digits and underscores; it stops
                           // at start-up otherwise. That is why a case about an accented folder
                           // still has a plain name such as utf8_script_in_accented_folder, and
                           // why a copied row needs a new name first.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace cases
