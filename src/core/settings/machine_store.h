// The machine store: the per-machine values Velarn writes and Install reads.
//
// On Windows these live in the registry under HKEY_LOCAL_MACHINE\Software\Halvik\Velarn.
// Here they live in one small INI-style file holding that key as its only section:
//
//     [Software\Halvik\Velarn]
//     Datapath=/srv/survey/
//     SyncDatapath=C:\Sync\    (as the Windows program writes it)
//
// Where the file lives (resolved on every Open):
//   1. $VELARN_MACHINE_STORE, when set and not empty (no fallback: if that file cannot be
//      opened or created, the store cannot be opened);
//   2. /var/lib/velarn/machine.ini, when this process can create it or its directory is
//      writable (so writes, which replace the file, can succeed);
//   3. $XDG_DATA_HOME/velarn/machine.ini, or ~/.local/share/velarn/machine.ini when
//      XDG_DATA_HOME is unset, empty or relative.
// Velarn and Install resolve the same way, so a user's Install reads what that user's
// Velarn wrote.
//
// Like the registry key, the store is opened, and created if missing (an empty file,
// with any missing parent directories), for every access. "Cannot be opened or created"
// means no readable regular file can be had at the resolved path.
//
// Key and value names compare without regard to ASCII case. Values are taken exactly as
// stored: everything after the first '=' up to the end of the line (a CR before the LF is
// dropped), no trimming, no quotes. A write changes that one line in place, keeps every
// other line (comments, order, unknown keys and sections) and replaces the file at once
// through a temporary file in the same directory, so a reader never sees half a file.
// Concurrent writers are serialised by an advisory lock on the directory.
//
// Nothing here blocks for long, throws, or keeps the file open between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velarn {

// The section that stands for the registry key.
inline constexpr std::string_view kMachineKeyName = "Software\\Halvik\\Velarn";

// Value names used by Velarn (writes both) and Install (reads SyncDatapath).
inline constexpr std::string_view kDatapathValue = "Datapath";
inline constexpr std::string_view kSyncDatapathValue = "SyncDatapath";

enum class MachineStoreStatus {
    Ok,
    NotFound,         // the value is not in the store
    CannotOpen,       // the store cannot be opened or created
    InvalidArgument,  // empty name, or a name or value that a line cannot hold (CR, LF, NUL, '=')
    WriteFailed,      // the new file could not be written or put in place; the old one is intact
};

// The places the store may live. FromEnvironment() fills them the way Open() uses them;
// tests fill them with temporary directories.
struct MachineStoreLocations {
    std::string overridePath;  // VELARN_MACHINE_STORE
    std::filesystem::path systemFile = "/var/lib/velarn/machine.ini";
    std::string dataHome;  // XDG_DATA_HOME
    std::string home;      // HOME

    static MachineStoreLocations FromEnvironment();
};

class MachineStore {
public:
    // Resolves the store's path as above and opens it, creating it when missing.
    // nullopt: the store cannot be opened or created.
    [[nodiscard]] static std::optional<MachineStore> Open();
    [[nodiscard]] static std::optional<MachineStore> Open(const MachineStoreLocations& where);

    // Opens (creating when missing) the store at exactly this path.
    [[nodiscard]] static std::optional<MachineStore> OpenFile(const std::filesystem::path& file);

    const std::filesystem::path& Path() const { return path_; }

    // The value as stored, or nullopt when it is missing or the file cannot be read now.
    // Reads the file afresh on every call.
    [[nodiscard]] std::optional<std::string> ReadValue(std::string_view name) const;

    // Sets one value. Returns Ok, InvalidArgument or WriteFailed; on anything but Ok the
    // file is as it was.
    [[nodiscard]] MachineStoreStatus WriteValue(std::string_view name,
                                                std::string_view value) const;

private:
    explicit MachineStore(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// One-shot helpers over MachineStore::Open(), as a registry caller would use them.
// ReadMachineValue: Ok (value set), NotFound or CannotOpen (value left untouched).
[[nodiscard]] MachineStoreStatus ReadMachineValue(std::string_view name, std::string& value);
// WriteMachineValue: Ok, CannotOpen, InvalidArgument or WriteFailed.
[[nodiscard]] MachineStoreStatus WriteMachineValue(std::string_view name, std::string_view value);

}  // namespace velarn
