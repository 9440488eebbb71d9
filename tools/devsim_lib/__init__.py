"""DU-VU8+ emulator: wire formats, device model, the multi-device emulator and a client that runs
it as a separate process (inside a network namespace when asked)."""

from .client import DevSim
from .device import DeviceProfile, SERVICE_TYPE, default_label
from .emulator import Emulator

__all__ = ["DevSim", "DeviceProfile", "Emulator", "SERVICE_TYPE", "default_label"]
