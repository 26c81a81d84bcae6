// CorvoUSBD over the simulated kernel and a plugged-in handheld: the pipe
// file-name grammar (parsed alone and through an open) and the control
// requests with any buffers. The first byte chooses; a request must complete
// and leave no rule of the verifier broken.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvousbd.h"
#include "driver_image.h"
#include "sim.h"

namespace {

struct Bench {
    std::filesystem::path dir;
    std::unique_ptr<corvo_sim::System> system;
    corvo_sim::Handheld* handheld = nullptr;
    std::u16string deviceName;

    Bench() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvo-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        corvo_sim::SetSystemRoot(dir);
        corvo_sim::RegistryClear();
        corvo_sim::ClearViolations();
        // Timeouts of requests that wait for the handheld pass quickly.
        corvo_sim::SetTimeScale(1000);
        system = std::make_unique<corvo_sim::System>(corvo_sim::CorvoUsbdImage());
        if (system->LoadDriver() != STATUS_SUCCESS) std::abort();
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        handheld = system->PlugIn(corvo_sim::HandheldConfig(), &status);
        if (status != STATUS_SUCCESS) std::abort();
        auto* extension = static_cast<PDeviceExtension>(system->FunctionDevice(handheld)->DeviceExtension);
        deviceName = extension->CorvoInterfaceName;
    }
};

// Never torn down: the simulation's per-thread state is gone by the time
// static objects are destroyed. Each request is checked as it completes.
Bench& TheBench() {
    static Bench* bench = new Bench;
    return *bench;
}

void CheckRules() {
    const std::vector<std::string> violations = corvo_sim::Violations();
    if (violations.empty()) return;
    for (const std::string& v : violations) std::fprintf(stderr, "%s\n", v.c_str());
    std::abort();
}

const ULONG kCodes[] = {
    IOCTL_CORVOUSBD_GET_CONFIG_DESCRIPTOR, IOCTL_CORVOUSBD_RESET_PIPE,
    IOCTL_CORVOUSBD_GET_AVAILABLE_BYTE,    IOCTL_CORVOUSBD_GET_CONNECTIONS,
    IOCTL_USB_GET_PORT_INFO,               IOCTL_USB_GET_VENDOR_AND_PRODUCT_ID,
    IOCTL_USB_GET_TIMEOUTS,                IOCTL_USB_SET_TIMEOUTS,
    IOCTL_USB_GET_IS_OVERLAP_SUPPORTED,    IOCTL_USB_GET_CONFIG_DESCRIPTOR,
    IOCTL_USB_RESET_PIPE,                  IOCTL_USB_GET_AVAILABLE_BYTE,
    IOCTL_USB_GET_CONNECTIONS,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Bench& bench = TheBench();
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode < 128) {
        // A pipe file name: UTF-16 code units from byte pairs.
        std::u16string name;
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            name.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
        std::vector<WCHAR> buffer(name.begin(), name.end());
        UNICODE_STRING text;
        text.Length = static_cast<USHORT>(std::min<std::size_t>(buffer.size(), 0x7FFF) * sizeof(WCHAR));
        text.MaximumLength = text.Length;
        text.Buffer = buffer.empty() ? nullptr : buffer.data();
        if (text.Buffer != nullptr) USBDriver_PipeWithName(&text);
        corvo_sim::System::Handle handle = 0;
        if (bench.system->Open(bench.deviceName + name, &handle) == STATUS_SUCCESS) {
            bench.system->Close(handle);
        }
    } else {
        // A control request: the code, the output length, then the input buffer.
        if (size < 3) return 0;
        const ULONG code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
        const ULONG outLength = static_cast<ULONG>((data[1] | (data[2] << 8)) % 4096);
        std::vector<uint8_t> in(data + 3, data + size);
        std::vector<uint8_t> out(outLength);
        corvo_sim::System::Handle handle = 0;
        if (bench.system->Open(bench.deviceName, &handle) != STATUS_SUCCESS) std::abort();
        bench.system->Ioctl(handle, code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                            out.empty() ? nullptr : out.data(), outLength);
        bench.system->Close(handle);
    }
    CheckRules();
    return 0;
}
