/*
 * Converts a tool's calibration between a fixed-size little-endian byte block and the
 * ToolCalibration structure. EachField walks the fields once for both directions: given a Decoder
 * it fills the structure from the bytes, given an Encoder it writes the structure into them. The
 * offsets place every field explicitly, so padding and the host's byte order do not affect the
 * block. The reserved tail is outside the walk and is copied as raw bytes.
 */
#include "core/probe/calibration_block.h"

#include <bit>
#include <cstring>

namespace velarn {

namespace {

// Field offsets of the block.
constexpr std::size_t kOffCalibrationTime = 0;
constexpr std::size_t kOffAccelMatrix = 4;
// The matrix before this has 76 - 4 = 72 bytes, room for nine doubles. Changing the size of a
// field means moving all the offsets after it.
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
// Three 2-byte integers fill 396 to 401, so the doubles that follow start at 402. Such positions
// are not multiples of 8, which is why the values are assembled from bytes and not read through a
// pointer to double.
constexpr std::size_t kOffMagAxisIndex = 396;
constexpr std::size_t kOffMagAxisFactor = 402;
constexpr std::size_t kOffExtendedMarker = 426;
constexpr std::size_t kOffAccelQuadratic = 428;
constexpr std::size_t kOffAccelCubic = 500;
constexpr std::size_t kOffReserved = 572;

// Ties only the end of the layout to the block size; a wrong offset or an overlap further up would
// still compile.
static_assert(kOffReserved + sizeof(ToolCalibration::reserved) == kCalibrationBlockSize);

// Byte-order helpers: the block is little-endian on every host.
uint64_t LoadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Starts with the last byte, the most significant: the bytes 34 12 (hex) give 0x12 and then
    // 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void StoreLe(uint8_t* p, uint64_t v, int bytes) {
    // Writes the lowest byte first, the reverse of LoadLe: 0x1234 becomes 34 12. Bits above
    // `bytes` bytes are dropped.
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

// Reads each field from the block into the calibration.
class Decoder {
public:
    explicit Decoder(const CalibrationBytes& b) : b_(b) {}
    // The type of the structure's member selects the overload and with it the number of bytes, so
    // changing a member's type also changes the block's format. The bits are taken over as they
    // are, without a numeric conversion.
    void Field(std::size_t off, double& v) const { v = std::bit_cast<double>(LoadLe(&b_[off], 8)); }
    void Field(std::size_t off, int16_t& v) const {
        // Narrowing to 16 bits before the signed cast restores negative values: 0xFFFF becomes -1,
        // not 65535.
        v = static_cast<int16_t>(static_cast<uint16_t>(LoadLe(&b_[off], 2)));
    }
    void Field(std::size_t off, uint32_t& v) const { v = static_cast<uint32_t>(LoadLe(&b_[off], 4)); }

private:
    // Only a reference is held, so the block must outlive the decoder.
    const CalibrationBytes& b_;
};

// Writes each field of the calibration into the block.
class Encoder {
public:
    explicit Encoder(CalibrationBytes& b) : b_(b) {}
    void Field(std::size_t off, double v) { StoreLe(&b_[off], std::bit_cast<uint64_t>(v), 8); }
    void Field(std::size_t off, int16_t v) { StoreLe(&b_[off], static_cast<uint16_t>(v), 2); }
    void Field(std::size_t off, uint32_t v) { StoreLe(&b_[off], v, 4); }

private:
    CalibrationBytes& b_;
};

template <typename Codec, typename T, std::size_t N>
void Fields(Codec& codec, std::size_t off, T (&values)[N]) {
    // The step is the element's size: int16_t values from 396 lie at 396, 398 and 400, doubles lie
    // 8 bytes apart.
    for (std::size_t i = 0; i < N; ++i) codec.Field(off + sizeof(T) * i, values[i]);
}

template <typename Codec, std::size_t N>
void Fields(Codec& codec, std::size_t off, double (&rows)[3][N]) {
    // Rows are stored one after another. With three columns, row 1 starts 24 bytes after row 0.
    for (std::size_t r = 0; r < 3; ++r) Fields(codec, off + sizeof(double) * N * r, rows[r]);
}

// The one list of the block's fields, walked for reading and for writing.
template <typename Codec, typename Calibration>
void EachField(Codec& codec, Calibration& c) {
    // A field added to this walk is both read and written; one left out would decode to its
    // default and encode as zero bytes.
    codec.Field(kOffCalibrationTime, c.calibrationTime);
    Fields(codec, kOffAccelMatrix, c.accelMatrix);
    Fields(codec, kOffAccelOffset, c.accelOffset);
    Fields(codec, kOffAccelTempPolyX, c.accelTempPolyX);
    Fields(codec, kOffAccelTempPolyY, c.accelTempPolyY);
    Fields(codec, kOffAccelTempPolyZ, c.accelTempPolyZ);
    Fields(codec, kOffMagGain, c.magGain);
    Fields(codec, kOffMagGainTempCoef, c.magGainTempCoef);
    Fields(codec, kOffMagOffset, c.magOffset);
    Fields(codec, kOffMagOffsetTempCoef, c.magOffsetTempCoef);
    Fields(codec, kOffMagMatrix, c.magMatrix);
    codec.Field(kOffMagRefTemperature, c.magRefTemperature);
    codec.Field(kOffMagScale, c.magScale);
    codec.Field(kOffTempSensorGain, c.tempSensorGain);
    codec.Field(kOffTempSensorOffset, c.tempSensorOffset);
    Fields(codec, kOffMagAxisIndex, c.magAxisIndex);
    Fields(codec, kOffMagAxisFactor, c.magAxisFactor);
    codec.Field(kOffExtendedMarker, c.extendedMarker);
    Fields(codec, kOffAccelQuadratic, c.accelQuadratic);
    Fields(codec, kOffAccelCubic, c.accelCubic);
}

}  // namespace

ToolCalibration DecodeCalibration(const CalibrationBytes& bytes) {
    ToolCalibration c;
    Decoder decoder(bytes);
    EachField(decoder, c);
    // Keeps bytes that have no meaning here, so that decoding and encoding again does not lose
    // them.
    std::memcpy(c.reserved.data(), &bytes[kOffReserved], c.reserved.size());
    return c;
}

CalibrationBytes EncodeCalibration(const ToolCalibration& calibration) {
    // Zeroed first, so that a byte no field covers has a definite value.
    CalibrationBytes bytes{};
    Encoder encoder(bytes);
    ToolCalibration c = calibration;  // the field walk takes the fields by reference
    EachField(encoder, c);
    std::memcpy(&bytes[kOffReserved], c.reserved.data(), c.reserved.size());
    return bytes;
}

}  // namespace velarn
