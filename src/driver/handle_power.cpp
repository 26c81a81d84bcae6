// Power: device and system set-power requests, wait-wake, and the driver's
// own suspend when the last pipe closes and activation when one opens.
#include "corvousbd.h"

namespace {

NTSTATUS PassPowerDown(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    IoCopyCurrentIrpStackLocationToNext(Irp);
    PoStartNextPowerIrp(Irp);
    NTSTATUS status = PoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    USBDriver_DecrementIoCount(DeviceObject);
    return status;
}

// After a wake the handheld comes back to D0 if pipes are open. This runs in
// the wait-wake's completion, maybe at dispatch level, so it only asks for
// the power request and does not wait for it.
VOID WakeActivationCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                              POWER_STATE PowerState, PVOID Context, PIO_STATUS_BLOCK IoStatus) {
    (void)DeviceObject;
    (void)MinorFunction;
    (void)PowerState;
    PDEVICE_OBJECT deviceObject = (PDEVICE_OBJECT)Context;
    USBDriver_Trace(3, "Activation after wake - Status = 0x%X", IoStatus->Status);
    USBDriver_DecrementIoCount(deviceObject);
}

void ActivateAfterWake(PDEVICE_OBJECT DeviceObject) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    if (!USBDriver_CanAcceptIoRequests(DeviceObject) || deviceExtension->PowerIrp != NULL ||
        deviceExtension->SelfPowerIrp ||
        USBDriver_ReadLong((LONG volatile *)&deviceExtension->OpenPipeCount) == 0 ||
        USBDriver_GetPowerState(deviceExtension) == PowerDeviceD0) {
        return;
    }
    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        return;
    }
    POWER_STATE powerState;
    powerState.DeviceState = PowerDeviceD0;
    NTSTATUS status = PoRequestPowerIrp(deviceExtension->PhysicalDeviceObject, IRP_MN_SET_POWER,
                                        powerState, WakeActivationCompletion, DeviceObject, NULL);
    if (!NT_SUCCESS(status)) {
        USBDriver_Trace(3, "Activation after wake refused - Status = 0x%X", status);
        USBDriver_DecrementIoCount(DeviceObject);
    }
}

// The wait-wake ends here when the handheld wakes or the bus ends it (at
// removal). Its hold on the device goes last: after it removal may proceed.
NTSTATUS WaitWakeCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    (void)DeviceObject;
    PDEVICE_OBJECT deviceObject = (PDEVICE_OBJECT)Context;
    PDeviceExtension deviceExtension = (PDeviceExtension)deviceObject->DeviceExtension;
    if (Irp->PendingReturned) {
        IoMarkIrpPending(Irp);
    }
    USBDriver_Trace(3, "PDO finished IRP_MN_WAIT_WAKE - Status = 0x%X", Irp->IoStatus.Status);
    USBDriver_WriteFlag(&deviceExtension->EnabledForWakeup, FALSE);
    if (NT_SUCCESS(Irp->IoStatus.Status)) {
        ActivateAfterWake(deviceObject);
    }
    USBDriver_Trace(3, "Exit IRP_MN_WAIT_WAKE");
    IoReleaseRemoveLock(&deviceExtension->RemoveLock, Irp);
    return STATUS_SUCCESS;
}

