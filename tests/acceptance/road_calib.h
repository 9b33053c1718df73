// Calibration of the road's method through the calibration pages of the
// running program, the sample the simulator then measures, and the checks of
// what the program made of that sample. Which instrument and transport the
// simulator stands for does not matter here: the caller hands the shapes on.
#pragma once

#include "road_method.h"

#include <functional>
#include <vector>

class TMainFrame;

namespace acceptance {

// Counts per second per channel (1024 channels at 3 keV) from the reference
// NaI spectra: the background alone; a standard = background plus its
// nuclide's net rate (reference minus background), which stands for the
// standard's activity.
std::vector<double> RoadBackgroundShape();
std::vector<double> RoadStandardShape(const RoadMethod &method, size_t nuclide);

// Measures every standard, then "All backgrounds" (also the method's local
// background) on the calibration pages with the instrument connected now;
// `setShape` gives the simulator the shape of the next measurement. Checks
// the stored rows for those standards and this instrument and the overview's
// states; screenshot "calibration". False when the road cannot go on.
bool RoadCalibrate(TMainFrame *frame, RoadMethod &method,
                   const std::function<void(const std::vector<double> &)> &setShape);

// The sample: background plus each nuclide's net rate times its multiple.
std::vector<double> RoadSampleShape(const RoadMethod &method);

// The checks of a sample the remote MEAS stored (RoadMeasFields gave its
// fields): activities, limit bits, the export line, the printed report of the
// matching template and the alarm level's user message on the measuring page.
// Called right after that sample: the report and the message are the last
// ones the program made.
void RoadCheckSample(TMainFrame *frame, const RoadMethod &method, int sampleId);

} // namespace acceptance
