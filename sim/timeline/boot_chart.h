// The boot as a chart (`boardsim boot --plot FILE.svg`), in the manner of
// `systemd-analyze plot`, drawn from the same records as `--timeline`: the phases as bands
// on the virtual-time axis and one row each; one row per driver, with its host CPU beside
// its name, its entry point, event notifications and calls from the platform as bars,
// hardware waits shaded over them and faults marked. Plain SVG; every bar carries its
// track, start and duration as attributes and its name as a tooltip.
#pragma once

#include <map>
#include <string>

#include "sim/timeline/timeline.h"

namespace sim {

// `hostCpuMs` gives each driver's host CPU (shown beside its name; drivers not in it show
// none). `title` heads the chart.
std::string BootChartSvg(const TimelineRecords& records, const std::map<std::string, double>& hostCpuMs,
                         const std::string& title);

}  // namespace sim
