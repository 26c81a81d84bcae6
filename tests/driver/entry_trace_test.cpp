// Driver entry, registry parameters, device creation, counted pool and the
// trace facility: its lines, levels, indentation, routing and file offsets.
#include <fstream>
#include <regex>

#include "driver_fixture.h"

namespace corvo_test {
namespace {

const GUID CorvoInterfaceClass = {
    0x784126BF, 0x4190, 0x11D4, {0xB5, 0xC2, 0x00, 0xC0, 0x4F, 0x68, 0x7A, 0x67}};

// Tick counts differ from run to run, so the digits are dropped before comparing: "-Tick-123| "
// becomes "-Tick-| ".
std::string WithoutTicks(const std::string &text) {
    return std::regex_replace(text, std::regex("-Tick-[0-9]+"), "-Tick-");
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Without the Parameters key nothing is traced, to no file and no debugger.
TEST_F(DriverTest, WithoutParametersKeyTheBuiltInValuesHold) {
    // Undoes the values SetUp wrote; it must happen before Load, because driver entry reads them.
    corvo_sim::RegistryClear();
    Load();
    EXPECT_EQ(DebugLevel, 0);
    EXPECT_EQ(TraceToFile, 0);
    Handheld *h = Plug();
    EXPECT_EQ(Extension(h)->MaximumTransferSize, 4096u);
    EXPECT_EQ(Extension(h)->ReadTimeout.QuadPart, 0);
    EXPECT_EQ(Extension(h)->ExtendedConnectionInfo, 1);
    EXPECT_FALSE(std::filesystem::exists(corvo_sim::TraceFilePath()));
    EXPECT_TRUE(corvo_sim::DebuggerOutput().empty());
}

// Tracing begins once the registry has turned it on, inside DriverEntry.
TEST_F(DriverTest, EntryTraceHasTickPrefixIndentationAndLineBreaks) {
    Load();
    // The entry line of DriverEntry itself is absent, since DebugLevel is still 0 when it would be
    // traced.
    EXPECT_EQ(WithoutTicks(TraceText()),
              "-Tick-| Debug Level set to: 2\r\n"
              "-Tick-| Exit - Status = 0x0\r\n");
    EXPECT_EQ(TraceDepth, 0);
    USBDriver_FreePool(NULL);
    // At depth 0 there is no bar: a line break follows the tick prefix, and the function name
    // starts a line of its own.
    EXPECT_EQ(Count(WithoutTicks(TraceText()), "-Tick-\r\nUSBDriver_FreePool()\r\n"), 1u);
}

// The file goes back to its start before it would pass its limit.
TEST_F(DriverTest, TraceFileRollsOverAtItsLimit) {
    Load();
    // Ten bytes are too few for the next line, so it must land at the start and leave the offset
    // just past itself.
    TraceFileOffset = CORVO_TRACE_FILE_LIMIT - 10;
    USBDriver_Trace(1, "first line after the rollover");
    std::string text = TraceText();
    EXPECT_LT(text.find("first line after the rollover"), 100u);
    EXPECT_LT(TraceFileOffset, 100);
    EXPECT_LE(std::filesystem::file_size(corvo_sim::TraceFilePath()), (uintmax_t)CORVO_TRACE_FILE_LIMIT);
}

TEST_F(DriverTest, RegistryValuesReplaceTheDefaultsAndRouteLinesToTheDebugger) {
    SetParameter(u"TraceToFile", 0);
    SetParameter(u"DebugLevel", 1);
    Load();
    EXPECT_EQ(TraceToFile, 0);
    EXPECT_EQ(DebugLevel, 1);
    // Lines go by the values in force when they are traced: both were 0
    // until read, so only what follows goes to the debugger.
    EXPECT_EQ(TraceText(), "");
    std::string printed;
    for (const std::string &line : corvo_sim::DebuggerOutput()) {
        printed += line;
    }
    // Lines for the debugger end in \n alone, not \r\n. The exit line is missing because it needs
    // level 2.
    EXPECT_EQ(WithoutTicks(printed), "-Tick-| Debug Level set to: 1\n");
}

TEST_F(DriverTest, DebugLevelZeroProducesNoLineAndKeepsTheDepth) {
    SetParameter(u"DebugLevel", 0);
    Load();
    std::string atEntry = TraceText();  // up to the reading of DebugLevel
    EXPECT_EQ(atEntry.find("Debug Level set to"), std::string::npos);
    Handheld *h = Plug();
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    // Ten bytes against a 64-byte buffer: the read completes short, with the count that arrived.
    h->QueueInbound(0x81, Pattern(10));
    char buffer[64];
    EXPECT_EQ(system_->Read(handle, buffer, 64).Information, 10u);
    system_->Close(handle);
    EXPECT_EQ(TraceDepth, 0);
    // Whatever entry wrote is the baseline; plug, open, read and close must add nothing to it.
    EXPECT_EQ(TraceText(), atEntry);
    EXPECT_TRUE(corvo_sim::DebuggerOutput().empty());
}

TEST_F(DriverTest, LevelsFilterTheLines) {
    struct Case {
        uint32_t Level;
        bool Entry, Decision, Detail;
    };
    // Levels are cumulative. Entry stands for entry lines and ordinary exit lines, while the exit
    // line with gExAllocCount counts as detail and needs level 4.
    const Case cases[] = {{1, false, false, false}, {2, true, false, false},
                          {3, true, true, false},   {4, true, true, true}};
    for (const Case &c : cases) {
        SetUp();
        // Replaces the level 2 that SetUp has just written, before Plug loads the driver.
        SetParameter(u"DebugLevel", c.Level);
        Plug();
        std::string text = TraceText();
        EXPECT_EQ(text.find("USBDriver_AddDevice()") != std::string::npos, c.Entry) << c.Level;
        EXPECT_EQ(text.find("CORVO interface to be enabled") != std::string::npos, c.Decision) << c.Level;
        EXPECT_EQ(text.find("Exit - Pending I/O count") != std::string::npos, c.Entry) << c.Level;
        EXPECT_EQ(text.find("Exit - gExAllocCount = ") != std::string::npos, c.Detail) << c.Level;
        Shutdown();
        std::filesystem::remove_all(dir_);
    }
}

TEST_F(DriverTest, LineFromDispatchLevelIsWrittenBeforeTheNextPassiveLine) {
    Load();
    KIRQL old;
    // Files can't be written at DISPATCH_LEVEL, so the line waits in the trace buffer.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    USBDriver_Trace(1, "raised %d", 1);
    KeLowerIrql(old);
    // Lowering the level doesn't flush the buffer; the next line traced at passive level does, and
    // writes the waiting text ahead of its own.
    EXPECT_EQ(TraceText().find("raised 1"), std::string::npos);
    USBDriver_Trace(1, "passive %d", 2);
    std::string text = TraceText();
    size_t raised = text.find("raised 1\r\n");
    ASSERT_NE(raised, std::string::npos);
    EXPECT_LT(raised, text.find("passive 2\r\n"));
    EXPECT_EQ(TraceBufferFill, 0);
}

TEST_F(DriverTest, RaisedLevelLinesBeyondTheBufferAreLost) {
    Load();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (int i = 0; i < 200; ++i) {
        // Each text is 42 characters, so 200 of them need 8400 bytes before prefixes and line
        // breaks, while fewer than 98 fit into 4096.
        USBDriver_Trace(1, "raised line %03d with some words to fill it", i);
    }
    EXPECT_LT(TraceBufferFill, 4096);
    KeLowerIrql(old);
    USBDriver_Trace(1, "passive");
    std::string text = TraceText();
    size_t kept = Count(text, "raised line");
    EXPECT_GT(kept, 50u);
    EXPECT_LT(kept, 200u);
    EXPECT_NE(text.find("raised line 000"), std::string::npos);
    EXPECT_EQ(text.find("raised line 199"), std::string::npos);
    EXPECT_NE(text.find("passive"), std::string::npos);
}

TEST_F(DriverTest, SecondLoadWritesFromOffsetZeroOverTheOldFile) {
    Handheld *h = Plug();
    // Plugging and removing makes the first trace much longer than the second, which only loads;
    // the old tail can then be seen behind the new text.
    system_->SurpriseRemove(h);
    system_->Remove(h);
    Shutdown();
    std::string first = TraceText();
    ASSERT_GT(first.size(), 1000u);

    // Only SetUp clears the directory, so the new System finds the old trace file in place.
    system_ = std::make_unique<System>(corvo_sim::CorvoUsbdImage());
    Load();
    USBDriver_Trace(1, "second load marker");
    std::string second = TraceText();
    size_t marker = second.find("second load marker");
    ASSERT_NE(marker, std::string::npos);
    // An equal size shows that the file is overwritten in place, neither truncated nor appended
    // to.
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(Count(second.substr(0, marker), "Debug Level set to"), 1u);
    size_t end = marker + std::string("second load marker\r\n").size();
    // Past the marker's line break, the bytes must still be those of the first run.
    EXPECT_EQ(second.substr(end), first.substr(end));
}

TEST_F(DriverTest, FailedCorvoRegistrationFailsTheAddAndLeavesNoDevice) {
    corvo_sim::FailInterfaceRegistration(CorvoInterfaceClass, STATUS_INSUFFICIENT_RESOURCES);
    // Passing a status pointer also turns off Plug's own check for success, which a refused start
    // would fail.
    NTSTATUS status = STATUS_SUCCESS;
    Handheld *h = Plug(HandheldConfig(), &status);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(system_->FunctionDevice(h), nullptr);
    EXPECT_NE(TraceText().find("FAILED to Register Device Interface - Status = 0xC000009A"),
              std::string::npos);
}

TEST_F(DriverTest, InterfaceNameLongerThanItsFieldIsRefused) {
    // The padding makes the name outgrow CorvoInterfaceName. The add must fail rather than keep a
    // shortened name, because pipes are opened under it.
    corvo_sim::PadInterfaceNames(300);
    NTSTATUS status = STATUS_SUCCESS;
    Handheld *h = Plug(HandheldConfig(), &status);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(system_->FunctionDevice(h), nullptr);
}

TEST_F(DriverTest, PoolAboveAPageIsGrantedWithAWarningAndCounted) {
    Load();
    PVOID block = USBDriver_AllocatePool(NonPagedPool, 5000);
    ASSERT_NE(block, nullptr);
    // Only this block is counted: after a load alone no trace buffer is held, unlike after a plug.
    EXPECT_EQ(gExAllocCount, 1u);
    EXPECT_NE(TraceText().find("Allocating more memory (5000) than a page size (4096)"),
              std::string::npos);
    USBDriver_FreePool(block);
    // Freeing NULL must leave the count alone, or one allocation and two frees would take it below
    // zero.
    USBDriver_FreePool(NULL);
    EXPECT_EQ(gExAllocCount, 0u);
    // Makes the next allocation fail; a refused request must return null without raising the
    // count.
    corvo_sim::FailPoolAllocation(1);
    EXPECT_EQ(USBDriver_AllocatePool(NonPagedPool, 16), nullptr);
    EXPECT_EQ(gExAllocCount, 0u);
}

TEST_F(DriverTest, PendingIoCountIsOneWhenIdleAndZeroAfterRemoval) {
    Handheld *h = Plug();
    // The count rests at 1 so that a finishing request can't bring it to 0 while the device is
    // present; RemoveEvent stays unset meanwhile.
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
    EXPECT_EQ(KeReadStateEvent(&Extension(h)->RemoveEvent), 0);
    System::Handle handle = 0;
    ASSERT_EQ(OpenPipe(h, u"\\IN1", &handle), STATUS_SUCCESS);
    // Only requests in progress are counted, so a handle that is merely open adds nothing.
    EXPECT_EQ(Extension(h)->PendingIoCount, 1);
    system_->Close(handle);
    EXPECT_EQ(system_->Remove(h), STATUS_SUCCESS);
    EXPECT_EQ(system_->FunctionDevice(h), nullptr);
    EXPECT_EQ(gExAllocCount, 1u);  // the trace buffer, until unload
}

}  // namespace
}  // namespace corvo_test
