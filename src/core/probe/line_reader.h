#pragma once
// Buffered line reading for the probe data file. Lines end at "\n"; a "\r"
// right before it is dropped, so files written on Windows read as LF files.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velarn {

class LineReader {
public:
    explicit LineReader(std::FILE* file);

    // Reads the next piece of the current line: at most `maxChars`
    // characters, without the line end. `endedLine` tells whether the line end
    // was reached (a longer line continues in the next piece, as a fixed-size
    // line buffer reads it). Returns false at end of file with nothing read.
    bool Next(std::string& out, std::size_t maxChars, bool& endedLine);

    // The same piece as Next, seen in place in the reader's buffer without a
    // copy: `out` stays valid until the next call on the reader. For the
    // record lines, read by the million. `maxChars` must stay well below the
    // buffer's size.
    bool NextView(std::string_view& out, std::size_t maxChars, bool& endedLine);

    // Reads a whole line, keeping at most `maxChars` characters and skipping
    // the rest of it. Returns false at end of file with nothing read.
    bool NextWhole(std::string& out, std::size_t maxChars, bool& endedLine);

    bool Failed() const { return failed_; }

    // An upper bound of the pieces of at most `maxChars` characters, each at
    // least `minChars` long, that the rest of the file splits into, found
    // without consuming anything: shorter pieces (blank lines above all) can
    // never be records. -1 when the file cannot be measured (not seekable).
    static long long CountPieces(std::FILE* file, std::size_t maxChars, std::size_t minChars);

private:
    int Get();
    int Peek(std::size_t ahead = 0);
    bool Fill();
    static void EndLine(std::string& out, bool& endedLine);

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace velarn
