// The USB bus driver: it carries out request blocks against simulated
// handhelds and completes each one later on its own thread at dispatch
// level, as a host controller's interrupt would.
#include <algorithm>

#include "bus.h"

// The layer's records keep the x64 sizes of the real ones: the driver
// allocates them by these sizes in both builds.
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 136);
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);
static_assert(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) == 128);
static_assert(sizeof(struct _URB_PIPE_REQUEST) == 40);
static_assert(sizeof(struct _URB_SELECT_CONFIGURATION) == 88);
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48);
static_assert(sizeof(DEVICE_CAPABILITIES) == 64);
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);

namespace corvo_sim {

namespace {

// The device extension holds just this pointer, written by Plug. The HandheldState itself is owned
// by handhelds_, so it outlives the deletion of its device object.
HandheldState *HandheldOf(PDEVICE_OBJECT pdo) { return *(HandheldState **)pdo->DeviceExtension; }

// A dispatch table takes plain function pointers, so these wrappers find the bus through the
// handheld's Owner and forward to the member function.
NTSTATUS BusInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    return HandheldOf(device)->Owner->InternalDeviceControl(device, irp);
}
NTSTATUS BusPnp(PDEVICE_OBJECT device, PIRP irp) {
    return HandheldOf(device)->Owner->Pnp(device, irp);
}
NTSTATUS BusPower(PDEVICE_OBJECT device, PIRP irp) {
    return HandheldOf(device)->Owner->Power(device, irp);
}
NTSTATUS BusSystemControl(PDEVICE_OBJECT, PIRP irp) {
    // The status is read first, because the request may be freed as soon as it is completed. The
    // request keeps whatever status it came with.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}
// The system calls a cancel routine with the cancel spin lock held. It is released here before
// Cancel takes lock_, so the two locks are not nested in this path.
VOID BusCancel(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    HandheldOf(device)->Owner->Cancel(irp);
}

// USB descriptors store 16-bit fields low byte first: 0x0110 is written as 10 01.
void Put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back((uint8_t)(v & 0xFF));
    out.push_back((uint8_t)(v >> 8));
}

// The pieces must add up to the 18 bytes the first byte declares: 2 + 2 + 4 + 2 + 2 + 2 + 4. A
// field added or dropped here breaks that match.
std::vector<uint8_t> BuildDeviceDescriptor(const HandheldConfig &c) {
    std::vector<uint8_t> d = {18, USB_DEVICE_DESCRIPTOR_TYPE};
    Put16(d, 0x0110);
    d.insert(d.end(), {0, 0, 0, 64});
    Put16(d, c.VendorId);
    Put16(d, c.ProductId);
    Put16(d, 0x0100);
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

// Appends one interface descriptor of 9 bytes and, right behind it, 7 bytes for each endpoint. A
// parser ties endpoints to the interface they follow, so the order matters.
void AddInterface(std::vector<uint8_t> &d, uint8_t number, uint8_t cls,
                  const std::vector<EndpointConfig> &endpoints) {
    d.insert(d.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, 0, (uint8_t)endpoints.size(), cls,
                       0, 0, 0});
    for (const EndpointConfig &e : endpoints) {
        d.insert(d.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, e.Address, e.Type});
        Put16(d, e.MaxPacketSize);
        d.push_back(0);
    }
}

// The total length in bytes 2 and 3 is left at zero and patched once everything is appended. One
// interface with three endpoints gives 9 + 9 + 3 * 7 = 39, so the bytes become 39 and 0.
std::vector<uint8_t> BuildConfigDescriptor(const HandheldConfig &c) {
    std::vector<uint8_t> d = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, 1, 0, 0x80, 50};
    // In this layout interface 0 carries the endpoints under class 0x0A, and interface 1 has the
    // configured class but no endpoints. SubmitUrb makes the same distinction when a configuration
    // is selected.
    if (c.LeadingOtherInterface) {
        d[4] = 2;
        AddInterface(d, 0, 0x0A, c.Endpoints);
        AddInterface(d, 1, c.InterfaceClass, {});
    } else {
        AddInterface(d, c.InterfaceNumber, c.InterfaceClass, c.Endpoints);
    }
    d[2] = (uint8_t)(d.size() & 0xFF);
    d[3] = (uint8_t)(d.size() >> 8);
    return d;
}

// Must agree with the numbering in BuildConfigDescriptor. SubmitUrb compares the index of
// interface vendor requests with it.
uint8_t VendorInterfaceNumber(const HandheldConfig &c) {
    return c.LeadingOtherInterface ? 1 : c.InterfaceNumber;
}

// A memory descriptor list takes precedence over the plain buffer pointer when the request carries
// both. The length is checked against the list only, since a bare pointer says nothing about its
// size.
uint8_t *TransferBufferOf(PURB urb, ULONG length) {
    auto &bulk = urb->UrbBulkOrInterruptTransfer;
    if (bulk.TransferBufferMDL != nullptr) {
        PMDL mdl = bulk.TransferBufferMDL;
        if (mdl->ByteCount < length) {
            Violation("transfer longer than its memory descriptor list");
        }
        // MappedSystemVa means something only once the list has been mapped, so an unmapped list
        // yields the address it was built from.
        if (!(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
            return (uint8_t *)MmGetMdlVirtualAddress(mdl);
        }
        return (uint8_t *)mdl->MappedSystemVa;
    }
    return (uint8_t *)bulk.TransferBuffer;
}

}  // namespace

Bus::Bus() {
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusInternalDeviceControl;
    driver_.MajorFunction[IRP_MJ_PNP] = BusPnp;
    driver_.MajorFunction[IRP_MJ_POWER] = BusPower;
    driver_.MajorFunction[IRP_MJ_SYSTEM_CONTROL] = BusSystemControl;
    // Major functions the bus does not handle still need an entry, so that a request for one is
    // answered instead of calling through a null pointer.
    for (auto &dispatch : driver_.MajorFunction) {
        if (dispatch == nullptr) {
            dispatch = InvalidDeviceRequestDispatch;
        }
    }
    // The thread starts after the dispatch table is complete. With ready_ empty it goes straight
    // to waiting on condition_.
    thread_ = std::thread([this] { Run(); });
    SetSettleHook([this](LONGLONG until) { Settle(until); });
    // A handheld that has left the bus loses its device object once the
    // driver above has been told of the removal and let go of it.
    SetDetachHook([this](PDEVICE_OBJECT pdo) {
        // The handheld is looked up under lock_ and deleted after the lock is released. Both
        // conditions are needed: one that was removed but is still plugged in keeps its device
        // object, because a start request can bring it back.
        HandheldState *gone = nullptr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (auto &h : handhelds_) {
                if (h->Pdo == pdo && h->Removed && !h->Connected) {
                    gone = h.get();
                }
            }
        }
        if (gone != nullptr) {
            DeletePdo(gone);
        }
    });
}

