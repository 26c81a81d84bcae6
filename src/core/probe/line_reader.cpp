/*
 * Cuts a stdio stream into lines, or pieces of lines, through one 64 KiB buffer. The unread bytes
 * lie between pos_ and end_; Fill moves them to the front and tops the buffer up, and the reading
 * calls share them, so a caller can take header lines with NextWhole and go on with NextView. The
 * stream itself runs ahead of what was handed out, so CountPieces, which reads the stream directly
 * and then seeks back, belongs before the first read.
 */
#include "core/probe/line_reader.h"

#include <algorithm>
#include <cstring>

namespace velarn {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

LineReader::LineReader(std::FILE* file) : file_(file), buffer_(kBufferSize) {}

// Keeps the unread bytes and appends what the file has next.
bool LineReader::Fill() {
    if (eof_) return false;
    const std::size_t kept = end_ - pos_;
    // Moving the bytes is what ends the life of a view from NextView. The front-to-back copy is
    // right for overlapping ranges because the target never lies after the source.
    for (std::size_t i = 0; i < kept; ++i) buffer_[i] = buffer_[pos_ + i];
    pos_ = 0;
    end_ = kept;
    const std::size_t got = std::fread(buffer_.data() + kept, 1, buffer_.size() - kept, file_);
    end_ += got;
    // Only a read of zero bytes counts as the end. A completely full buffer would also ask for
    // zero bytes, so callers must need less than the buffer holds.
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
    // Without the cast, a byte 0xFF could look like EOF where char is signed.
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
        // A last line without a line feed still returns true, with endedLine false.
        if (pos_ == end_ && !Fill()) return readAny;
        readAny = true;
        const char* start = buffer_.data() + pos_;
        const std::size_t scan = std::min(end_ - pos_, maxChars - out.size());
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', scan));
        if (newline != nullptr) {
            out.append(start, static_cast<std::size_t>(newline - start));
            pos_ += static_cast<std::size_t>(newline - start) + 1;
            EndLine(out, endedLine);
            return true;
        }
        out.append(start, scan);
        pos_ += scan;
    }
    // The piece is full; a line end right after it still belongs to it.
    if (Peek() == '\n') {
        // If the carriage return was the last character that fit, it is already in the piece and
        // EndLine drops it.
        Get();
        EndLine(out, endedLine);
    } else if (Peek() == '\r' && Peek(1) == '\n') {
        Get();
        Get();
        endedLine = true;
    }
    return true;
}

bool LineReader::NextView(std::string_view& out, std::size_t maxChars, bool& endedLine) {
    endedLine = false;
    // The whole piece and a CR LF after it lie in the buffer at once.
    while (end_ - pos_ < maxChars + 2 && Fill()) {
    }
    if (pos_ == end_) return false;
    // Taken only after the filling loop, since Fill shifts the bytes.
    const char* start = buffer_.data() + pos_;
    const std::size_t scan = std::min(end_ - pos_, maxChars);
    std::size_t length = scan;
    if (const void* newline = std::memchr(start, '\n', scan)) {
        length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
        pos_ += length + 1;
        endedLine = true;
    } else {
        pos_ += scan;
        // A full piece: a line end right after it still belongs to it.
        if (scan == maxChars && pos_ < end_ && buffer_[pos_] == '\n') {
            ++pos_;
            endedLine = true;
        } else if (scan == maxChars && end_ - pos_ >= 2 && buffer_[pos_] == '\r' &&
                   buffer_[pos_ + 1] == '\n') {
            pos_ += 2;
            // Returns here to pass by the trimming below: the CR of this line end lies outside the
            // piece, so one at the piece's own end is text.
            out = std::string_view(start, length);
            endedLine = true;
            return true;
        }
    }
    if (endedLine && length > 0 && start[length - 1] == '\r') --length;
    out = std::string_view(start, length);
    return true;
}

// A carriage return right before the line feed is part of the line end.
void LineReader::EndLine(std::string& out, bool& endedLine) {
    if (!out.empty() && out.back() == '\r') out.pop_back();
    endedLine = true;
}

bool LineReader::NextWhole(std::string& out, std::size_t maxChars, bool& endedLine) {
    if (!Next(out, maxChars, endedLine)) return false;
    std::string rest;
    bool more = !endedLine;
    while (more) {
        bool ended = false;
        // Next clears the scrap string each time, so skipping a line of any length takes little
        // memory.
        if (!Next(rest, 4096, ended)) break;
        endedLine = ended;
        more = !ended;
    }
    return true;
}

long long LineReader::CountPieces(std::FILE* file, std::size_t maxChars, std::size_t minChars) {
    const long start = std::ftell(file);
    if (start < 0) return -1;
    std::vector<char> buffer(kBufferSize);
    long long pieces = 0;
    std::size_t lineLength = 0;
    // A line is read as whole pieces of maxChars and a rest (a line end right
    // after a full piece belongs to it).
    auto countLine = [&]() {
        pieces += static_cast<long long>(lineLength / maxChars);
        // With pieces of 1023 and a minimum of 17, a line of 2100 characters counts 3 (rest 54),
        // one of 2050 counts 2 (rest 4). A carriage return is counted as well, which can only
        // raise the bound.
        if (lineLength % maxChars >= minChars) ++pieces;
        lineLength = 0;
    };
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        const char* p = buffer.data();
        const char* end = p + got;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (newline == nullptr) {
                // The length carries over to the next buffer load, so a line split between two
                // loads is counted once.
                lineLength += static_cast<std::size_t>(end - p);
                break;
            }
            lineLength += static_cast<std::size_t>(newline - p);
            countLine();
            p = newline + 1;
        }
    }
    if (lineLength > 0) countLine();
    // Clears the error mark too, so that a later ferror in Fill speaks of the reader's own reads.
    std::clearerr(file);
    if (std::fseek(file, start, SEEK_SET) != 0) return -1;
    return pieces;
}

}  // namespace velarn