NTSTATUS HandleWaitWake(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    USBDriver_Trace(2, "IRP_MN_WAIT_WAKE");
    if (USBDriver_GetDeviceState(deviceExtension) == Removed) {
        // Surprise removal or removal has begun: the bus may already have
        // ended the wait-wakes it held, and a handheld that is gone cannot
        // wake anything.
        PoStartNextPowerIrp(Irp);
        USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
        USBDriver_DecrementIoCount(DeviceObject);
        return STATUS_DELETE_PENDING;
    }
    deviceExtension->PowerDownLevel = deviceExtension->DeviceCapabilities.DeviceWake;
    DEVICE_POWER_STATE powerState = USBDriver_GetPowerState(deviceExtension);
    if (powerState == PowerDeviceD0 || deviceExtension->DeviceCapabilities.DeviceWake > powerState) {
        PoStartNextPowerIrp(Irp);
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_STATE;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        USBDriver_Trace(2, "Exit - Status STATUS_INVALID_DEVICE_STATE");
        USBDriver_DecrementIoCount(DeviceObject);
        return STATUS_INVALID_DEVICE_STATE;
    }

    // A wait-wake lasts until the handheld wakes, maybe for ever, so it is
    // pended, not waited for: the power manager's thread must not stay here.
    // It keeps the device (its own hold on the remove lock, given back by
    // the completion routine) but is no request that query-remove or
    // query-stop should wait for. The bus ends it at removal.
    if (!NT_SUCCESS(IoAcquireRemoveLock(&deviceExtension->RemoveLock, Irp))) {
        // Removal began after the look at the state above and now waits for
        // this routine: without a hold of its own the request must not go
        // down, or its completion would give back a hold never taken.
        PoStartNextPowerIrp(Irp);
        USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
        USBDriver_DecrementIoCount(DeviceObject);
        return STATUS_DELETE_PENDING;
    }
    USBDriver_WriteFlag(&deviceExtension->EnabledForWakeup, TRUE);
    USBDriver_CountDown(deviceExtension);
    IoMarkIrpPending(Irp);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, WaitWakeCompletionRoutine, DeviceObject, TRUE, TRUE, TRUE);
    PoStartNextPowerIrp(Irp);
    PoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    IoReleaseRemoveLock(&deviceExtension->RemoveLock, NULL);
    return STATUS_PENDING;
}

NTSTATUS HandleSetDevicePower(PDEVICE_OBJECT DeviceObject, PIRP Irp, DEVICE_POWER_STATE state) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    USBDriver_Trace(3, "Set Power, type DevicePowerState = %s",
                    USBDriver_DevicePowerStateName(state));
    BOOLEAN fGoingToD0 = USBDriver_SetDevicePowerState(DeviceObject, state);
    if (!fGoingToD0 && state > PowerDeviceD0 && state < PowerDeviceMaximum) {
        // Nothing may be under way on the bus when the handheld loses power.
        USBDriver_QuiesceTransfers(DeviceObject);
    }
    IoCopyCurrentIrpStackLocationToNext(Irp);
    if (fGoingToD0) {
        USBDriver_Trace(3, "Set PowerIrp Completion Routine, fGoingToD0 =%d", fGoingToD0);
        IoSetCompletionRoutine(Irp, USBDriver_PowerIrp_Complete, DeviceObject, TRUE, TRUE, TRUE);
    }
    PoStartNextPowerIrp(Irp);
    NTSTATUS status = PoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    if (!fGoingToD0) {
        USBDriver_DecrementIoCount(DeviceObject);
    }
    USBDriver_Trace(3, "Exit IRP_MN_SET_POWER");
    return status;
}

DEVICE_POWER_STATE DeviceStateForSystemState(PDeviceExtension deviceExtension,
                                             SYSTEM_POWER_STATE state) {
    DEVICE_POWER_STATE desired;
    if (state == PowerSystemWorking) {
        USBDriver_Trace(3, "PowerSystemWorking, will set D0, not use state map");
        desired = PowerDeviceD0;
    } else if (USBDriver_ReadFlag(&deviceExtension->EnabledForWakeup)) {
        USBDriver_Trace(3, "IRP_MN_WAIT_WAKE pending, will use state map");
        desired = deviceExtension->DeviceCapabilities.DeviceState[state < PowerSystemMaximum ? state : 0];
    } else {
        USBDriver_Trace(3, "Not EnabledForWakeup and the system's not in working state, settting PowerDeviceD3 (off)");
        desired = PowerDeviceD3;
    }
    USBDriver_Trace(3, "Set Power, desiredDevicePowerState = %s",
                    USBDriver_DevicePowerStateName(desired));
    return desired;
}

// The system request has been through the bus: now the device request
// that follows from it. The system request waits for that one
// (USBDriver_PoRequestCompletion completes it).
NTSTATUS SystemPowerIrpComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    (void)DeviceObject;
    PDEVICE_OBJECT deviceObject = (PDEVICE_OBJECT)Context;
    PDeviceExtension deviceExtension = (PDeviceExtension)deviceObject->DeviceExtension;
    if (Irp->PendingReturned) {
        IoMarkIrpPending(Irp);
    }
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);
    if (NT_SUCCESS(Irp->IoStatus.Status)) {
        DEVICE_POWER_STATE desired =
            DeviceStateForSystemState(deviceExtension, irpStack->Parameters.Power.State.SystemState);
        if (desired != USBDriver_GetPowerState(deviceExtension)) {
            deviceExtension->PowerIrp = Irp;
            POWER_STATE powerState;
            powerState.DeviceState = desired;
            NTSTATUS status = PoRequestPowerIrp(deviceExtension->PhysicalDeviceObject, IRP_MN_SET_POWER,
                                                powerState, USBDriver_PoRequestCompletion,
                                                deviceObject, NULL);
            if (NT_SUCCESS(status)) {
                return STATUS_MORE_PROCESSING_REQUIRED;
            }
            // Refused at once: a system set-power request is never failed;
            // the handheld stays in the state it is in.
            USBDriver_Trace(3, "Device power request refused - Status = 0x%X", status);
            deviceExtension->PowerIrp = NULL;
        }
    }
    PoStartNextPowerIrp(Irp);
    USBDriver_DecrementIoCount(deviceObject);
    return STATUS_SUCCESS;
}