// Blocks until no completion due by the given time is queued or being delivered. With until at
// 1000, a transfer due at 900 holds the caller and one due at 1100 does not. Transfers still
// waiting on a pipe, hanging, or waiting for a wake have no due time and are not counted.
void Bus::Settle(LONGLONG until) {
    std::unique_lock<std::mutex> lock(lock_);
    settled_.wait(lock, [&] {
        // While a completion routine runs, its transfer is already off ready_, so an empty list
        // alone would not prove that the work is over. A bus that is stopping lets the caller go.
        if (delivering_ || stopping_) {
            return stopping_;
        }
        for (Transfer *t : ready_) {
            if (t->Due <= until) {
                return false;
            }
        }
        return true;
    });
}

// The hooks go first, so no new call enters a bus that is being torn down. Run leaves only when
// ready_ is empty, so queued completions are still delivered at their due times. The device
// objects are deleted after the join, when the thread can no longer complete requests against
// them.
Bus::~Bus() {
    SetSettleHook(nullptr);
    SetDetachHook(nullptr);
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    condition_.notify_all();
    thread_.join();
    for (auto &h : handhelds_) {
        DeletePdo(h.get());
    }
}

HandheldState *Bus::Plug(const HandheldConfig &config) {
    auto state = std::make_unique<HandheldState>();
    // The raw pointer stays valid when the unique_ptr is moved into handhelds_, because only the
    // ownership moves. The caller gets a pointer that the bus owns.
    HandheldState *h = state.get();
    h->Config = config;
    h->Owner = this;
    h->DeviceDescriptor = BuildDeviceDescriptor(config);
    h->ConfigDescriptor = BuildConfigDescriptor(config);
    for (const EndpointConfig &e : config.Endpoints) {
        PipeState pipe;
        pipe.Endpoint = e;
        h->Pipes.push_back(std::move(pipe));
    }
    // The preamble is queued before any other data, so it is the first thing read from its
    // endpoint. If no endpoint has that address it is dropped.
    if (!config.Preamble.empty()) {
        for (PipeState &pipe : h->Pipes) {
            if (pipe.Endpoint.Address == config.PreambleEndpoint) {
                pipe.Messages.push_back(config.Preamble);
            }
        }
    }
    PDEVICE_OBJECT pdo = nullptr;
    IoCreateDevice(&driver_, sizeof(HandheldState *), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo);
    *(HandheldState **)pdo->DeviceExtension = h;
    // A device object created outside the driver's entry routine keeps this flag until its creator
    // clears it, and the system refuses to attach to it or open it meanwhile.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    h->Pdo = pdo;
    char instance[64];
    // Vendor 0x12 and product 0xAB give "USB#VID_0012&PID_00AB#", followed by the serial.
    snprintf(instance, sizeof(instance), "USB#VID_%04X&PID_%04X#", config.VendorId, config.ProductId);
    SetDeviceInstance(pdo, Widen(instance) + config.Serial);
    // The handheld joins the list only when it is fully built, so the other threads that walk
    // handhelds_ under lock_ do not meet a half-filled one.
    std::lock_guard<std::mutex> lock(lock_);
    handhelds_.push_back(std::move(state));
    return h;
}

// Only marks the handheld as absent. Reads already pending are not ended here: Service stops
// feeding them, and they wait for an abort, a cancel, a stall or an injected error. A pending
// wait-wake request stays until the removal requests arrive.
void Bus::Unplug(HandheldState *h) {
    std::lock_guard<std::mutex> lock(lock_);
    h->Connected = false;
    h->PortStatus = 0;
}

// Clearing Pdo makes a second call harmless. The detach hook may have deleted the device object
// before the destructor comes round to the same handheld.
void Bus::DeletePdo(HandheldState *h) {
    if (h->Pdo != nullptr) {
        ForgetDeviceInstance(h->Pdo);
        IoDeleteDevice(h->Pdo);
        h->Pdo = nullptr;
    }
}

// The bus thread. It holds lock_ except while it waits or delivers, and it scans ready_ afresh on
// every pass because the list may have changed meanwhile.
void Bus::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (stopping_ && ready_.empty()) {
            return;
        }
        auto next = ready_.end();
        for (auto it = ready_.begin(); it != ready_.end(); ++it) {
            // The strict comparison keeps the earlier entry on a tie. With due times 50, 30 and 30
            // the second is chosen, so transfers finished together complete in the order they were
            // queued.
            if (next == ready_.end() || (*it)->Due < (*next)->Due) {
                next = it;
            }
        }
        if (next == ready_.end()) {
            condition_.wait(lock);
            continue;
        }
        if (KernelNow() < (*next)->Due) {
            // Ready notifies the same condition, so a transfer added with an earlier due time ends
            // this wait and the scan runs again.
            condition_.wait_until(lock, WallTimeFor((*next)->Due));
            continue;
        }
        Transfer *t = *next;
        ready_.erase(next);
        // Taking back the cancel routine decides who completes the request. A null result means
        // cancellation has already claimed it, and completing it here as well would finish it
        // twice. ViaCancel marks transfers for which this was settled earlier; their routine is
        // already null, so testing again would park them with nobody coming.
        if (!t->ViaCancel && IoSetCancelRoutine(t->Irp, nullptr) == nullptr) {
            // The cancel routine is on its way and will take it from here.
            cancelling_.push_back(t);
            continue;
        }
        // Read before the completion, because the driver above may free the request and its URB
        // from its completion routine. Port requests and wait-wake requests have no URB.
        bool dataTransfer = t->Urb != nullptr &&
                            t->Urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        int stall = dataTransfer ? t->Handheld->Config.StallAfterSignalMs : 0;
        // Set before the lock is dropped, so Settle cannot take the gap for idleness. The lock
        // must be dropped because a completion routine may send the next request down at once, and
        // that takes lock_ on this same thread.
        delivering_ = true;
        lock.unlock();
        SetCurrentIrql(DISPATCH_LEVEL);
        SetStallAfterSignal(stall);
        IoCompleteRequest(t->Irp, IO_NO_INCREMENT);
        SetStallAfterSignal(0);
        SetCurrentIrql(PASSIVE_LEVEL);
        // Only the bus's own record is freed here. The request belongs to the driver above once it
        // has been completed.
        delete t;
        lock.lock();
        delivering_ = false;
        settled_.notify_all();
    }
}

