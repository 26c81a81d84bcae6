/*
 * Converts between a ToolCalibration and its fixed-size binary block, in both directions.
 * DecodeCalibration and EncodeCalibration wrap the block in a small Decoder or Encoder, which
 * turns an offset into a typed value through LoadLe and StoreLe. The kOff constants are the one
 * description of the layout that both directions share, so adding or moving a field means changing
 * the constants, the decoding and the encoding together. Values are neither range-checked nor
 * interpreted, and the reserved bytes are carried across as they are.
 */
#include "core/calibration_block.h"

#include <bit>
#include <cstring>

namespace velarn {

namespace {

// Field offsets of the block.
constexpr std::size_t kOffCalibrationTime = 0;
// Fields follow each other without padding: nine 8-byte doubles starting at 4 end at 4 + 72 = 76,
// where the next field begins. A double can therefore sit off an 8-byte boundary, which the
// byte-by-byte helpers below tolerate.
constexpr std::size_t kOffAccelMatrix = 4;
constexpr std::size_t kOffAccelOffset = 76;
constexpr std::size_t kOffAccelTempPolyX = 100;
constexpr std::size_t kOffAccelTempPolyY = 132;
constexpr std::size_t kOffAccelTempPolyZ = 164;
constexpr std::size_t kOffMagGain = 196;
constexpr std::size_t kOffMagGainTempCoef = 220;
constexpr std::size_t kOffMagOffset = 244;
constexpr std::size_t kOffMagOffsetTempCoef = 268;
constexpr std::size_t kOffMagMatrix = 292;
constexpr std::size_t kOffMagRefTemperature = 364;
constexpr std::size_t kOffMagScale = 372;
constexpr std::size_t kOffTempSensorGain = 380;
constexpr std::size_t kOffTempSensorOffset = 388;
constexpr std::size_t kOffMagAxisIndex = 396;
constexpr std::size_t kOffMagAxisFactor = 402;
constexpr std::size_t kOffExtendedMarker = 426;
constexpr std::size_t kOffAccelQuadratic = 428;
constexpr std::size_t kOffAccelCubic = 500;
constexpr std::size_t kOffReserved = 572;

// Ties only the end of the layout to the block size; a wrong offset in the middle would still
// compile.
static_assert(kOffReserved + sizeof(ToolCalibration::reserved) == kCalibrationBlockSize);

// Byte-order helpers: the block is little-endian on every host.
uint64_t LoadLe(const uint8_t* p, int bytes) {
    // Starts at the highest index, the most significant byte, so the bytes 34 12 (hex) give
    // 0x1234. The result holds at most 8 bytes.
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Inverse of LoadLe: the lowest byte goes first, and bits of v above the requested byte count are
// dropped.
void StoreLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

// Keeps a reference to the block, not a copy, so the block must outlive the Decoder.
class Decoder {
public:
    explicit Decoder(const CalibrationBytes& b) : b_(b) {}
    double Double(std::size_t off) const { return std::bit_cast<double>(LoadLe(&b_[off], 8)); }
    void Doubles(std::size_t off, double* out, int n) const {
        for (int i = 0; i < n; ++i) out[i] = Double(off + 8 * i);
    }
    int16_t Int16(std::size_t off) const {
        // Going through uint16_t restores the sign: the bytes FF FF load as 65535 and become -1.
        return static_cast<int16_t>(static_cast<uint16_t>(LoadLe(&b_[off], 2)));
    }
    uint32_t UInt32(std::size_t off) const { return static_cast<uint32_t>(LoadLe(&b_[off], 4)); }

private:
    const CalibrationBytes& b_;
};

class Encoder {
public:
    explicit Encoder(CalibrationBytes& b) : b_(b) {}
    void Double(std::size_t off, double v) { StoreLe(&b_[off], std::bit_cast<uint64_t>(v), 8); }
    void Doubles(std::size_t off, const double* v, int n) {
        for (int i = 0; i < n; ++i) Double(off + 8 * i, v[i]);
    }
    void Int16(std::size_t off, int16_t v) { StoreLe(&b_[off], static_cast<uint16_t>(v), 2); }
    void UInt32(std::size_t off, uint32_t v) { StoreLe(&b_[off], v, 4); }

private:
    CalibrationBytes& b_;
};

}  // namespace

ToolCalibration DecodeCalibration(const CalibrationBytes& bytes) {
    Decoder d(bytes);
    ToolCalibration c;
    c.calibrationTime = d.UInt32(kOffCalibrationTime);
    // Matrices are stored row by row, so nine consecutive doubles fill one from its first element.
    d.Doubles(kOffAccelMatrix, &c.accelMatrix[0][0], 9);
    d.Doubles(kOffAccelOffset, c.accelOffset, 3);
    d.Doubles(kOffAccelTempPolyX, c.accelTempPolyX, 4);
    d.Doubles(kOffAccelTempPolyY, c.accelTempPolyY, 4);
    d.Doubles(kOffAccelTempPolyZ, c.accelTempPolyZ, 4);
    d.Doubles(kOffMagGain, c.magGain, 3);
    d.Doubles(kOffMagGainTempCoef, c.magGainTempCoef, 3);
    d.Doubles(kOffMagOffset, c.magOffset, 3);
    d.Doubles(kOffMagOffsetTempCoef, c.magOffsetTempCoef, 3);
    d.Doubles(kOffMagMatrix, &c.magMatrix[0][0], 9);
    c.magRefTemperature = d.Double(kOffMagRefTemperature);
    c.magScale = d.Double(kOffMagScale);
    c.tempSensorGain = d.Double(kOffTempSensorGain);
    c.tempSensorOffset = d.Double(kOffTempSensorOffset);
    for (int k = 0; k < 3; ++k) c.magAxisIndex[k] = d.Int16(kOffMagAxisIndex + 2 * k);
    d.Doubles(kOffMagAxisFactor, c.magAxisFactor, 3);
    c.extendedMarker = d.Int16(kOffExtendedMarker);
    // The quadratic and cubic terms are read whatever extendedMarker holds; judging the marker is
    // left to the user of the result.
    d.Doubles(kOffAccelQuadratic, &c.accelQuadratic[0][0], 9);
    d.Doubles(kOffAccelCubic, &c.accelCubic[0][0], 9);
    std::memcpy(c.reserved.data(), &bytes[kOffReserved], c.reserved.size());
    return c;
}

CalibrationBytes EncodeCalibration(const ToolCalibration& c) {
    // Starts zero-filled, so a gap opened by a later layout change would hold zeros rather than
    // stray memory.
    CalibrationBytes bytes{};
    Encoder e(bytes);
    e.UInt32(kOffCalibrationTime, c.calibrationTime);
    e.Doubles(kOffAccelMatrix, &c.accelMatrix[0][0], 9);
    e.Doubles(kOffAccelOffset, c.accelOffset, 3);
    e.Doubles(kOffAccelTempPolyX, c.accelTempPolyX, 4);
    e.Doubles(kOffAccelTempPolyY, c.accelTempPolyY, 4);
    e.Doubles(kOffAccelTempPolyZ, c.accelTempPolyZ, 4);
    e.Doubles(kOffMagGain, c.magGain, 3);
    e.Doubles(kOffMagGainTempCoef, c.magGainTempCoef, 3);
    e.Doubles(kOffMagOffset, c.magOffset, 3);
    e.Doubles(kOffMagOffsetTempCoef, c.magOffsetTempCoef, 3);
    e.Doubles(kOffMagMatrix, &c.magMatrix[0][0], 9);
    e.Double(kOffMagRefTemperature, c.magRefTemperature);
    e.Double(kOffMagScale, c.magScale);
    e.Double(kOffTempSensorGain, c.tempSensorGain);
    e.Double(kOffTempSensorOffset, c.tempSensorOffset);
    for (int k = 0; k < 3; ++k) e.Int16(kOffMagAxisIndex + 2 * k, c.magAxisIndex[k]);
    e.Doubles(kOffMagAxisFactor, c.magAxisFactor, 3);
    e.Int16(kOffExtendedMarker, c.extendedMarker);
    e.Doubles(kOffAccelQuadratic, &c.accelQuadratic[0][0], 9);
    e.Doubles(kOffAccelCubic, &c.accelCubic[0][0], 9);
    std::memcpy(&bytes[kOffReserved], c.reserved.data(), c.reserved.size());
    return bytes;
}

}  // namespace velarn