// The documented order: the system request goes down first; the device
// request is asked for when it comes back up, for sleep and wake alike.
NTSTATUS HandleSetSystemPower(PDEVICE_OBJECT DeviceObject, PIRP Irp, SYSTEM_POWER_STATE state) {
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    USBDriver_Trace(3, "Set Power, type SystemPowerState = %s",
                    USBDriver_SystemPowerStateName(state));
    IoMarkIrpPending(Irp);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, SystemPowerIrpComplete, DeviceObject, TRUE, TRUE, TRUE);
    PoCallDriver(deviceExtension->LowerDeviceObject, Irp);
    USBDriver_Trace(3, "Exit IRP_MN_SET_POWER");
    return STATUS_PENDING;
}

}  // namespace

const char *USBDriver_DevicePowerStateName(ULONG State) {
    static const char *const names[] = {"PowerDeviceUnspecified", "PowerDeviceD0",
                                        "PowerDeviceD1",          "PowerDeviceD2",
                                        "PowerDeviceD3",          "PowerDeviceMaximum"};
    return State <= PowerDeviceMaximum ? names[State] : "PowerDevice?";
}

const char *USBDriver_SystemPowerStateName(ULONG State) {
    static const char *const names[] = {
        "PowerSystemUnspecified", "PowerSystemWorking",   "PowerSystemSleeping1",
        "PowerSystemSleeping2",   "PowerSystemSleeping3", "PowerSystemHibernate",
        "PowerSystemShutdown",    "PowerSystemMaximum"};
    return State <= PowerSystemMaximum ? names[State] : "PowerSystem?";
}

NTSTATUS USBDriver_ProcessPowerIRP(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    TraceScope scope("USBDriver_ProcessPowerIRP");
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);
    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        PoStartNextPowerIrp(Irp);
        return USBDriver_CompleteRequest(DeviceObject, Irp, STATUS_DELETE_PENDING, 0);
    }

    switch (irpStack->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
        return HandleWaitWake(DeviceObject, Irp);
    case IRP_MN_SET_POWER:
        if (irpStack->Parameters.Power.Type == DevicePowerState) {
            return HandleSetDevicePower(DeviceObject, Irp,
                                        irpStack->Parameters.Power.State.DeviceState);
        }
        return HandleSetSystemPower(DeviceObject, Irp, irpStack->Parameters.Power.State.SystemState);
    case IRP_MN_QUERY_POWER:
        USBDriver_Trace(3, "IRP_MN_QUERY_POWER");
        return PassPowerDown(DeviceObject, Irp);
    default:
        USBDriver_Trace(2, "Unknown Power Message (0x%X)", irpStack->MinorFunction);
        return PassPowerDown(DeviceObject, Irp);
    }
}

BOOLEAN USBDriver_SetDevicePowerState(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE State) {
    TraceScope scope("USBDriver_SetDevicePowerState");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    switch (State) {
    case PowerDeviceD0:
        USBDriver_Trace(3, "PowerDeviceD0 (ON)");
        return TRUE;
    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3: {
        if (State == PowerDeviceD3) {
            USBDriver_Trace(3, "PowerDeviceD3 (OFF)");
        } else {
            USBDriver_Trace(3, "USBDriver_SetDevicePowerState() %s",
                            USBDriver_DevicePowerStateName(State));
        }
        USBDriver_SetPowerState(deviceExtension, State);
        // Powering down: the power manager hears of it before the bus does.
        POWER_STATE powerState;
        powerState.DeviceState = State;
        PoSetPowerState(DeviceObject, DevicePowerState, powerState);
        return FALSE;
    }
    default:
        USBDriver_Trace(3, "Bogus DeviceState = 0x%X", State);
        return FALSE;
    }
}

