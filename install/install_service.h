#pragma once

#include <string>

// What every install needs before anything runs: the check shared by the
// install request and the install worker. Pure, safe on any thread.
namespace kestrun {

struct InstallEnvironment {
    std::string ipatoolPath; // UTF-8; empty when not found
    std::string goIosPath; // empty when not found
    std::string udid; // the connected device; empty when none
};

// The first missing piece as a Russian sentence, or an empty text.
std::string missingRequirements(const InstallEnvironment& environment);

} // namespace kestrun
