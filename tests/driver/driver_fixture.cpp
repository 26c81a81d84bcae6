/*
 * Runs each test against its own temporary system root, an empty registry with tracing switched
 * on, and a fresh System. Parameters have to be written before the driver loads, which Plug does
 * by itself when no test has done it. Shutdown destroys the System and then fails the test on
 * verifier violations, pool still counted or an unexpected assertion trace.
 */
#include "driver_fixture.h"

#include <fstream>
#include <sstream>

namespace corvo_test {

const std::u16string ParametersKey =
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\CorvoUSBD\\Parameters";

void DriverTest::SetUp() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test name and process id keep test processes running side by side out of each other's
    // trace file.
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("corvousbd-") + info->test_suite_name() + "-" + info->name() + "-" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    corvo_sim::SetSystemRoot(dir_);
    // Has to precede the SetParameter calls, whose values it would wipe.
    corvo_sim::RegistryClear();
    // Tracing is off by default; the tests read what the driver traces.
    SetParameter(u"TraceToFile", 1);
    SetParameter(u"DebugLevel", 2);
    corvo_sim::ClearViolations();
    corvo_sim::ClearDebuggerOutput();
    corvo_sim::FailPoolAllocation(0);
    corvo_sim::FailMdlMapping(0);
    // Kernel time runs 20 times faster: a 5-second timeout takes 250 ms.
    corvo_sim::SetTimeScale(20);
    assertionsExpected_ = false;
    system_ = std::make_unique<System>(corvo_sim::CorvoUsbdImage());
}

void DriverTest::TearDown() {
    // The checks read the trace file, so the directory goes afterwards.
    Shutdown();
    std::filesystem::remove_all(dir_);
}

void DriverTest::Shutdown() {
    // Unload frees the trace buffer, so gExAllocCount can be 0 only after this.
    system_.reset();
    std::vector<std::string> violations = corvo_sim::Violations();
    std::string all;
    for (const std::string &v : violations) {
        all += v + "\n";
    }
    EXPECT_TRUE(violations.empty()) << all;
    EXPECT_EQ(gExAllocCount, 0u);
    // A test may call Shutdown itself; TearDown then runs it again and must not report the same
    // violations twice.
    corvo_sim::ClearViolations();
    // An assertion trace is a driver bug unless the test asked for it.
    std::string text = TraceText();
    for (const std::string &line : corvo_sim::DebuggerOutput()) {
        text += line;
    }
    size_t assertion = text.find("ASSERTION FAILED");
    if (!assertionsExpected_ && assertion != std::string::npos) {
        ADD_FAILURE() << text.substr(assertion, text.find('\n', assertion) - assertion);
    }
}

void DriverTest::SetParameter(const char16_t *name, uint32_t value) {
    corvo_sim::RegistrySetDword(ParametersKey, name, value);
}

void DriverTest::Load() { ASSERT_EQ(system_->LoadDriver(), STATUS_SUCCESS); }

Handheld *DriverTest::Plug(const HandheldConfig &config, NTSTATUS *start) {
    if (!system_->Loaded()) {
        Load();
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    Handheld *h = system_->PlugIn(config, &status);
    if (start != nullptr) {
        *start = status;
    } else {
        EXPECT_EQ(status, STATUS_SUCCESS);
    }
    return h;
}

PDeviceExtension DriverTest::Extension(Handheld *h) {
    PDEVICE_OBJECT device = system_->FunctionDevice(h);
    return device == nullptr ? nullptr : (PDeviceExtension)device->DeviceExtension;
}

std::u16string DriverTest::CorvoName(Handheld *h) {
    return std::u16string(Extension(h)->CorvoInterfaceName);
}

NTSTATUS DriverTest::OpenPipe(Handheld *h, const std::u16string &fileName, System::Handle *handle) {
    return system_->Open(CorvoName(h) + fileName, handle);
}

std::string DriverTest::TraceText() {
    // Binary mode keeps each \r\n, so positions match file offsets. A missing file gives an empty
    // string.
    std::ifstream in(corvo_sim::TraceFilePath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) {
        // The i / 251 term keeps 256-byte blocks from repeating: with seed 1, index 0 gives 1 but
        // index 256 gives 2.
        data[i] = (uint8_t)(seed + i * 7 + i / 251);
    }
    return data;
}

}  // namespace corvo_test
