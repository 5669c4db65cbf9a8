// Plays a scenario the way the host would: the record store double filled from the
// scenario, the host simulator as the component's sink, the registered component created
// by ProgID, the life-cycle calls around the steps.
#pragma once

#include <string>

#include "RunRecord.h"
#include "Scenario.h"

namespace transpos {
namespace replay {

// Longest time one call into the component or the store may take before the replay gives up.
constexpr unsigned kCallLimitMs = 60000;

// True when the component's ProgID names a class; otherwise false, with error naming the
// command that registers it.
bool ComponentRegistered(std::string& error);

// Runs the scenario in this process (which must be in the multithreaded apartment). False,
// with error saying what failed, when the store or the component cannot be had.
bool RunScenario(const Scenario& scenario, RunRecord& run, std::string& error);

// What the replay was doing last, for a message when the component crashes or hangs.
std::string CurrentPhase();

// Removes the settings file a run wrote, when the process has to end in the middle of it.
void RemoveSettingsFile();

}  // namespace replay
}  // namespace transpos
