// Headless screen tests: a scripted display, and assertions on cells that
// print the region as a text grid and an attribute grid when they fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kit/backend.h"

namespace qtest {

// The region rows r0..r1, columns c0..c1 (inclusive) as text, code page
// 437 line characters shown as ASCII look-alikes, and as attributes.
std::string text_grid(int r0, int c0, int r1, int c1);
std::string attr_grid(int r0, int c0, int r1, int c1);

// Cells from (row, col) rightwards hold `text` (code page 437 bytes), each
// in attribute attr.
::testing::AssertionResult cells_are(int row, int col, const std::string& text, std::uint8_t attr);
// Only the characters.
::testing::AssertionResult chars_are(int row, int col, const std::string& text);
// Shows the last presented frame instead of the live screen (for screens
// that are gone once the script has run out), until called with nullptr.
void use_frame(const kit::VScreen* frame);

// The characters of a whole screen row, trailing blanks included.
std::string row_chars(int row);

// Opens the kit's display on a headless backend for one test and closes it
// after; the script is the test's input.
class HeadlessScreen : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    kit::HeadlessBackend script;
};

} // namespace qtest
