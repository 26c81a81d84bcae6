/*
 * Checks that the two ways of reading lines from LineReader, Next into a string and NextView into
 * a view, cut a file into the same pieces. Split runs one of them over a whole file and keeps each
 * piece with its ended flag; the parameterized test then compares the two lists at several piece
 * sizes. The copying read is the yardstick, so the expected pieces are not spelled out.
 */
#include "core/probe/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace velarn {
namespace {

struct Piece {
    std::string text;
    bool ended;
    bool operator==(const Piece&) const = default;
};

struct SplitCase {
    const char* name;
    std::string text;
};

std::vector<Piece> Split(const std::string& path, std::size_t maxChars, bool view) {
    // Binary mode, so that no C library turns CR LF into LF before the reader sees it.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    std::vector<Piece> pieces;
    LineReader in(file);
    bool ended = false;
    if (view) {
        // Each view is copied into a string at once, since the next read may reuse the memory it
        // points to.
        std::string_view piece;
        while (in.NextView(piece, maxChars, ended)) pieces.push_back({std::string(piece), ended});
    } else {
        std::string piece;
        while (in.Next(piece, maxChars, ended)) pieces.push_back({piece, ended});
    }
    std::fclose(file);
    return pieces;
}

class LineReaderSplit : public ::testing::TestWithParam<SplitCase> {};

// The record lines are read in place; the pieces are those of the copying
// read, line ends, CR LF across a piece's end and a last line without an end
// included, wherever the buffer refills fall.
TEST_P(LineReaderSplit, InPlacePiecesAreTheCopiedPieces) {
    testing::ScratchDir dir;
    testing::WriteAll(dir.file("t"), GetParam().text);
    // Sizes 1 and 2 put piece ends between short line ends; 1023 matches the long lines built
    // below.
    for (std::size_t maxChars : {1u, 2u, 7u, 1023u}) {
        const std::vector<Piece> copied = Split(dir.file("t"), maxChars, false);
        const std::vector<Piece> inPlace = Split(dir.file("t"), maxChars, true);
        // Must stop the test on a mismatch, because the loop indexes both lists by one count.
        ASSERT_EQ(inPlace.size(), copied.size()) << "pieces of " << maxChars;
        for (std::size_t i = 0; i < copied.size(); ++i) {
            EXPECT_EQ(inPlace[i].text, copied[i].text) << "piece " << i << " of " << maxChars;
            EXPECT_EQ(inPlace[i].ended, copied[i].ended) << "piece " << i << " of " << maxChars;
        }
    }
}

// The letters cycle, so a lost or shifted byte changes the text; length leaves out the line end.
std::string Long(std::size_t length, const std::string& end) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + i % 26);
    return line + end;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineReaderSplit,
    ::testing::Values(
        SplitCase{"Empty", ""}, SplitCase{"LfLines", "ab\ncd\n\nef\n"},
        SplitCase{"CrLfLines", "ab\r\ncd\r\n\r\n"}, SplitCase{"LoneCr", "ab\rcd\r"},
        SplitCase{"NoLastEnd", "ab\ncd"}, SplitCase{"PieceThenCrLf", Long(1023, "\r\n") + "x\n"},
        SplitCase{"PieceEndingInCrThenLf", Long(1022, "\r\n") + Long(1023, "\r") + "\n"},
        SplitCase{"PieceThenLoneCr", Long(1023, "\r") + "x"},
        SplitCase{"AcrossRefills", [] {
                      std::string text;
                      // Lengths jump about between 0 and 1099, so line ends fall at scattered
                      // offsets; every third line ends in CR LF.
                      for (int i = 0; i < 400; ++i) text += Long(static_cast<std::size_t>(i * 37 % 1100), i % 3 ? "\n" : "\r\n");
                      return text;
                  }()}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velarn