NTSTATUS USBDriver_PowerIrp_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    (void)DeviceObject;
    TraceScope scope("USBDriver_PowerIrp_Complete");
    PDEVICE_OBJECT deviceObject = (PDEVICE_OBJECT)Context;
    PDeviceExtension deviceExtension = (PDeviceExtension)deviceObject->DeviceExtension;
    if (Irp->PendingReturned) {
        IoMarkIrpPending(Irp);
    }
    PIO_STACK_LOCATION irpStack = IoGetCurrentIrpStackLocation(Irp);
    CORVO_ASSERT(irpStack->MajorFunction == IRP_MJ_POWER, SOURCE_HANDLE_POWER, 462);
    CORVO_ASSERT(irpStack->MinorFunction == IRP_MN_SET_POWER, SOURCE_HANDLE_POWER, 463);
    CORVO_ASSERT(irpStack->Parameters.Power.Type == DevicePowerState, SOURCE_HANDLE_POWER, 464);
    CORVO_ASSERT(irpStack->Parameters.Power.State.DeviceState == PowerDeviceD0,
                 SOURCE_HANDLE_POWER, 465);
    // Powered up once the bus has done its part; a failure there is reported
    // as it is rather than turned into success.
    if (NT_SUCCESS(Irp->IoStatus.Status)) {
        USBDriver_SetPowerState(deviceExtension, PowerDeviceD0);
        POWER_STATE powerState;
        powerState.DeviceState = PowerDeviceD0;
        PoSetPowerState(deviceObject, DevicePowerState, powerState);
    } else {
        USBDriver_Trace(1, "PowerDeviceD0 failed - Status = 0x%X", Irp->IoStatus.Status);
    }
    NTSTATUS status = Irp->IoStatus.Status;
    USBDriver_Trace(2, "Exit - IRP_MN_SET_POWER D0 complete");
    USBDriver_DecrementIoCount(deviceObject);
    return status;
}

