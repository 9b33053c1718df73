// One gain-control step on the shared reference spectra, re-binned as an
// instrument whose gain drifted by a known factor would record them.
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/gain.h"
#include "stab_fixtures.h"
#include "testkit/spectra.h"

namespace {

struct SpectrumCase {
    const char *file;
    int mode;        // reference bit; the wide window lets the gain take the ratio
    double drift;    // content of channel x lands on x * drift
    double line_kev; // reference line the finder should take
    double nominal_kev;
};

std::ostream &operator<<(std::ostream &os, const SpectrumCase &c)
{
    return os << c.file << " x" << c.drift;
}

class GainSpectra : public ::testing::TestWithParam<SpectrumCase> {};

} // namespace

TEST_P(GainSpectra, OneStepFindsTheLineAndTheRatio)
{
    const SpectrumCase &c = GetParam();
    fixtures::LogCapture log({"GAIN", "ANAL", "ANAL_CO", "ANAL_PP2", "ANAL_UTH2", "ANAL_TH2", "ANAL_U2", "ANAL_CS2",
                              "ANAL_KUTH2", "ANAL_KU2", "ANAL_K2", "ANAL_K3"});
    testkit::RefSpectrum ref = testkit::load_reference(c.file);
    ASSERT_EQ(ref.counts.size(), 1024u);
    std::vector<int32_t> spec = testkit::as<int32_t>(testkit::rebin_gain(ref.counts, c.drift));

    gain_state_t s = {700, 1.0f, 7.0f, 7.0f, 450, 1050, 600};
    float nominal = 0, found = 0;
    int bits = 0;
    int rc = gain_control_exec(&s, c.mode | 0x2 | 0x10, spec.data(), 1024, 1024, &nominal, &found, &bits, 0, 0);
    ASSERT_EQ(rc, 0) << log.dump();

    // The reference line is the expected one: nominal channel of its energy,
    // found where the drift moved it (channel lower edges at 3 keV).
    EXPECT_NEAR(nominal, c.nominal_kev / 3.0, 0.01) << log.dump();
    double expected_found = c.line_kev / 3.0 * c.drift - 0.5;
    EXPECT_NEAR(found, expected_found, 0.01 * expected_found) << log.dump();

    // The ratio the step applies corrects the drift within 0.5 %.
    double truth = 1.0 / c.drift;
    std::cout << c << ": ratio " << nominal / found << ", truth " << truth << "\n";
    EXPECT_NEAR(s.gain / truth, 1.0, 0.005) << "gain " << s.gain << " truth " << truth << "\n" << log.dump();
    EXPECT_NEAR(nominal / found / truth, 1.0, 0.005);
    EXPECT_EQ(s.hv, 700.0f);
}

INSTANTIATE_TEST_SUITE_P(ReferenceSpectra, GainSpectra,
                         ::testing::Values(SpectrumCase{"Cs137_Unshielded.txt", 0x4, 0.97, 661.66, 662},
                                           SpectrumCase{"Cs137_Unshielded.txt", 0x4, 1.03, 661.66, 662},
                                           SpectrumCase{"Co60_Unshielded.txt", 0x20, 0.97, 1332.49, 1332},
                                           SpectrumCase{"Co60_Unshielded.txt", 0x20, 1.03, 1332.49, 1332},
                                           SpectrumCase{"background.txt", 0x8, 0.97, 2614.5, 2615},
                                           SpectrumCase{"background.txt", 0x8, 1.03, 2614.5, 2615}),
                         [](const ::testing::TestParamInfo<SpectrumCase> &info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             return name + (info.param.drift < 1 ? "_drift097" : "_drift103");
                         });

// A 512-channel instrument (6 keV per channel): the step hands the real
// channel count to the search and the finders.
TEST(GainSpectra512, HalfTheChannelsSameRatio)
{
    struct Case {
        const char *file;
        int mode;
        double line_kev;
    };
    const Case cases[] = {{"Co60_Unshielded.txt", 0x20, 1332.49}, {"background.txt", 0x8, 2614.5}};
    for (const Case &c : cases) {
        for (double drift : {0.97, 1.03}) {
            fixtures::LogCapture log({"GAIN", "ANAL_CO", "ANAL_UTH2", "ANAL_TH2", "ANAL_KUTH2", "ANAL_K2", "ANAL_PP2"});
            testkit::RefSpectrum ref = testkit::load_reference(c.file);
            std::vector<double> moved = testkit::rebin_gain(ref.counts, drift);
            std::vector<double> half(512);
            for (int i = 0; i < 512; i++)
                half[i] = moved[2 * i] + moved[2 * i + 1];
            std::vector<int32_t> spec = testkit::as<int32_t>(half);
            gain_state_t s = {700, 1.0f, 7.0f, 7.0f, 450, 1050, 600};
            float nominal = 0, found = 0;
            int bits = 0;
            int rc = gain_control_exec(&s, c.mode | 0x2, spec.data(), 512, 512, &nominal, &found, &bits, 0, 0);
            ASSERT_EQ(rc, 0) << c.file << " x" << drift << "\n" << log.dump();
            double expected_found = c.line_kev / 6.0 * drift - 0.5;
            EXPECT_NEAR(found, expected_found, 0.01 * expected_found) << c.file << " x" << drift;
            double truth = 1.0 / drift;
            std::cout << c.file << " x" << drift << " on 512 channels: ratio " << s.gain << ", truth " << truth << "\n";
            EXPECT_NEAR(s.gain / truth, 1.0, 0.005) << c.file << " x" << drift << "\n" << log.dump();
        }
    }
}
