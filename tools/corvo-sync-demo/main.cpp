// corvo-sync-demo: plays the handheld synchronisation software against the
// simulated kernel. A handheld holding the survey file is plugged in, the
// file is read through CorvoUSBD's inbound pipe and written into the sync
// directory, and the handheld is pulled out again.
//
//   corvo-sync-demo --survey FILE --sync-dir DIR
//
// Exit status 0 when the copy is complete and the driver released every pool
// block; otherwise non-zero with the reason on stderr.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corvousbd.h"
#include "driver_image.h"
#include "sim.h"

namespace {

namespace fs = std::filesystem;

const ULONG ReadChunk = 10000;   // staged by the driver as 4096 + 4096 + 1808
const LONG ReadTimeoutMs = 250;  // an empty read after this ends the file

int Fail(const std::string &reason) {
    std::fprintf(stderr, "corvo-sync-demo: %s\n", reason.c_str());
    return 2;
}

std::string Hex(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", (unsigned)status);
    return text;
}

int Usage() {
    std::fprintf(stderr, "usage: corvo-sync-demo --survey FILE --sync-dir DIR\n");
    return 1;
}

// The synchronisation itself, on a loaded driver with the handheld plugged in.
int Synchronise(corvo_sim::System &system, corvo_sim::Handheld *handheld,
                const std::vector<uint8_t> &survey, const fs::path &target) {
    using corvo_sim::System;
    System::Handle device = 0;
    NTSTATUS status = system.Open(u"\\\\.\\VozeUSB", &device);
    if (!NT_SUCCESS(status)) {
        return Fail("cannot open \\\\.\\VozeUSB: " + Hex(status));
    }
    uint8_t portInfo[20] = {};
    corvo_sim::IoResult result =
        system.Ioctl(device, IOCTL_USB_GET_PORT_INFO, nullptr, 0, portInfo, sizeof(portInfo));
    system.Close(device);
    if (!NT_SUCCESS(result.Status) || result.Information < 12 || portInfo[0] == 0) {
        return Fail("no port information from the handheld: " + Hex(result.Status));
    }
    // First connection: inbound endpoint number in the high four bits.
    unsigned inbound = portInfo[1] ? (portInfo[9] >> 4) : 1;
    std::printf("port info: %u connection(s), port %u, inbound endpoint %u\n", portInfo[0],
                portInfo[8], inbound);

    handheld->QueueInbound((uint8_t)(0x80 | inbound), survey);

    std::u16string pipe = u"\\\\.\\VozeUSB\\IN" + std::u16string(1, (char16_t)(u'0' + inbound));
    System::Handle in = 0;
    status = system.Open(pipe, &in);
    if (!NT_SUCCESS(status)) {
        return Fail("cannot open the inbound pipe: " + Hex(status));
    }
    LONG timeouts[2] = {ReadTimeoutMs, 0};
    result = system.Ioctl(in, IOCTL_USB_SET_TIMEOUTS, timeouts, sizeof(timeouts), nullptr, 0);
    if (!NT_SUCCESS(result.Status)) {
        system.Close(in);
        return Fail("cannot set the read timeout: " + Hex(result.Status));
    }

    std::vector<uint8_t> received;
    std::vector<uint8_t> chunk(ReadChunk);
    int reads = 0;
    for (;;) {
        result = system.Read(in, chunk.data(), ReadChunk);
        ++reads;
        if (!NT_SUCCESS(result.Status)) {
            system.Close(in);
            return Fail("read failed: " + Hex(result.Status));
        }
        if (result.Information == 0) {
            break;  // the timeout passed without data: the handheld is done
        }
        received.insert(received.end(), chunk.begin(), chunk.begin() + (long)result.Information);
        if (received.size() > survey.size()) {
            break;
        }
    }
    system.Close(in);
    std::printf("read %zu bytes in %d reads\n", received.size(), reads);
    if (received != survey) {
        return Fail("the bytes read differ from the handheld's file");
    }

    fs::path temporary = target;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(received.data()), (std::streamsize)received.size());
        if (!out) {
            return Fail("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return Fail("cannot write " + target.string());
    }
    std::printf("wrote %s\n", target.string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    fs::path surveyPath;
    fs::path syncDir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--survey" && i + 1 < argc) {
            surveyPath = argv[++i];
        } else if (arg == "--sync-dir" && i + 1 < argc) {
            syncDir = argv[++i];
        } else {
            return Usage();
        }
    }
    if (surveyPath.empty() || syncDir.empty()) {
        return Usage();
    }
    std::ifstream in(surveyPath, std::ios::binary);
    if (!in) {
        return Fail("cannot read " + surveyPath.string());
    }
    std::vector<uint8_t> survey((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!fs::is_directory(syncDir)) {
        return Fail(syncDir.string() + " is not a directory");
    }

    // The driver's trace file goes to a scratch \SystemRoot of its own.
    std::error_code error;
    fs::path systemRoot = fs::temp_directory_path() / ("corvo-sync-demo-" + std::to_string(::getpid()));
    fs::create_directories(systemRoot, error);
    corvo_sim::SetSystemRoot(systemRoot);

    int rc = 0;
    ULONG poolLeft = 0;
    {
        corvo_sim::System system(corvo_sim::CorvoUsbdImage());
        if (!NT_SUCCESS(system.LoadDriver())) {
            rc = Fail("the driver did not load");
        } else {
            corvo_sim::HandheldConfig config;  // vendor 0x082D, answers request 4
            NTSTATUS start = STATUS_UNSUCCESSFUL;
            corvo_sim::Handheld *handheld = system.PlugIn(config, &start);
            if (!NT_SUCCESS(start)) {
                rc = Fail("the handheld did not start: " + Hex(start));
            } else {
                rc = Synchronise(system, handheld, survey, syncDir / surveyPath.filename());
                NTSTATUS unplug = system.SurpriseRemove(handheld);
                if (rc == 0 && !NT_SUCCESS(unplug)) {
                    rc = Fail("surprise removal failed: " + Hex(unplug));
                }
                system.Remove(handheld);
            }
            system.UnloadDriver();
            poolLeft = system.DriverAllocationCount();
        }
    }
    fs::remove_all(systemRoot, error);
    std::vector<std::string> violations = corvo_sim::Violations();
    if (rc == 0 && poolLeft != 0) {
        rc = Fail("driver pool count is " + std::to_string(poolLeft) + " after unload");
    }
    if (rc == 0 && !violations.empty()) {
        rc = Fail("driver verifier: " + violations.front());
    }
    if (rc == 0) {
        std::printf("unplugged; driver pool count 0\n");
    }
    return rc;
}