// Needs lock_ held. The transfer must be on no other list by the time the lock is released, or two
// parties could complete it.
void Bus::Ready(Transfer *t, LONGLONG due) {
    t->Due = due;
    ready_.push_back(t);
    condition_.notify_all();
}

// Stores the result now, while the request itself completes at the due time. The byte count
// travels in the URB's TransferBufferLength, which callers set beforehand, so Information stays
// zero. Requests without a URB ignore urbStatus. Needs lock_ held.
void Bus::Finish(Transfer *t, NTSTATUS status, USBD_STATUS urbStatus, LONGLONG due) {
    if (t->Urb != nullptr) {
        t->Urb->UrbHeader.Status = urbStatus;
    }
    t->Irp->IoStatus.Status = status;
    t->Irp->IoStatus.Information = 0;
    Ready(t, due);
}

// Runs from the cancel routine and looks for the request wherever it can be. Waiting transfers end
// as cancelled, while finished ones keep their result. In each case ViaCancel must be set, because
// the system cleared the cancel routine before calling it and Run would otherwise wait for it
// again.
void Bus::Cancel(PIRP irp) {
    std::lock_guard<std::mutex> lock(lock_);
    auto take = [&](Transfer *t) {
        t->ViaCancel = true;
        // Data that had already arrived is still reported: a read of 200 bytes that held 64 when
        // it was cancelled ends with a length of 64.
        if (t->Urb != nullptr && t->Urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
            t->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength = t->Got;
        }
        Finish(t, STATUS_CANCELLED, USBD_STATUS_CANCELED, KernelNow());
    };
    for (auto &h : handhelds_) {
        for (PipeState &pipe : h->Pipes) {
            for (auto it = pipe.Pending.begin(); it != pipe.Pending.end(); ++it) {
                if ((*it)->Irp == irp) {
                    Transfer *t = *it;
                    pipe.Pending.erase(it);
                    take(t);
                    return;
                }
            }
        }
        for (auto it = h->Hanging.begin(); it != h->Hanging.end(); ++it) {
            if ((*it)->Irp == irp) {
                Transfer *t = *it;
                h->Hanging.erase(it);
                take(t);
                return;
            }
        }
        if (h->WaitWake != nullptr && h->WaitWake->Irp == irp) {
            Transfer *t = h->WaitWake;
            h->WaitWake = nullptr;
            take(t);
            return;
        }
    }
    // Already done in the hardware: it completes as it is.
    for (Transfer *t : ready_) {
        if (t->Irp == irp) {
            t->ViaCancel = true;
            return;
        }
    }
    // Here Run or another path lost the race for the cancel routine and parked the transfer. Its
    // status is already stored, so it goes back to ready_ with only the due time renewed.
    for (auto it = cancelling_.begin(); it != cancelling_.end(); ++it) {
        if ((*it)->Irp == irp) {
            Transfer *t = *it;
            cancelling_.erase(it);
            t->ViaCancel = true;
            Ready(t, KernelNow());
            return;
        }
    }
}

// A pipe handle is the address of its PipeState. It is compared with the known pipes and not
// dereferenced, so a foreign or stale handle yields null. HandleValid turns false when a
// configuration is selected or the device is removed, which makes old handles stale although the
// address is unchanged.
PipeState *Bus::PipeFor(HandheldState *h, USBD_PIPE_HANDLE handle) {
    for (PipeState &pipe : h->Pipes) {
        if ((USBD_PIPE_HANDLE)&pipe == handle && pipe.HandleValid) {
            return &pipe;
        }
    }
    return nullptr;
}

// Ends the waiting transfers of one pipe, each with the bytes it has so far. Queued messages are
// left alone, so unread data goes to the next read. Each pass removes the front entry before
// anything else, so the loop ends whichever way the cancel race goes. Needs lock_ held.
void Bus::AbortPipe(HandheldState *h, PipeState &pipe) {
    (void)h;
    while (!pipe.Pending.empty()) {
        Transfer *t = pipe.Pending.front();
        pipe.Pending.pop_front();
        if (IoSetCancelRoutine(t->Irp, nullptr) == nullptr) {
            cancelling_.push_back(t);
            continue;
        }
        t->ViaCancel = true;
        t->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength = t->Got;
        Finish(t, STATUS_CANCELLED, USBD_STATUS_CANCELED, KernelNow());
    }
}

