/*
 * Reads a C stream through a buffer and hands out text in pieces of limited length, ending lines
 * at LF or CRLF. Next takes bytes through Get and Peek, which call Fill when the buffer runs
 * short; NextWhole builds on Next to consume a whole line while keeping only its start.
 */
#include "core/line_reader.h"

namespace velarn {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

LineReader::LineReader(std::FILE* file) : file_(file), buffer_(kBufferSize) {}

// Keeps the unread bytes and appends what the file has next.
bool LineReader::Fill() {
    if (eof_) return false;
    const std::size_t kept = end_ - pos_;
    // Copying upward from index 0 is safe on overlap, since the target never lies past the source.
    for (std::size_t i = 0; i < kept; ++i) buffer_[i] = buffer_[pos_ + i];
    pos_ = 0;
    end_ = kept;
    const std::size_t got = std::fread(buffer_.data() + kept, 1, buffer_.size() - kept, file_);
    end_ += got;
    // A zero read means end of file or an error; failed_ tells them apart.
    if (got == 0) {
        eof_ = true;
        failed_ = std::ferror(file_) != 0;
        return false;
    }
    return true;
}

int LineReader::Peek(std::size_t ahead) {
    while (end_ - pos_ <= ahead) {
        if (!Fill()) return EOF;
    }
    // Through unsigned char, byte 0xFF stays distinct from EOF.
    return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

int LineReader::Get() {
    const int c = Peek();
    if (c != EOF) ++pos_;
    return c;
}

bool LineReader::Next(std::string& out, std::size_t maxChars, bool& endedLine) {
    out.clear();
    endedLine = false;
    bool readAny = false;
    while (out.size() < maxChars) {
        const int c = Get();
        if (c == EOF) return readAny;
        readAny = true;
        if (c == '\n') {
            endedLine = true;
            return true;
        }
        // A CR without LF after it stays in the text.
        if (c == '\r' && Peek() == '\n') {
            Get();
            endedLine = true;
            return true;
        }
        out.push_back(static_cast<char>(c));
    }
    // The piece is full; a line end right after it still belongs to it.
    if (Peek() == '\n') {
        Get();
        endedLine = true;
    } else if (Peek() == '\r' && Peek(1) == '\n') {
        Get();
        Get();
        endedLine = true;
    }
    return true;
}

bool LineReader::NextWhole(std::string& out, std::size_t maxChars, bool& endedLine) {
    if (!Next(out, maxChars, endedLine)) return false;
    std::string rest;
    bool more = !endedLine;
    while (more) {
        bool ended = false;
        // At end of file endedLine stays false, marking an unterminated last line.
        if (!Next(rest, 4096, ended)) break;
        endedLine = ended;
        more = !ended;
    }
    return true;
}

}  // namespace velarn
