// The whole road of a laboratory, from a fresh database to a measured and
// stored sample, once for each instrument family.
#include "road.h"

#include "sim/sim_instrument.h"

namespace {

using acceptance::RoadModel;

// Cs-137 on the laboratory background, as a steel sample would show.
std::vector<double> SampleShape()
{
    std::vector<double> shape = zolsim::sim_nai_shape("Cs137_Unshielded", 2.0);
    std::vector<double> bg = zolsim::sim_nai_shape("background", 1.0);
    shape.resize(std::max(shape.size(), bg.size()), 0.0);
    for (size_t i = 0; i < bg.size(); ++i)
        shape[i] += bg[i];
    return shape;
}

class Acceptance : public acceptance::Road {
protected:
    void WholeRoad(RoadModel model, bool pictures)
    {
        ROAD_STEP("1 create the database in the administration dialog", CreateDatabase(pictures));
        ROAD_STEP("2 normal start and remote LOGIN", StartAndLogin());
        ROAD_STEP("3 instrument on the measuring-devices page", SetUpInstrument(model, pictures));
        // The shipped steel method (the first of the list), measured without evaluation.
        ROAD_STEP("3 method", Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0"));
        int sampleId = 0;
        ROAD_STEP("5 remote MEAS until READY", MeasureRemotely(0, SampleShape(), pictures, &sampleId));
        ROAD_STEP("6 stored sample and spectrum", CheckSampleRow(sampleId, 1));
        ROAD_STEP("6 results page", ShowResults(pictures));
        ROAD_STEP("7 remote QUIT", Quit());
    }
};

} // namespace

TEST_F(Acceptance, WholeRoadSn80)
{
    WholeRoad(RoadModel::SN80, true);
}

TEST_F(Acceptance, WholeRoadPf60)
{
    WholeRoad(RoadModel::PF60, false);
}

TEST_F(Acceptance, WholeRoadVk740)
{
    WholeRoad(RoadModel::VK740, false);
}
