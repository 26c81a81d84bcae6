// The CorvoUSBD driver image for the simulated loader.
#pragma once

#include "sim.h"

namespace corvo_sim {
DriverImage CorvoUsbdImage();
}  // namespace corvo_sim