// Moves each pipe on as far as it can go. It is called with lock_ held after any change that could
// free a transfer: a new one, new data, an error, a stall or an unblock. Only the front transfer
// of a pipe is worked on, so those behind it wait their turn.
void Bus::Service(HandheldState *h) {
    LONGLONG due = KernelNow() + h->Config.Latency100ns;
    for (PipeState &pipe : h->Pipes) {
        while (!pipe.Pending.empty()) {
            Transfer *t = pipe.Pending.front();
            auto &bulk = t->Urb->UrbBulkOrInterruptTransfer;
            // A stall comes before injected errors and stays set, so it fails the waiting
            // transfers and later ones until a pipe reset or a new configuration clears it. An
            // injected error is used up by a single transfer.
            if (pipe.Stalled) {
                pipe.Pending.pop_front();
                bulk.TransferBufferLength = t->Got;
                Finish(t, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, due);
                continue;
            }
            if (!pipe.Errors.empty()) {
                USBD_STATUS error = pipe.Errors.front();
                pipe.Errors.pop_front();
                pipe.Pending.pop_front();
                bulk.TransferBufferLength = t->Got;
                Finish(t, STATUS_UNSUCCESSFUL, error, due);
                continue;
            }
            uint8_t *buffer = TransferBufferOf(t->Urb, bulk.TransferBufferLength);
            // Until the transfer finishes, this field still holds the length asked for, even
            // across several calls. On completion it is overwritten with the length received.
            ULONG wanted = bulk.TransferBufferLength;
            if (!USB_ENDPOINT_DIRECTION_IN(pipe.Endpoint.Address)) {
                // A blocked write stays at the front and holds back those behind it on this pipe,
                // while the other pipes are still served. BlockOutbound runs Service again when
                // the block is lifted.
                if (pipe.Blocked) {
                    break;
                }
                pipe.Captured.insert(pipe.Captured.end(), buffer, buffer + wanted);
                pipe.Pending.pop_front();
                Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
                continue;
            }
            if (!h->Connected) {
                break;  // nothing more arrives from a handheld that is gone
            }
            if (wanted == 0) {
                if (pipe.Messages.empty()) {
                    break;  // the handheld answers nothing yet
                }
                // Its next packet has no room at all: babble.
                pipe.Pending.pop_front();
                // The message stays queued, so a later read with room for it still gets it.
                Finish(t, STATUS_UNSUCCESSFUL, USBD_STATUS_BUFFER_OVERRUN, due);
                continue;
            }
            // Fills the read from as many messages as it takes. With 64-byte packets and a
            // 200-byte read, a 64-byte message leaves the read open and a following 10-byte
            // message ends it at 74. With too little data the read stays at the front, and Got
            // keeps its place for the next call.
            bool done = false;
            while (!done && t->Got < wanted && !pipe.Messages.empty()) {
                std::vector<uint8_t> &message = pipe.Messages.front();
                size_t available = message.size() - pipe.FrontOffset;
                size_t n = std::min<size_t>(available, wanted - t->Got);
                if (n > 0) {  // an empty message has no data to copy from
                    memcpy(buffer + t->Got, message.data() + pipe.FrontOffset, n);
                }
                t->Got += (ULONG)n;
                // A message longer than the read is handed out in parts. A 100-byte message and
                // 64-byte reads give 64 bytes first; the next read gets the other 36 and ends
                // there, because 100 is no multiple of 64.
                pipe.FrontOffset += n;
                if (pipe.FrontOffset == message.size()) {
                    // A message that does not fill its last packet ends
                    // with a short packet, which ends the transfer.
                    bool shortPacket = message.size() % pipe.Endpoint.MaxPacketSize != 0;
                    pipe.Messages.pop_front();
                    pipe.FrontOffset = 0;
                    done = shortPacket;
                }
            }
            if (done || t->Got == wanted) {
                pipe.Pending.pop_front();
                bulk.TransferBufferLength = t->Got;
                Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
                continue;
            }
            break;
        }
    }
}