VOID USBDriver_PoRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                   POWER_STATE PowerState, PVOID Context,
                                   PIO_STATUS_BLOCK IoStatus) {
    (void)DeviceObject;
    (void)MinorFunction;
    (void)PowerState;
    TraceScope scope("USBDriver_PoRequestCompletion");
    PDEVICE_OBJECT deviceObject = (PDEVICE_OBJECT)Context;
    PDeviceExtension deviceExtension = (PDeviceExtension)deviceObject->DeviceExtension;
    if (deviceExtension->SelfPowerIrp) {
        USBDriver_TraceAssert("!deviceExtension->SelfPowerIrp", SOURCE_HANDLE_POWER, 382);
    }
    // The held system request has been through the bus already: it ends now.
    PIRP systemIrp = deviceExtension->PowerIrp;
    deviceExtension->PowerIrp = NULL;
    if (systemIrp != NULL) {
        PoStartNextPowerIrp(systemIrp);
        IoCompleteRequest(systemIrp, IO_NO_INCREMENT);
    }
    USBDriver_DecrementIoCount(deviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", IoStatus->Status);
}

NTSTATUS USBDriver_SelfSuspendOrActivate(PDEVICE_OBJECT DeviceObject, BOOLEAN fSuspend) {
    TraceScope scope("USBDriver_SelfSuspendOrActivate");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    USBDriver_Trace(4, "Enter - fSuspend = %d", fSuspend);
    if (!USBDriver_CanAcceptIoRequests(DeviceObject)) {
        USBDriver_Trace(3, "ABORTING");
        return STATUS_DELETE_PENDING;
    }
    if (deviceExtension->PowerIrp != NULL) {
        USBDriver_Trace(4, "Exit - Refusing on pending system-generated IRPs");
        return STATUS_SUCCESS;
    }
    if (deviceExtension->SelfPowerIrp) {
        USBDriver_Trace(4, "Exit - Refusing on pending device-generated IRPs, deviceExtension->SelfPowerIrp = 0x%X",
                        deviceExtension->SelfPowerIrp);
        return STATUS_SUCCESS;
    }
    ULONG openPipes = (ULONG)USBDriver_ReadLong((LONG volatile *)&deviceExtension->OpenPipeCount);
    if (fSuspend && openPipes != 0) {
        USBDriver_Trace(4, "Exit - Refusing to self-suspend with open pipes, deviceExtension->OpenPipeCount = %d",
                        openPipes);
        return STATUS_SUCCESS;
    }
    if (!fSuspend && openPipes == 0) {
        USBDriver_Trace(4, "Exit - Refusing to self-activate, no pipes open");
        return STATUS_SUCCESS;
    }
    if (deviceExtension->PowerDownLevel != PowerDeviceD1 &&
        deviceExtension->PowerDownLevel != PowerDeviceD2 &&
        deviceExtension->PowerDownLevel != PowerDeviceD3) {
        USBDriver_Trace(4, "Exit - Refusing on deviceExtension->PowerDownLevel = %d",
                        deviceExtension->PowerDownLevel);
        return STATUS_SUCCESS;
    }
    DEVICE_POWER_STATE wanted = fSuspend ? deviceExtension->PowerDownLevel : PowerDeviceD0;
    NTSTATUS status = USBDriver_SelfRequestPowerIrp(DeviceObject, wanted);
    USBDriver_Trace(4, "Exit - Status = 0x%X - Setting Device State %s", status,
                    USBDriver_DevicePowerStateName(wanted));
    return status;
}

NTSTATUS USBDriver_SelfRequestPowerIrp(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE State) {
    TraceScope scope("USBDriver_SelfRequestPowerIrp");
    PDeviceExtension deviceExtension = (PDeviceExtension)DeviceObject->DeviceExtension;
    if (deviceExtension->SelfPowerIrp) {
        USBDriver_TraceAssert("!deviceExtension->SelfPowerIrp", SOURCE_HANDLE_POWER, 610);
    }
    if (State == USBDriver_GetPowerState(deviceExtension)) {
        return STATUS_SUCCESS;
    }
    USBDriver_Trace(4, "Will request power IRP to state %s", USBDriver_DevicePowerStateName(State));
    if (!NT_SUCCESS(USBDriver_IncrementIoCount(DeviceObject))) {
        return STATUS_DELETE_PENDING;
    }
    deviceExtension->SelfPowerIrp = TRUE;
    // The event stays signalled after an earlier activation; a new request
    // must wait for its own completion.
    KeResetEvent(&deviceExtension->SelfPowerEvent);
    POWER_STATE powerState;
    powerState.DeviceState = State;
    PIRP irp = NULL;
    NTSTATUS status = PoRequestPowerIrp(deviceExtension->PhysicalDeviceObject, IRP_MN_SET_POWER,
                                        powerState, USBDriver_PoSelfRequestCompletion, DeviceObject,
                                        &irp);
    if (status == STATUS_PENDING) {
        if (State < deviceExtension->PowerDownLevel) {
            KeWaitForSingleObject(&deviceExtension->SelfPowerEvent, Executive, KernelMode, FALSE,
                                  NULL);
        }
        deviceExtension->SelfPowerIrp = FALSE;
        USBDriver_Trace(4, "SUCCESS - IRP to state %s", USBDriver_DevicePowerStateName(State));
        return STATUS_SUCCESS;
    }
    // Refused at once: no completion will come to take these back.
    deviceExtension->SelfPowerIrp = FALSE;
    USBDriver_DecrementIoCount(DeviceObject);
    USBDriver_Trace(4, "To state %s FAILED - Status = 0x%X", USBDriver_DevicePowerStateName(State),
                    status);
    return status;
}

VOID USBDriver_PoSelfRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                       POWER_STATE PowerState, PVOID Context,
                                       PIO_STATUS_BLOCK IoStatus) {
    (void)DeviceObject;
    (void)MinorFunction;
    TraceScope scope("USBDriver_PoSelfRequestCompletion");
    PDEVICE_OBJECT deviceObject = (PDEVICE_OBJECT)Context;
    PDeviceExtension deviceExtension = (PDeviceExtension)deviceObject->DeviceExtension;
    if (deviceExtension->PowerIrp != NULL) {
        USBDriver_TraceAssert("NULL == deviceExtension->PowerIrp", SOURCE_HANDLE_POWER, 716);
    }
    if (PowerState.DeviceState < deviceExtension->PowerDownLevel) {
        KeSetEvent(&deviceExtension->SelfPowerEvent, IO_NO_INCREMENT, FALSE);
    }
    USBDriver_DecrementIoCount(deviceObject);
    USBDriver_Trace(2, "Exit - Status = 0x%X", IoStatus->Status);
}
