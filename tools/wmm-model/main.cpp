// Writes GeographicLib's magnetic-model files (NAME.wmm, the metadata as
// text, and NAME.wmm.cof, the coefficients in binary) from a CSV table of
// Gauss coefficients: n,m,g,h,gdot,hdot with one header line.
//
// usage: velarn-wmm-model COEFFICIENTS.csv OUTDIR NAME EPOCH

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// WriteSet copies int32 and double values to the file straight from memory, so the host's byte
// order becomes the file's.
static_assert(std::endian::native == std::endian::little,
              "the .cof format is little-endian; add byte swapping for this machine");

struct Coefficient {
    int n = 0;
    int m = 0;
    double g = 0, h = 0, gdot = 0, hdot = 0;
};

// Appends to `rows` and stops at the first bad row, so rows read before it stay in the vector when
// this returns false. Each false return sets `error`.
bool ReadTable(const std::string& path, std::vector<Coefficient>& rows, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    std::getline(in, line);  // header
    int lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        // getline strips only the newline, so a blank line in a file with CRLF endings arrives as
        // a lone "\r".
        if (line.empty() || line == "\r") continue;
        // With commas as spaces, >> can read the fields in turn. An empty field is not zero:
        // "1,0,,5,6,7" yields five numbers and the row is rejected.
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream fields(line);
        Coefficient c;
        // 0 <= m <= n keeps each row inside the triangle that WriteSet indexes and writes.
        if (!(fields >> c.n >> c.m >> c.g >> c.h >> c.gdot >> c.hdot) || c.n < 1 || c.m < 0 ||
            c.m > c.n) {
            error = path + ":" + std::to_string(lineNo) + ": not n,m,g,h,gdot,hdot";
            return false;
        }
        rows.push_back(c);
    }
    if (rows.empty()) {
        error = path + ": no coefficients";
        return false;
    }
    return true;
}

// One set: degree N, order M, then the cosine terms for m = 0..M, n = m..N
// and the sine terms for m = 1..M, n = m..N (column-major, S(n,0) left out).
void WriteSet(std::ofstream& out, int N, const std::vector<Coefficient>& rows, bool rates) {
    const int32_t header[2] = {N, N};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // Column-major position in an (N+1) by (N+1) square: with N = 2, (n=2, m=1) lands at 1 * 3 + 2
    // = 5.
    auto index = [N](int n, int m) { return static_cast<std::size_t>(m * (N + 1) + n); };
    std::vector<double> C(static_cast<std::size_t>((N + 1) * (N + 1)), 0.0);
    std::vector<double> S(C.size(), 0.0);
    // Terms without a row stay zero, and a repeated (n, m) keeps its last row.
    for (const Coefficient& c : rows) {
        C[index(c.n, c.m)] = rates ? c.gdot : c.g;
        S[index(c.n, c.m)] = rates ? c.hdot : c.h;
    }
    // For N = 2 this writes C(0,0), C(1,0), C(2,0), C(1,1), C(2,1), C(2,2). C(0,0) is always zero
    // because ReadTable rejects n < 1, but it must still take its place.
    for (int m = 0; m <= N; ++m)
        for (int n = m; n <= N; ++n) out.write(reinterpret_cast<const char*>(&C[index(n, m)]), 8);
    for (int m = 1; m <= N; ++m)
        for (int n = m; n <= N; ++n) out.write(reinterpret_cast<const char*>(&S[index(n, m)]), 8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: velarn-wmm-model COEFFICIENTS.csv OUTDIR NAME EPOCH\n";
        return 2;
    }
    const std::string csv = argv[1], dir = argv[2], name = argv[3];
    const double epoch = std::stod(argv[4]);
    std::vector<Coefficient> rows;
    std::string error;
    if (!ReadTable(csv, rows, error)) {
        std::cerr << "velarn-wmm-model: " << error << "\n";
        return 1;
    }
    int N = 0;
    // ReadTable fails on an empty table, so N is at least 1 here.
    for (const Coefficient& c : rows) N = std::max(N, c.n);

    // The ID ties the two files together; GeographicLib wants exactly 8 characters.
    std::string id = name;
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Padding before cutting gives 8 characters for a name of any length: "wmm" becomes
    // "WMMAAAAA", and longer names lose their tail.
    id = (id + "AAAAAAAA").substr(0, 8);

    const std::string meta = dir + "/" + name + ".wmm";
    std::ofstream text(meta);
    char epochText[32], endText[32];
    std::snprintf(epochText, sizeof epochText, "%.1f", epoch);
    // The five years here must agree with DeltaEpoch below: epoch 2025 gives 2025.0 to 2030.0.
    std::snprintf(endText, sizeof endText, "%.1f", epoch + 5);
    text << "WMMF-1\n"
         << "Name            " << name << "\n"
         << "Description     World Magnetic Model " << epochText << "\n"
         << "Publisher       NOAA NCEI and the British Geological Survey\n"
         << "DataVersion     1\n"
         << "Radius          6371200\n"
         << "NumModels       1\n"
         << "Epoch           " << epochText << "\n"
         << "DeltaEpoch      5\n"
         << "MinTime         " << epochText << "\n"
         << "MaxTime         " << endText << "\n"
         << "MinHeight       -1e3\n"
         << "MaxHeight       850e3\n"
         << "# Written by velarn-wmm-model from " << csv.substr(csv.find_last_of('/') + 1)
         << "\n"
         << "ID              " << id << "\n";
    const std::string coefficients = meta + ".cof";
    std::ofstream binary(coefficients, std::ios::binary);
    // The ID goes first, as 8 bare bytes without a terminator, and must equal the ID line in the
    // metadata.
    binary.write(id.data(), 8);
    // The field values come before their yearly rates, both sets with the same N.
    WriteSet(binary, N, rows, false);
    WriteSet(binary, N, rows, true);
    // A failed open leaves its stream in a failed state and the writes after it do nothing, so one
    // test here catches either file.
    if (!text || !binary) {
        std::cerr << "velarn-wmm-model: cannot write " << meta << "\n";
        return 1;
    }
    return 0;
}
