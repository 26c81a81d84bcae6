/*
 * Gives the fuzz targets one temporary directory per process, whole-file reads and writes, and an
 * abort that reports which property failed.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace velarn::fuzz {

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velarn-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& ScratchDirectory() {
    // Created on the first call and removed at a normal exit; abort skips the destructor, so a
    // failed run leaves its files behind.
    static const Scratch scratch;
    return scratch.path;
}

void WriteFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

}  // namespace velarn::fuzz