// Each path hands the transfer to exactly one holder: Finish, the pipe's Pending list, or Hanging.
// Needs lock_ held, which also keeps Run from freeing the transfer before this returns.
void Bus::SubmitUrb(HandheldState *h, Transfer *t) {
    PURB urb = t->Urb;
    LONGLONG due = KernelNow() + h->Config.Latency100ns;
    USHORT function = urb->UrbHeader.Function;
    if (h->Removed) {
        // The device is gone from the bus driver too: nothing is looked up.
        Finish(t, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE, due);
        return;
    }
    bool gone = !h->Connected;
    // Between unplugging and removal the driver above must still be able to clean up, so aborts,
    // pipe resets and deselecting the configuration go through. Other requests fail at once.
    if (gone && function != URB_FUNCTION_ABORT_PIPE &&
        function != URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL &&
        !(function == URB_FUNCTION_SELECT_CONFIGURATION &&
          urb->UrbSelectConfiguration.ConfigurationDescriptor == nullptr)) {
        Finish(t, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, due);
        return;
    }
    switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto &request = urb->UrbControlDescriptorRequest;
        // A copy, so the changes made below affect this reply and not the stored descriptor.
        std::vector<uint8_t> source;
        if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
            source = h->DeviceDescriptor;
        } else if (request.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            source = h->ConfigDescriptor;
            // Reads after the first announce a larger total than the handheld really has. With 39
            // real bytes and growth of 10, the header says 49 while at most 39 bytes are returned.
            if (++h->ConfigReads > 1 && h->Config.ConfigTotalGrowsBy != 0) {
                size_t total = (size_t)(source[2] | (source[3] << 8)) + (size_t)h->Config.ConfigTotalGrowsBy;
                source[2] = (uint8_t)(total & 0xFF);
                source[3] = (uint8_t)(total >> 8);
            }
            // Cuts bytes off the end but leaves the 9-byte header whole, and reads of the header
            // alone are not cut. From 39 bytes, a cut of 12 leaves 27, and cuts of 35 or 50 both
            // leave 9. The total in the header is not adjusted, so the caller sees less than it
            // was promised.
            if (request.TransferBufferLength > 9 && h->Config.ConfigShortBy > 0) {
                size_t keep = source.size() > (size_t)h->Config.ConfigShortBy
                                  ? source.size() - (size_t)h->Config.ConfigShortBy
                                  : 9;
                source.resize(std::max<size_t>(keep, 9));
            }
        } else if (request.DescriptorType == USB_STRING_DESCRIPTOR_TYPE) {
            // Each string request gets the list of supported languages, holding US English,
            // whatever index was asked for.
            source = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
        } else {
            Finish(t, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, due);
            return;
        }
        // The caller gets the smaller of what it asked for and what exists, and reads the actual
        // count back from the length field.
        ULONG n = std::min<ULONG>(request.TransferBufferLength, (ULONG)source.size());
        memcpy(request.TransferBuffer, source.data(), n);
        request.TransferBufferLength = n;
        Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
        return;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        auto &select = urb->UrbSelectConfiguration;
        // The old configuration ends before the request is even checked, so a refused selection
        // also leaves the earlier pipe handles invalid.
        for (PipeState &pipe : h->Pipes) {
            AbortPipe(h, pipe);
            pipe.HandleValid = false;
        }
        // A null descriptor is the way a driver puts the device back to unconfigured.
        if (select.ConfigurationDescriptor == nullptr) {
            h->Configured = false;
            Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
            return;
        }
        PUSBD_INTERFACE_INFORMATION info = &select.Interface;
        // The interface record already contains one pipe, so three pipes need 48 + 2 * 24 = 96
        // bytes. For zero pipes the result is not used, since the length is compared only when
        // there are pipes.
        size_t expected = sizeof(USBD_INTERFACE_INFORMATION) +
                          ((size_t)info->NumberOfPipes - 1) * sizeof(USBD_PIPE_INFORMATION);
        // Only one interface carries the endpoints. Any other interface number must be requested
        // with zero pipes.
        bool endpointsHere = info->InterfaceNumber == (h->Config.LeadingOtherInterface ? 0 : h->Config.InterfaceNumber);
        size_t pipes = endpointsHere ? h->Pipes.size() : 0;
        if (info->NumberOfPipes != pipes || (pipes > 0 && info->Length != expected)) {
            Finish(t, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER, due);
            return;
        }
        info->Class = endpointsHere && h->Config.LeadingOtherInterface ? 0x0A : h->Config.InterfaceClass;
        info->InterfaceHandle = (USBD_INTERFACE_HANDLE)h;
        for (size_t i = 0; i < pipes; ++i) {
            PipeState &pipe = h->Pipes[i];
            PUSBD_PIPE_INFORMATION p = &info->Pipes[i];
            p->MaximumPacketSize = pipe.Endpoint.MaxPacketSize;
            p->EndpointAddress = pipe.Endpoint.Address;
            p->Interval = 0;
            p->PipeType = (USBD_PIPE_TYPE)pipe.Endpoint.Type;
            // The address of the PipeState serves as the handle that PipeFor recognises later, so
            // Pipes must not be rebuilt while a configuration is selected.
            p->PipeHandle = (USBD_PIPE_HANDLE)&pipe;
            pipe.HandleValid = true;
            pipe.Stalled = false;
        }
        select.ConfigurationHandle = (USBD_CONFIGURATION_HANDLE)h;
        h->Configured = true;
        Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
        return;
    }
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        PipeState *pipe = PipeFor(h, urb->UrbPipeRequest.PipeHandle);
        if (pipe == nullptr) {
            // A real bus driver trusts the handle: it would act on whatever
            // the handle points at.
            Violation("pipe request with a handle the bus did not give or has taken back");
            Finish(t, STATUS_INVALID_PARAMETER, (USBD_STATUS)0x80000600L, due);
            return;
        }
        // An abort ends the transfers on the pipe but leaves a stall in place. A reset clears the
        // stall and does not touch the transfers. Neither one discards queued messages or injected
        // errors.
        if (function == URB_FUNCTION_ABORT_PIPE) {
            pipe->Aborts++;
            AbortPipe(h, *pipe);
        } else {
            pipe->Resets++;
            pipe->Stalled = false;
        }
        Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
        return;
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto &bulk = urb->UrbBulkOrInterruptTransfer;
        PipeState *pipe = PipeFor(h, bulk.PipeHandle);
        if (pipe == nullptr) {
            Violation("transfer with a pipe handle the bus did not give or has taken back");
            Finish(t, STATUS_INVALID_PARAMETER, (USBD_STATUS)0x80000600L, due);
            return;
        }
        bool in = (bulk.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        if (in != (USB_ENDPOINT_DIRECTION_IN(pipe->Endpoint.Address) != 0)) {
            Violation("transfer direction does not match its pipe");
        }
        if (h->PowerState != PowerDeviceD0) {
            Violation("transfer sent to a handheld that is powered down");
        }
        // Recorded before Service runs, because Service may replace the length with the number of
        // bytes received.
        pipe->Lengths.push_back(bulk.TransferBufferLength);
        // The transfer joins the end of the queue even when data is ready, so older transfers on
        // the pipe get it first.
        pipe->Pending.push_back(t);
        Service(h);
        return;
    }
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_INTERFACE: {
        auto &vendor = urb->UrbControlVendorClassRequest;
        h->VendorRequests++;
        if (vendor.TransferBufferLength > 0xFFFF) {
            // wLength of a control transfer is 16 bits.
            Violation("control transfer longer than a setup packet can ask for");
            Finish(t, STATUS_INVALID_PARAMETER, (USBD_STATUS)0x80000300L, due);
            return;
        }
        // The request keeps its cancel routine and has no due time. It ends when it is cancelled
        // or when the device is removed.
        if (h->Config.VendorRequestsHang) {
            h->Hanging.push_back(t);
            return;
        }
        bool toInterface = function == URB_FUNCTION_VENDOR_INTERFACE;
        // A request to the interface must name the right interface number in Index, which is 1
        // when the other interface leads. A request to an endpoint is accepted unless the handheld
        // is set to answer only on its interface.
        bool accepted = toInterface ? vendor.Index == VendorInterfaceNumber(h->Config)
                                    : !h->Config.VendorOnlyToInterface;
        const std::vector<uint8_t> *reply = nullptr;
        if (vendor.Request == 4 && h->Config.Answers == VendorAnswer::Request4) {
            reply = &h->Config.Reply4;
        } else if (vendor.Request == 3 && h->Config.Answers == VendorAnswer::Request3) {
            reply = &h->Config.Reply3;
        }
        // Refusals look like a stalled control transfer with no data. This covers a wrong target,
        // a request number the handheld does not answer, and a request that does not ask for
        // inbound data.
        if (!accepted || reply == nullptr || !(vendor.TransferFlags & USBD_TRANSFER_DIRECTION_IN)) {
            vendor.TransferBufferLength = 0;
            Finish(t, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, due);
            return;
        }
        ULONG n = std::min<ULONG>(vendor.TransferBufferLength, (ULONG)reply->size());
        memcpy(vendor.TransferBuffer, reply->data(), n);
        vendor.TransferBufferLength = n;
        Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
        return;
    }
    default:
        Finish(t, STATUS_INVALID_PARAMETER, (USBD_STATUS)0x80000200L, due);
        return;
    }
}

