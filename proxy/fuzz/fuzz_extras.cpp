// Fuzzer for saex.dat and its placement files: the input is cut at its first two zero bytes into
// saex.dat, a.ipl and b.ipl. The game's script commands are stood in for here: each call is
// checked against its command (an object is made with a model other than 0, its triple follows,
// a second object is paired with the first) and given an object handle of its own.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extras/extras.h"
#include "extras/script_command.h"
#include "fuzz_files.h"
#include "game_image.h"

namespace {

// One command as the stand-in got it: 'C' an object made, 'T' an object's triple, 'P' a pair.
struct Command {
  char what;
  int32_t handles[2];  // C: the handle it gave; T: the object; P: the two objects
};
std::vector<Command> gCommands;
int32_t gNextHandle = 1;

void CheckReal(double value) {
  // A float's value, passed on as a double: never a value a float cannot hold.
  if (!std::isnan(value) && static_cast<double>(static_cast<float>(value)) != value) {
    fuzzfiles::Fail("a real that is not a float's");
  }
}

// Each placement line is an object made and its triple, then perhaps a second object, its triple
// and the pair of the two.
void CheckCommands() {
  const std::vector<Command>& c = gCommands;
  for (size_t i = 0; i < c.size();) {
    if (i + 1 >= c.size() || c[i].what != 'C' || c[i + 1].what != 'T' || c[i + 1].handles[0] != c[i].handles[0]) {
      fuzzfiles::Fail("a command out of turn at " + std::to_string(i));
    }
    if (i + 4 < c.size() && c[i + 2].what == 'C' && c[i + 3].what == 'T' && c[i + 4].what == 'P') {
      if (c[i + 3].handles[0] != c[i + 2].handles[0] || c[i + 4].handles[0] != c[i].handles[0] ||
          c[i + 4].handles[1] != c[i + 2].handles[0]) {
        fuzzfiles::Fail("a pair of other objects");
      }
      i += 5;
    } else {
      i += 2;
    }
  }
}

}  // namespace

uint8_t RunScriptCommand(ScriptCommandSpec spec, ...) {
  va_list values;
  va_start(values, spec);
  Command command = {' ', {0, 0}};
  if (std::strcmp(spec, kCreateObject) == 0) {
    if (va_arg(values, int) == 0) fuzzfiles::Fail("an object of model 0");
    for (int k = 0; k < 3; ++k) CheckReal(va_arg(values, double));
    int32_t* handle = va_arg(values, int32_t*);
    *handle = gNextHandle++;
    command = {'C', {*handle, 0}};
  } else if (std::strcmp(spec, kObjectTriple) == 0) {
    command = {'T', {va_arg(values, int32_t), 0}};
    for (int k = 0; k < 3; ++k) CheckReal(va_arg(values, double));
  } else if (std::strcmp(spec, kObjectPair) == 0) {
    const int32_t first = va_arg(values, int32_t);
    command = {'P', {first, va_arg(values, int32_t)}};
  } else {
    fuzzfiles::Fail("a command the placements do not use");
  }
  va_end(values);
  gCommands.push_back(command);
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfiles::EnterOwnFolder();
  static const bool mapped = testground::PrepareGameImage();
  if (!mapped) fuzzfiles::Fail("no game image");
  const auto parts = fuzzfiles::Split(data, size, 3);
  fuzzfiles::WriteFile("saex.dat", parts[0]);
  fuzzfiles::WriteFile("a.ipl", parts[1]);
  fuzzfiles::WriteFile("b.ipl", parts[2]);
  // The gate open, the manifest not yet read.
  const uint32_t open = 1;
  std::memcpy(testground::At(kExtrasGateAddress), &open, sizeof open);
  ExtrasLoaded = false;
  gCommands.clear();
  LoadExtraPlacements();
  if (!ExtrasLoaded) fuzzfiles::Fail("the manifest was not marked as read");
  CheckCommands();
  return 0;
}
