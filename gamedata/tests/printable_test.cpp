/*
 * Checks with a table of inputs that gamedata::Printable turns control bytes and bytes from 0x7F
 * up into \x and two lowercase hex digits, and leaves other text alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "printable.h"

namespace {

TEST(Printable, ControlAndHighBytesAsHexEverythingElseAsItIs) {
  struct {
    std::string in, out;
  } cases[] = {
      {"car.dff", "car.dff"},
      {"", ""},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"\x1b[2J", "\\x1b[2J"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"Caf\xc3\xa9 \\ \"q\" ~", "Caf\\xc3\\xa9 \\ \"q\" ~"},  // UTF-8 as bytes; backslash and quotes as they are
  };
  for (const auto& c : cases) EXPECT_EQ(gamedata::Printable(c.in), c.out) << c.out;
}

}  // namespace