NTSTATUS Bus::InternalDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    HandheldState *h = HandheldOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        USHORT function = ((PURB)stack->Parameters.Others.Argument1)->UrbHeader.Function;
        // A registered step serves one request: it is taken off the list under lock_ and run after
        // the lock is released, so it may call the Handheld methods, which take lock_ themselves.
        // It runs before the URB is accepted, so what it changes already applies to this request.
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (auto it = h->BeforeUrb.begin(); it != h->BeforeUrb.end(); ++it) {
                if (it->first == function) {
                    step = std::move(it->second);
                    h->BeforeUrb.erase(it);
                    break;
                }
            }
        }
        if (step) {
            step();
        }
    }
    auto *t = new Transfer;
    t->Irp = irp;
    t->Handheld = h;
    // The lock is held from Accept until the transfer has been looked up in ready_. Otherwise Run
    // could complete and delete it in between, and t would dangle.
    std::unique_lock<std::mutex> lock(lock_);
    Accept(h, stack, t);
    if (!h->Config.CompleteInCaller) {
        return STATUS_PENDING;
    }
    // Finished already: complete it here, in the caller's thread and at its
    // level, as a bus driver may (the caller's completion routine runs
    // inside its own IoCallDriver).
    auto ready = std::find(ready_.begin(), ready_.end(), t);
    // Completing in the caller applies only to a transfer that is finished and already due. One
    // that is waiting on a pipe or delayed by latency is left to the bus thread.
    if (ready == ready_.end() || t->Due > KernelNow()) {
        return STATUS_PENDING;
    }
    ready_.erase(ready);
    if (!t->ViaCancel && IoSetCancelRoutine(irp, nullptr) == nullptr) {
        cancelling_.push_back(t);
        return STATUS_PENDING;
    }
    // Accept marked the request pending, which goes with returning STATUS_PENDING. This path
    // returns the final status, so the mark is taken back, and it must happen before completion,
    // when the stack location is still ours.
    stack->Control &= (UCHAR)~SL_PENDING_RETURNED;
    NTSTATUS status = irp->IoStatus.Status;
    delete t;
    lock.unlock();
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Takes over a request with lock_ held. It is marked pending first, as it may be completed on the
// bus thread.
void Bus::Accept(HandheldState *h, PIO_STACK_LOCATION stack, Transfer *t) {
    PIRP irp = t->Irp;
    IoMarkIrpPending(irp);
    // The routine is set before the Cancel flag is tested, so a cancel that came earlier is not
    // missed. If the flag is set and the routine comes back, the request is ours to end. If the
    // routine is already taken, it is waiting for lock_ in Cancel, so the request goes on as usual
    // and lands on a list where Cancel finds it.
    IoSetCancelRoutine(irp, BusCancel);
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        t->ViaCancel = true;
        Finish(t, STATUS_CANCELLED, USBD_STATUS_CANCELED, KernelNow());
        return;
    }
    LONGLONG due = KernelNow() + h->Config.Latency100ns;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        t->Urb = (PURB)stack->Parameters.Others.Argument1;
        SubmitUrb(h, t);
        break;
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
        *(PULONG)stack->Parameters.Others.Argument1 = h->PortStatus;
        Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
        break;
    // A reset of a plugged-in handheld restores the enabled and connected status, replacing a
    // value set through SetPortStatus. Resets that fail are counted too.
    case IOCTL_INTERNAL_USB_RESET_PORT:
        h->PortResets++;
        if (h->Connected) {
            h->PortStatus = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
            Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, due);
        } else {
            Finish(t, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, due);
        }
        break;
    default:
        Finish(t, STATUS_INVALID_DEVICE_REQUEST, USBD_STATUS_SUCCESS, due);
        break;
    }
}

