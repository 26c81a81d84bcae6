// A loaded CorvoUSBD over the simulated kernel, bus and handhelds, with the
// verifier's checks at the end of every test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "corvousbd.h"
#include "driver_image.h"
#include "sim.h"

namespace corvo_test {

using corvo_sim::EndpointConfig;
using corvo_sim::Handheld;
using corvo_sim::HandheldConfig;
using corvo_sim::IoResult;
using corvo_sim::System;
using corvo_sim::VendorAnswer;

extern const std::u16string ParametersKey;

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registry values must be set before LoadDriver (or before the device
    // is added, for the per-device ones).
    void SetParameter(const char16_t *name, uint32_t value);
    void Load();
    Handheld *Plug(const HandheldConfig &config = HandheldConfig(), NTSTATUS *start = nullptr);
    PDeviceExtension Extension(Handheld *h);
    std::u16string CorvoName(Handheld *h);
    NTSTATUS OpenPipe(Handheld *h, const std::u16string &fileName, System::Handle *handle);
    std::string TraceText();
    // Tears the System down now (removal, unload and the verifier's checks).
    void Shutdown();
    // The test provokes the driver's assertion traces on purpose.
    void ExpectAssertions() { assertionsExpected_ = true; }

    std::filesystem::path dir_;
    std::unique_ptr<System> system_;
    bool assertionsExpected_ = false;
};

std::vector<uint8_t> Pattern(size_t length, uint8_t seed = 1);

}  // namespace corvo_test
