/*
 * Takes an averaged DVM reading over the host's link and copies into the run state just the
 * figures it yielded.
 */
#include "monitor/MonitorHost.h"

#include "common/RunState.h"

MonitorHost::~MonitorHost() = default;

DvmReading::Outcome MonitorHost::ReadDvmAverage(int channel, int count) {
    const DvmReading::Outcome read = DvmReading::ReadDvmAverage(link(), channel, count);
    RunState& s = state();
    if (read.mean)
        s.DvmMean = *read.mean;
    if (read.deviation)
        s.DvmStd = *read.deviation;
    if (read.lastReply)
        s.LastAnswer = *read.lastReply;
    return read;
}