NTSTATUS Bus::Pnp(PDEVICE_OBJECT device, PIRP irp) {
    HandheldState *h = HandheldOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard<std::mutex> lock(lock_);
        // PnpSeen is indexed by the minor code, so larger codes are not counted. PnpRequestsSeen
        // applies the same limit.
        if (stack->MinorFunction < 0x20) {
            h->PnpSeen[stack->MinorFunction]++;
        }
    }
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        // The caller must fill in the version and size before sending the query. The structure is
        // written only when it is declared large enough.
        if (caps->Version < 1 || caps->Size < sizeof(DEVICE_CAPABILITIES) || h->Config.FailCapabilities) {
            irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
            break;
        }
        caps->DeviceD1 = 1;
        caps->DeviceD2 = 1;
        caps->WakeFromD2 = 1;
        caps->Removable = 1;
        // The lighter sleep states map to D2, from which the handheld can wake, and hibernation
        // and shutdown map to D3.
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        caps->DeviceState[PowerSystemSleeping1] = PowerDeviceD2;
        caps->DeviceState[PowerSystemSleeping2] = PowerDeviceD2;
        caps->DeviceState[PowerSystemSleeping3] = PowerDeviceD2;
        caps->DeviceState[PowerSystemHibernate] = PowerDeviceD3;
        caps->DeviceState[PowerSystemShutdown] = PowerDeviceD3;
        caps->SystemWake = PowerSystemSleeping3;
        caps->DeviceWake = h->Config.DeviceWake;
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    }
    // Empties every list that holds this handheld's transfers and withdraws its pipe handles, so
    // no work is left waiting on it. The ended requests complete later on the bus thread. Removed
    // makes SubmitUrb refuse whatever still comes, and together with Unplug it lets the detach
    // hook delete the device object.
    case IRP_MN_REMOVE_DEVICE: {
        std::lock_guard<std::mutex> lock(lock_);
        for (PipeState &pipe : h->Pipes) {
            AbortPipe(h, pipe);
            pipe.HandleValid = false;
        }
        for (Transfer *t : h->Hanging) {
            if (IoSetCancelRoutine(t->Irp, nullptr) != nullptr) {
                t->ViaCancel = true;
                Finish(t, STATUS_CANCELLED, USBD_STATUS_CANCELED, KernelNow());
            } else {
                cancelling_.push_back(t);
            }
        }
        h->Hanging.clear();
        h->Gone = true;
        h->Removed = true;
        CancelWaitWake(h);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    }
    // Only the wait-wake request is ended here. Removed stays as it is, so the driver above can
    // still send aborts for its transfers before the final removal.
    case IRP_MN_SURPRISE_REMOVAL: {
        std::lock_guard<std::mutex> lock(lock_);
        h->Gone = true;
        CancelWaitWake(h);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    }
    // Clearing both flags lets a handheld that was removed while still plugged in be used again.
    case IRP_MN_START_DEVICE: {
        std::lock_guard<std::mutex> lock(lock_);
        h->Gone = false;
        h->Removed = false;
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    // A bus driver completes a minor request it does not know with the status unchanged, so the
    // sender can tell that nobody handled it.
    default:
        break;
    }
    // The locks taken in the cases above ended with their blocks, so completion routines run
    // without lock_. The status is copied before the request is given away.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Bus::Power(PDEVICE_OBJECT device, PIRP irp) {
    HandheldState *h = HandheldOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_WAIT_WAKE) {
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> lock(lock_);
            step = std::move(h->BeforeWaitWake);
            // A moved-from std::function has an unspecified value, so it is cleared explicitly to
            // make the step run once.
            h->BeforeWaitWake = nullptr;
        }
        if (step) {
            step();
        }
        // The step ran without the lock and may have removed the handheld, so Gone is read only
        // now.
        std::unique_lock<std::mutex> lock(lock_);
        if (h->Gone) {
            // Nothing would ever end it: a device that is gone cannot wake.
            lock.unlock();
            irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_NO_SUCH_DEVICE;
        }
        auto *t = new Transfer;
        t->Irp = irp;
        t->Handheld = h;
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, BusCancel);
        // A handheld holds one wait-wake request at a time. A second one is refused as busy and
        // goes through the ready list, because the caller is told STATUS_PENDING either way.
        if (h->WaitWake != nullptr) {
            t->ViaCancel = true;
            IoSetCancelRoutine(irp, nullptr);
            Finish(t, STATUS_DEVICE_BUSY, USBD_STATUS_SUCCESS, KernelNow());
        } else {
            h->WaitWake = t;
        }
        return STATUS_PENDING;
    }
    // The system request has reached the bus, so a device request may now follow. The check below
    // reports one that arrives while this flag is still set.
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == SystemPowerState) {
        std::lock_guard<std::mutex> lock(lock_);
        h->SystemPowerOnItsWay = false;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        std::lock_guard<std::mutex> lock(lock_);
        if (h->SystemPowerOnItsWay) {
            // The power policy owner sends the system request down first and
            // asks for the device request when it comes back up.
            Violation("device set-power request reached the bus before its system set-power request");
        }
        DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        // Higher device states mean less power, so anything above D0 is a power-down. An unplugged
        // handheld is exempt, since its reads may still be waiting for the driver to abort them.
        if (state > PowerDeviceD0 && h->Connected) {
            for (PipeState &pipe : h->Pipes) {
                if (!pipe.Pending.empty()) {
                    Violation("handheld powered down with transfers in progress");
                    break;
                }
            }
        }
        h->PowerState = state;
    }
    // Set and query requests succeed. Other minor codes, apart from the wait-wake handled above,
    // keep the status they came with.
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) {
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A wait-wake request does not outlive its device: the bus ends it when the
// handheld goes (under lock_).
void Bus::CancelWaitWake(HandheldState *h) {
    Transfer *t = h->WaitWake;
    if (t == nullptr) {
        return;
    }
    // Cleared whichever way the cancel race goes. If the cancel routine has won, Cancel must find
    // the transfer in cancelling_ and not here.
    h->WaitWake = nullptr;
    if (IoSetCancelRoutine(t->Irp, nullptr) == nullptr) {
        cancelling_.push_back(t);
        return;
    }
    t->ViaCancel = true;
    Finish(t, STATUS_CANCELLED, USBD_STATUS_CANCELED, KernelNow());
}

// Ends the waiting request with success, which tells the driver above that the handheld woke the
// system. A signal with no request waiting is lost and not kept for the next one. The handover
// with the cancel routine works as in CancelWaitWake.
void Bus::SignalWake(HandheldState *h) {
    std::lock_guard<std::mutex> lock(lock_);
    Transfer *t = h->WaitWake;
    if (t == nullptr) {
        return;
    }
    h->WaitWake = nullptr;
    if (IoSetCancelRoutine(t->Irp, nullptr) == nullptr) {
        cancelling_.push_back(t);
        return;
    }
    t->ViaCancel = true;
    Finish(t, STATUS_SUCCESS, USBD_STATUS_SUCCESS, KernelNow());
}

// ----------------------------------------------------------------- Handheld

void Handheld::QueueInbound(uint8_t endpoint, const std::vector<uint8_t> &data) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            pipe.Messages.push_back(data);
        }
    }
    // Service expects the lock to be held already. A read that is waiting takes the new data in
    // this call, and its completion follows after the latency.
    state_->Owner->Service(state_);
}

std::vector<uint8_t> Handheld::Captured(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            // The copy is made while the lock is still held, so the bus can go on appending to the
            // original afterwards.
            return pipe.Captured;
        }
    }
    return {};
}

void Handheld::InjectError(uint8_t endpoint, USBD_STATUS status, int count) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            // Each entry fails one transfer. With a count of 3 and one read waiting, that read
            // ends now and the next two transfers on the pipe fail as they arrive.
            for (int i = 0; i < count; ++i) {
                pipe.Errors.push_back(status);
            }
        }
    }
    state_->Owner->Service(state_);
}

void Handheld::BlockOutbound(uint8_t endpoint, bool blocked) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            // Service consults this only for outbound endpoints, so blocking an inbound one has no
            // effect.
            pipe.Blocked = blocked;
        }
    }
    state_->Owner->Service(state_);
}

void Handheld::Stall(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            pipe.Stalled = true;
        }
    }
    // Transfers already waiting on the endpoint fail in this call, not just those sent later.
    state_->Owner->Service(state_);
}

std::vector<ULONG> Handheld::TransferLengths(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            // These are the lengths asked for, in order of submission, not the lengths received.
            return pipe.Lengths;
        }
    }
    return {};
}

int Handheld::PipeResets(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            return pipe.Resets;
        }
    }
    return 0;
}

int Handheld::PipeAborts(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    for (PipeState &pipe : state_->Pipes) {
        if (pipe.Endpoint.Address == endpoint) {
            // Counts abort requests sent to the pipe. Transfers ended by selecting a configuration
            // or by removal do not add to it.
            return pipe.Aborts;
        }
    }
    return 0;
}

int Handheld::PortResets() const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    return state_->PortResets;
}

