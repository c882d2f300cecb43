#pragma once

#include "device/usbmux.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Command lines of the libimobiledevice tools (ideviceinstaller, idevice_id)
// and the reading of what they print. Pure functions, safe on any thread.
namespace kestrun {

// Environment overrides (name, value) under which a tool is run.
using UsbmuxStrategy = std::vector<std::pair<std::string, std::string>>;

// The app listing of ideviceinstaller. Note the flag: true is the old syntax
// (1.1.x), while ideviceInstallArguments takes true for the new one.
std::vector<std::string> ideviceListArguments(const std::string& udid, bool oldSyntax);
std::vector<std::string> ideviceInstallArguments(const std::string& ipaPath, const std::string& udid,
                                                 bool newSyntax);

// The tool refused the syntax it was called with.
bool ideviceSyntaxUnsupported(const std::string& output);
// The install run failed even though the tool may have exited with 0.
bool ideviceTransferFailed(const std::string& output);

// The environments to try a tool under, in order: its own default way to
// reach usbmuxd, then the standard loopback port.
std::vector<UsbmuxStrategy> usbmuxStrategies();

// How the devices are connected, read from the listings of `idevice_id -l`
// (cable) and `idevice_id -n` (network); no value when either is not an
// identifier listing.
std::optional<ConnectionTypeMap> connectionTypesFromIdeviceId(const std::vector<std::string>& ids,
                                                              const std::string& usbListing,
                                                              const std::string& networkListing);

} // namespace kestrun
