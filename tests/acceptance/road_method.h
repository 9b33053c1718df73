// The road's measurement method, set up through the settings pages of the
// running program the way an administrator does it: a method with caesium
// and cobalt, alarm limits, one standard per nuclide, the fields SAMPLE and
// WEIGHT, the steel report templates, the user messages, the export file and
// printing into a PDF file after each measurement.
#pragma once

#include <string>
#include <vector>

class TMainFrame;

namespace acceptance {

// One nuclide of the road's method and what the road feeds the simulator.
struct RoadNuclide {
    std::string catalogueName;  // name in the nuclide list, e.g. "Cs-137"
    std::string referenceFile;  // NaI reference spectrum of the nuclide
    float standardActivity = 0; // activity of its standard (the other standard holds none)
    float alarmLimit[3] = {0, 0, 0};
    float detectionLimit = 0;
    double sampleMultiple = 0; // the sample's net rate as a multiple of the standard's
    int metNucId = 0;          // filled by RoadSetUpMethod
    int standardId = 0;        // the standard holding this nuclide's activity
};

// Filled by RoadSetUpMethod.
struct RoadMethod {
    std::string name;
    int methodId = 0;
    int methodIndex = -1; // the index MEAS@<index> takes (the remote method list's order)
    std::string exportFile, printFile;
    int measurePeriod = 0, bgMeasurePeriod = 0; // seconds, one spectrum a second
    float standardWeight = 1.0f;                // both standards
    std::string sampleWeight = "1";             // the WEIGHT the MEAS command gives (kept equal to the standards')
    std::vector<RoadNuclide> nuclides;          // Cs-137, Co-60, in the method's order
    std::vector<std::string> userMessages;      // ids 1 to 4: sample OK, alarm levels 1, 2, 3
    // The simulators' spectra are exact (no counting noise): the sample is
    // the background plus each standard's net rate times its multiple, so the
    // fit meets the multiples up to the counts rounded to whole numbers per
    // channel and spectrum (below 0.01 % at these counts) and the fit's gain
    // scan (steps of 0.024 % and finer). 0.5 % holds that with room and still
    // tells a live time taken for a clock time (1 % on the SN-80 simulator's
    // packets) or a wrong standard or background apart.
    double activityTolerance = 0.005;
    int alarmLevel = 0;      // the level the sample exceeds (its report template flag is level + 1)
    std::string templateDir; // where the shipped steel templates were taken from
    bool pictures = true;    // set by the caller: take the user guide's pictures ("methods", "calibration")
};

// The road's method without database ids: names, activities, limits, periods
// and file names below `scratchDir`.
RoadMethod RoadMethodPlan(const std::string &scratchDir);

// Sets the method up through the settings page of `frame` (logged in as the
// administrator, database connected, dialogs scripted); also writes the
// PrintFile option. Everything in `method` is replaced but `pictures`. Every failure is reported as a test failure naming the step;
// false when the road cannot go on.
bool RoadSetUpMethod(TMainFrame *frame, const std::string &scratchDir, RoadMethod *method);

// The remote command's fields for a sample of the method: "SAMPLE:<sample>@WEIGHT:<weight>".
std::string RoadMeasFields(const RoadMethod &method, const std::string &sample);

} // namespace acceptance