int Handheld::VendorRequests() const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    // Includes requests that were refused or left hanging, but not those turned away because the
    // handheld was already gone.
    return state_->VendorRequests;
}

void Handheld::SetPortStatus(ULONG status) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    // Holds until a port reset of a connected handheld or an unplug overwrites it.
    state_->PortStatus = status;
}

ULONG Handheld::PowerState() const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    return state_->PowerState;
}

void Handheld::SignalWake() { state_->Owner->SignalWake(state_); }

bool Handheld::WaitWakePending() const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    return state_->WaitWake != nullptr;
}

void Handheld::BeforeWaitWakeReachesBus(std::function<void()> step) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    // Replaces a step that has not run yet, as only one is kept.
    state_->BeforeWaitWake = std::move(step);
}

bool Handheld::Configured() const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    return state_->Configured;
}

PDEVICE_OBJECT Handheld::Pdo() const { return state_->Pdo; }

void Handheld::SetLatency(LONGLONG latency100ns) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    // Due times already set do not move. A read still waiting gets the new latency when it
    // finishes.
    state_->Config.Latency100ns = latency100ns;
}

void Handheld::BeforeUrb(USHORT function, std::function<void()> step) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    // Several steps for the same function are used one per request, in the order they were added.
    state_->BeforeUrb.emplace_back(function, std::move(step));
}

int Handheld::PnpRequestsSeen(UCHAR minor) const {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    return minor < 0x20 ? state_->PnpSeen[minor] : 0;
}

void Handheld::ChangeEndpoints(const std::vector<EndpointConfig> &endpoints) {
    std::lock_guard<std::mutex> lock(state_->Owner->Lock());
    // Pipe handles are addresses inside Pipes, so rebuilding it under a selected configuration
    // would leave the driver above with handles to pipes that no longer exist.
    if (state_->Configured) {
        Violation("test changed the endpoints of a configured handheld");
        return;
    }
    state_->Config.Endpoints = endpoints;
    // The descriptor is rebuilt with the pipes, because selecting a configuration compares the
    // caller's pipe count with Pipes. The new pipes start empty: captured data, counters and any
    // unread preamble are gone.
    state_->ConfigDescriptor = BuildConfigDescriptor(state_->Config);
    state_->Pipes.clear();
    for (const EndpointConfig &e : endpoints) {
        PipeState pipe;
        pipe.Endpoint = e;
        state_->Pipes.push_back(std::move(pipe));
    }
}

}  // namespace corvo_sim

using namespace corvo_sim;

// ------------------------------------------------------- USB bus library

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol) {
    auto *base = (PUCHAR)ConfigurationDescriptor;
    PUCHAR end = base + ConfigurationDescriptor->wTotalLength;
    // The parse is bounded by both the announced total length and the bytes actually left in the
    // pool block, whichever ends first.
    size_t held = PoolBytesFrom(base);
    if (held < ConfigurationDescriptor->wTotalLength) {
        // The real library trusts the total length: it would read past.
        Violation("configuration descriptor parsed past the end of its pool block");
        end = base + held;
    }
    // Steps from descriptor to descriptor by the length in the first byte. Two bytes must fit
    // before length and type are read, and a length below 2 ends the walk, since a zero would keep
    // it in place forever.
    for (PUCHAR p = (PUCHAR)StartPosition; p + 2 <= end && p[0] >= 2; p += p[0]) {
        // Endpoint and other descriptors are stepped over, as is an interface descriptor cut off
        // by the end of the data.
        if (p[1] != USB_INTERFACE_DESCRIPTOR_TYPE || p + sizeof(USB_INTERFACE_DESCRIPTOR) > end) {
            continue;
        }
        auto *d = (PUSB_INTERFACE_DESCRIPTOR)p;
        // A criterion of -1 matches anything, and the first interface that meets them all is
        // returned. The result points into the caller's descriptor and lives only as long as it
        // does.
        if ((InterfaceNumber == -1 || d->bInterfaceNumber == InterfaceNumber) &&
            (AlternateSetting == -1 || d->bAlternateSetting == AlternateSetting) &&
            (InterfaceClass == -1 || d->bInterfaceClass == InterfaceClass) &&
            (InterfaceSubClass == -1 || d->bInterfaceSubClass == InterfaceSubClass) &&
            (InterfaceProtocol == -1 || d->bInterfaceProtocol == InterfaceProtocol)) {
            return d;
        }
    }
    return nullptr;
}

PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                     PUSHORT Siz) {
    *Siz = 0;
    // With each criterion at -1 this finds the first interface, and the request is built for that
    // one only. If there is none, the function returns null and the size stays zero.
    PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
        ConfigurationDescriptor, ConfigurationDescriptor, -1, -1, -1, -1, -1);
    if (interface == nullptr) {
        return nullptr;
    }
    ULONG pipes = interface->bNumEndpoints;
    // The URB already has room for one pipe. Three endpoints need 88 + 2 * 24 = 136 bytes, while
    // zero or one need 88. Even 255 endpoints come to 6184, which fits the 16-bit size.
    size_t size = sizeof(struct _URB_SELECT_CONFIGURATION) +
                  (pipes > 1 ? (pipes - 1) * sizeof(USBD_PIPE_INFORMATION) : 0);
    auto urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, size, 0);
    if (urb == nullptr) {
        return nullptr;
    }
    memset(urb, 0, size);
    PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
    // Must equal the length SubmitUrb works out when the configuration is selected: 96 for three
    // pipes.
    info->Length = (USHORT)(sizeof(USBD_INTERFACE_INFORMATION) +
                            (pipes > 1 ? (pipes - 1) * sizeof(USBD_PIPE_INFORMATION) : 0));
    info->InterfaceNumber = interface->bInterfaceNumber;
    info->AlternateSetting = interface->bAlternateSetting;
    info->NumberOfPipes = pipes;
    for (ULONG i = 0; i < pipes; ++i) {
        // This is the caller's part of the pipe record. The bus fills in the handle, address, type
        // and packet size when it handles the request.
        info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    UsbBuildSelectConfigurationRequest(urb, (USHORT)size, ConfigurationDescriptor);
    *Siz = (USHORT)size;
    // The block comes from the pool and passes to the caller, who must free it.
    return urb;
}
